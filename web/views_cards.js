// Pieces several views share: the selected instance and account, instance
// cards and thumbnails, the meta line, the memory tile and counting words.
'use strict';

const KIND_N = { mod: '模组', resourcepack: '资源包', shader: '光影' };
const LOADER_IDS = ['fabric', 'forge', 'neoforge', 'quilt'];

function instances() {
  return S && Array.isArray(S.instances) ? S.instances : [];
}
function selectedInst() {
  const id = S && S.config ? S.config.selected : '';
  return instances().find((i) => i.id === id) || null;
}
const findInst = (id) => instances().find((i) => i.id === id) || null;

// The same instance always gets the same default picture.
function thumbIndex(id) {
  let h = 0;
  for (const ch of String(id)) {
    for (let i = 0; i < ch.length; i++) h = (h * 31 + ch.charCodeAt(i)) % 4294967296;
  }
  return h % 4;
}
function thumbFor(inst) {
  if (Number(inst.cover)) return coverURL('inst', inst.id, undefined, inst.cover);
  if (inst.icon) return imgURL(inst.icon);
  return 'thumb' + thumbIndex(inst.id) + '.jpg';
}

function instMeta(inst) {
  let s = 'Minecraft ' + inst.game;
  if (inst.loader) s += ' · ' + loaderName(inst.loader);
  if (Number(inst.mods)) s += ' · ' + inst.mods + ' 个模组';
  return s;
}

function instCardHTML(inst, selected) {
  let meta = inst.pack ? inst.pack + ' · ' : '';
  meta += ago(inst.lastPlayed);
  if (Number(inst.playTime)) meta += ' · 共 ' + hours(inst.playTime);
  const tag = loaderName(inst.loader) + ' ' + inst.game;
  return '<button type="button" class="inst-card" data-inst="' + esc(inst.id) + '">' +
    '<span class="thumb"><img src="' + esc(thumbFor(inst)) + '" alt="" loading="lazy">' +
    '<span class="tag">' + esc(tag) + '</span>' +
    (selected ? '<span class="check" aria-label="当前实例">✓</span>' : '') + '</span>' +
    '<b class="name">' + esc(inst.name) + '</b><small class="meta">' + esc(meta) + '</small></button>';
}

function instCards(box, list, extra) {
  const sel = S && S.config ? S.config.selected : '';
  const items = list.map((i) => ({ key: i.id, html: instCardHTML(i, i.id === sel) }));
  patchList(box, items.concat(extra || []), '<p class="empty dim">还没有实例。点上面的按钮新建一个吧。</p>');
}

// 12,345 → 1.2 万; 123,456,789 → 1.2 亿.
function fmtCount(n) {
  n = Number(n) || 0;
  if (n >= 1e8) return (n / 1e8).toFixed(1) + ' 亿';
  if (n >= 1e4) return (n / 1e4).toFixed(1) + ' 万';
  return String(n);
}

function gb(mb) {
  const g = mb / 1024;
  return mb >= 10240 ? String(Math.round(g)) : g.toFixed(1);
}

// The memory tile: what is free, and what the game will take of it.
function memoryTile(state) {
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
