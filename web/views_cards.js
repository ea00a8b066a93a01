// Pieces several views share: instance cards and thumbnails, the meta line,
// the memory tile and the names of content kinds.
import { button, el, setText } from './dom.js';
import { ago, hours, loaderName } from './format.js';
import { patchList } from './list.js';
import { coverURL, imgURL } from './rpc.js';
import { S } from './state.js';

export const KIND_N = { mod: '模组', resourcepack: '资源包', shader: '光影' };
export const LOADER_IDS = ['fabric', 'forge', 'neoforge', 'quilt'];

// The same instance always gets the same default picture.
export function thumbIndex(id) {
  let h = 0;
  for (const ch of String(id)) {
    for (let i = 0; i < ch.length; i++) h = (h * 31 + ch.charCodeAt(i)) % 4294967296;
  }
  return h % 4;
}
export function thumbFor(inst) {
  if (Number(inst.cover)) return coverURL('inst', inst.id, undefined, inst.cover);
  if (inst.icon) return imgURL(inst.icon);
  return 'thumb' + thumbIndex(inst.id) + '.jpg';
}

export function instMeta(inst) {
  let s = 'Minecraft ' + inst.game;
  if (inst.loader) s += ' · ' + loaderName(inst.loader);
  if (Number(inst.mods)) s += ' · ' + inst.mods + ' 个模组';
  return s;
}

function cardMeta(inst) {
  let meta = inst.pack ? inst.pack + ' · ' : '';
  meta += ago(inst.lastPlayed);
  if (Number(inst.playTime)) meta += ' · 共 ' + hours(inst.playTime);
  return meta;
}

function instCard(inst, selected, meta) {
  const card = button('inst-card');
  const thumb = el('span', 'thumb');
  const img = el('img');
  img.alt = '';
  img.loading = 'lazy';
  thumb.append(img, el('span', 'tag'));
  card.append(thumb, el('b', 'name'), el('small', 'meta'));
  updateInstCard(card, inst, selected, meta);
  return card;
}

// Only what changed is written, so the image does not reload and the card keeps its focus.
function updateInstCard(card, inst, selected, meta) {
  card.dataset.inst = inst.id;
  const [thumb, name, small] = card.children;
  const [img, tag] = thumb.children;
  const src = thumbFor(inst);
  if (img.getAttribute('src') !== src) img.src = src;
  setText(tag, loaderName(inst.loader) + ' ' + inst.game);
  let check = thumb.querySelector('.check');
  if (selected && !check) {
    check = el('span', 'check', '✓');
    check.setAttribute('aria-label', '当前实例');
    thumb.append(check);
  } else if (!selected && check) {
    check.remove();
  }
  setText(name, inst.name);
  setText(small, meta);
}

// Instance cards in the given order, patched by id; `extra` entries follow them.
export function instCards(box, list, extra = []) {
  const sel = S && S.config ? S.config.selected : '';
  const cards = list.map((i) => {
    const meta = cardMeta(i);
    const on = i.id === sel;
    return { key: i.id, data: [i, on, meta], build: () => instCard(i, on, meta), update: (card) => updateInstCard(card, i, on, meta) };
  });
  patchList(box, cards.concat(extra), () => el('p', 'empty dim', '还没有实例。点上面的按钮新建一个吧。'));
}

function gb(mb) {
  const g = mb / 1024;
  return mb >= 10240 ? String(Math.round(g)) : g.toFixed(1);
}

// The memory tile: what is free, and what the game will take of it.
export function memoryTile(state) {
  const total = Number(state.memTotal) || 0;
  if (!total) return null;
  const free = Math.min(Number(state.memFree) || 0, total);
  const cfg = state.config || {};
  const manual = Number(cfg.memoryMB) || 0;
  const inst = (Array.isArray(state.instances) ? state.instances : []).find((i) => i.id === cfg.selected);
  const game = manual || (inst && inst.loader ? Number(state.autoMemModded) : Number(state.autoMem)) || 0;
  const pct = (v) => (Math.round((v / total) * 1000) / 10).toFixed(1) + '%';
  let sub = '游戏将分配 ' + gb(game) + ' GB（' + (manual ? '手动' : '自动') + '）';
  if (game > free) sub += '，空闲内存不够，建议关掉一些程序';
  return {
    value: gb(free) + ' GB', small: '可用 / 共 ' + gb(total) + ' GB',
    used: pct(total - free), game: pct(Math.min(game, free)), sub,
  };
}
