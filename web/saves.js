// The saves tab of the instance dialog: one row per save with its cover, icon,
// tags and facts, and the actions on it (map, background, open, back up, delete).
// Every text from the save (its name comes from the player's own level.dat)
// goes in as text.
import { confirmTwice } from './controls.js';
import { openCover } from './cover.js';
import { $, BIN_ICON, button, el, iconButton } from './dom.js';
import { ago } from './format.js';
import { patchList } from './list.js';
import { api, call, coverURL, worldIconURL } from './rpc.js';
import { S } from './state.js';
import { thumbFor } from './views_cards.js';
import { curInst, curTab } from './views_instance.js';
import { openMap } from './worldmap.js';

let savesSeq = 0;

// 1.5 GB, 12.3 MB, 40 KB; never "0 KB" for a save that exists.
export function fmtSaveSize(n) {
  n = Number(n) || 0;
  if (n >= 1073741824) return (n / 1073741824).toFixed(1) + ' GB';
  if (n >= 1048576) return (n / 1048576).toFixed(1) + ' MB';
  return Math.max(1, Math.round(n / 1024)) + ' KB';
}

function smallButton(label, act, title) {
  const b = button('btn small', label);
  b.dataset.act = act;
  if (title) b.setAttribute('aria-label', title);
  return b;
}

const savesTabOpen = (inst) =>
  $('dlg-inst').open && curInst && curInst.id === inst.id && curTab === 'world';

export async function loadSavesTab(inst) {
  if (!inst) return;
  const seq = ++savesSeq;
  let list;
  try {
    list = await api('worlds', { instance: inst.id });
  } catch {
    list = null;
  }
  // A later load, another tab or another instance makes this answer stale.
  if (seq !== savesSeq || !savesTabOpen(inst)) return;
  drawSaves(inst, Array.isArray(list) ? list : []);
}

function drawSaves(inst, worlds) {
  const tools = $('tabTools');
  tools.textContent = '';
  if (worlds.length) tools.append(el('span', '', worlds.length + ' 个存档'));
  const hideMap = !!(S && S.config && S.config.hideMap);
  patchList($('tabList'), worlds.map((w, i) => ({
    key: String(w.folder ?? ''), data: [w, thumbFor(inst), hideMap], build: () => saveRow(inst, w, i, hideMap),
  })), () => el('p', 'empty dim', '还没有存档。进游戏创建一个世界后，这里会显示它的预览。'));
}

function saveRow(inst, w, i, hideMap) {
  const folder = String(w.folder ?? '');
  const name = String(w.name || folder);
  const row = el('div', 'w-row');
  row.dataset.folder = folder;
  row.style.animationDelay = i * 40 + 'ms';
  if (Number(w.cover)) {
    row.classList.add('has-cover');
    const bg = el('img', 'w-bg');
    bg.alt = '';
    bg.loading = 'lazy';
    bg.src = coverURL('world', inst.id, folder, w.cover);
    bg.addEventListener('error', () => bg.remove());
    row.append(bg);
  }

  const icon = el('img', 'w-icon');
  icon.alt = '';
  icon.loading = 'lazy';
  icon.src = w.hasIcon ? worldIconURL(inst.id, folder) : thumbFor(inst);
  if (w.hasIcon) icon.addEventListener('error', () => { icon.src = thumbFor(inst); }, { once: true });

  const text = el('div', 'w-text');
  const head = el('div', 'w-name');
  head.append(el('b', '', name));
  const tag = (t, red) => head.append(el('span', red ? 'w-tag red' : 'w-tag', t));
  if (w.error) tag(w.error, true);
  if (w.mode) tag(w.mode);
  if (w.hardcore) tag('极限', true);
  if (w.cheats) tag('作弊');
  if (w.version) tag(w.version);

  const small = el('small', 'w-facts');
  const facts = [];
  if (Number(w.lastPlayed)) facts.push(ago(w.lastPlayed));
  if (Number(w.day) > 0) facts.push('第 ' + Number(w.day) + ' 天');
  facts.push(fmtSaveSize(w.size));
  small.append(facts.join(' · '));
  if (w.seed !== undefined && w.seed !== null && String(w.seed) !== '') {
    small.append(' · 种子 ');
    small.append(el('span', 'selectable seed', w.seed));
  }
  text.append(head, small);

  const acts = el('div', 'w-acts');
  if (!hideMap) acts.append(smallButton('地图', 'map', '地图 · ' + name));
  acts.append(smallButton('背景', 'cover', '背景 · ' + name), smallButton('打开', 'open', '打开 · ' + name),
    smallButton('备份', 'backup', '备份 · ' + name));
  const del = iconButton('icon-btn w-del', '删除', '删除 ' + name, BIN_ICON);
  del.dataset.act = 'delete';
  acts.append(del);

  row.append(icon, text, acts);
  row._qvWorld = { folder, name };
  return row;
}

async function savesClick(e) {
  const btn = e.target.closest('.w-row [data-act]');
  if (!btn || !curInst || curTab !== 'world') return;
  const inst = curInst;
  const { folder, name } = btn.closest('.w-row')._qvWorld;
  switch (btn.dataset.act) {
    case 'map':
      openMap(inst.id, folder, name);
      break;
    case 'cover':
      openCover('world', inst.id, folder, '存档背景 · ' + name);
      break;
    case 'open':
      call('openWorld', { instance: inst.id, folder }).catch(() => {});
      break;
    case 'backup':
      // A background task: the task bar shows it and its "fixed" event says where the file went.
      call('backupWorld', { instance: inst.id, folder, name }).catch(() => {});
      break;
    case 'delete':
      if (!confirmTwice(btn, '删?')) return;
      try {
        await call('deleteWorld', { instance: inst.id, folder }, '存档已删除');
      } catch {
        return; // the toast said why
      }
      if (savesTabOpen(inst)) loadSavesTab(curInst);
      break;
  }
}

$('tabList').addEventListener('click', savesClick);
