// The new-instance dialog, the instance detail dialog and its content tabs.
import { confirmTwice, segVal, setSeg } from './controls.js';
import { openCover } from './cover.js';
import { closeDialog, hidePopovers, onDialogClose, openDialog } from './dialogs.js';
import { showInstanceSettings } from './instance_settings.js';
import { $, BIN_ICON, button, el, iconButton, setText } from './dom.js';
import { fmtBytes, loaderName } from './format.js';
import { patchList, resetList } from './list.js';
import { go } from './nav.js';
import { refresh, refreshQuietly } from './render.js';
import { api, call, imgURL } from './rpc.js';
import { loadSavesTab } from './saves.js';
import { loadServersTab } from './servers.js';
import { loadWorldBackup, openExport, undoButton } from './instance_extras.js';
import { findInst, S } from './state.js';
import { toast } from './toast.js';
import { instMeta, KIND_N, thumbFor } from './views_cards.js';
import { play } from './views_home.js';

let manifest = null;
export let curInst = null;
let UPD = new Map();
export let contentSeq = 0;
let loaderSeq = 0;
export let curTab = 'world';

// ------------------------------------------------------------------ new instance

function options(select, list) {
  select.textContent = '';
  for (const [value, label] of list) {
    const o = document.createElement('option');
    o.value = value;
    o.textContent = label;
    select.append(o);
  }
}

export async function openNewInstance() {
  hidePopovers();
  openDialog('dlg-new');
  $('newName').value = '';
  setText($('newHint'), '');
  setSeg($('newLoader'), '');
  $('newLvRow').hidden = true;
  $('newGo').disabled = false;
  if (!manifest) {
    options($('newGame'), [['', '正在获取版本列表…']]);
    try {
      manifest = await api('versions');
    } catch (e) {
      options($('newGame'), [['', '获取失败']]);
      setText($('newHint'), e.message + '。请检查网络，或在设置里切换下载源。');
      return;
    }
  }
  fillVersions();
}

function fillVersions() {
  const snaps = $('newSnap').checked;
  const latest = manifest && manifest.latest ? manifest.latest.release : '';
  const list = (manifest && Array.isArray(manifest.versions) ? manifest.versions : [])
    .filter((v) => v.type === 'release' || (snaps && v.type === 'snapshot'))
    .map((v) => [v.id, v.id + (v.type === 'snapshot' ? '（快照）' : '') + (v.id === latest ? '（最新）' : '')]);
  options($('newGame'), list);
  loadLoaderVersions();
}

// "1.20.1-47.2.0" for game 1.20.1 reads "47.2.0".
export function forgeLabel(v, game) {
  return v.replace(game + '-', '').replace('-' + game, '');
}

async function loadLoaderVersions() {
  const loader = segVal($('newLoader'));
  const game = $('newGame').value;
  const seq = ++loaderSeq;
  $('newLvRow').hidden = !loader;
  setText($('newHint'), '');
  $('newGo').disabled = false;
  if (!loader || !game) return;
  const sel = $('newLv');
  options(sel, [['', '加载中…']]);
  let list;
  try {
    list = (await api('loaderVersions', { loader, game })) || [];
  } catch (e) {
    if (seq === loaderSeq) setText($('newHint'), e.message);
    return;
  }
  if (seq !== loaderSeq) return;
  if (!list.length) {
    options(sel, []);
    setText($('newHint'), loaderName(loader) + ' 还不支持 ' + game);
    $('newGo').disabled = true;
    return;
  }
  const forge = loader === 'forge';
  options(sel, list.slice(0, 60).map((v) => [v.version, forge
    ? forgeLabel(v.version, game) + (v.stable ? '（推荐）' : '')
    : v.version + (v.stable ? '' : '（测试版）')]));
  const stable = list.slice(0, 60).find((v) => v.stable);
  if (stable) sel.value = stable.version;
}

async function createFromDialog() {
  const game = $('newGame').value;
  const loader = segVal($('newLoader'));
  let name = $('newName').value.trim();
  if (!name && loader) name = game + '-' + loaderName(loader);
  if (loader === 'forge' || loader === 'neoforge') {
    setText($('newHint'), 'Forge / NeoForge 安装需要下载并运行官方安装流程，通常 1–3 分钟。');
  }
  try {
    await api('createInstance', { game, loader, loaderVersion: loader ? $('newLv').value : '', name });
    closeDialog($('dlg-new'));
  } catch (e) {
    setText($('newHint'), e.message);
  }
}

// ------------------------------------------------------------------ instance detail

export async function openInst(id) {
  const inst = findInst(id);
  if (!inst) return;
  curInst = inst;
  hidePopovers();
  $('instThumb').src = thumbFor(inst);
  setText($('instTitle'), inst.name);
  setText($('instMeta'), instMeta(inst) + ' · 需要 Java ' + inst.java);
  setSeg($('instTabs'), 'world');
  curTab = 'world';
  openDialog('dlg-inst');
  loadWorldBackup(inst);
  if (S.config.selected !== id) {
    await call('select', { id }).catch(() => {});
    refreshQuietly();
  }
  loadTab();
}

function startRename() {
  const h = $('instTitle');
  h.contentEditable = 'true';
  h.focus();
  getSelection().selectAllChildren(h);
}

async function endRename() {
  const h = $('instTitle');
  if (h.contentEditable !== 'true') return;
  h.contentEditable = 'false';
  if (!curInst) return;
  const name = h.textContent.trim();
  const old = curInst.name;
  if (!name || name === old) {
    h.textContent = old;
    return;
  }
  try {
    await call('renameInstance', { id: curInst.id, name });
    curInst = { ...curInst, name };
    refreshQuietly();
  } catch {
    h.textContent = old;
  }
}

async function instPlay() {
  const id = curInst.id;
  closeDialog($('dlg-inst'));
  go('home');
  await call('select', { id }).catch(() => {});
  await refresh().catch(() => {});
  play();
}

// ------------------------------------------------------------------ content tabs

export async function loadTab() {
  const seq = ++contentSeq;
  const tab = curTab;
  const inst = curInst;
  $('tabTools').textContent = '';
  // Reloading a tab patches its rows; another tab or instance starts afresh.
  const list = $('tabList');
  const shows = inst.id + '\n' + tab;
  if (list.dataset.shows !== shows) {
    resetList(list);
    list.dataset.shows = shows;
  }
  if (tab === 'settings') {
    showInstanceSettings(inst);
    return;
  }
  showInstanceSettings(null);
  if (tab === 'world' || tab === 'server') {
    if (tab === 'world') loadSavesTab(inst);
    else loadServersTab(inst);
    return;
  }
  UPD = new Map();
  const still = () => seq === contentSeq && curInst === inst && curTab === tab;
  let files;
  try {
    files = (await api('content', { instance: inst.id, kind: tab })) || [];
  } catch {
    files = [];
  }
  if (!still()) return;
  drawTab(tab, files);
  if (!files.length) return;
  try {
    const info = await api('contentInfo', { instance: inst.id, kind: tab });
    if (still() && info && Array.isArray(info.items)) drawTab(tab, info.items);
  } catch {
    // identification is a nicety; the plain list stays
  }
}

let tabItems = [];
const COLLATE = new Intl.Collator('zh-CN');

export function drawTab(kind, items) {
  tabItems = items;
  const tools = $('tabTools');
  tools.textContent = '';
  if (items.length) {
    const off = items.filter((f) => !f.enabled).length;
    const count = document.createElement('span');
    count.textContent = items.length + ' 个' + KIND_N[kind] + (off ? ' · ' + off + ' 个已停用' : '');
    const right = document.createElement('span');
    right.className = 'tools-right';
    if (UPD.size) {
      const n = document.createElement('span');
      n.textContent = UPD.size + ' 项可更新';
      const all = document.createElement('button');
      all.type = 'button';
      all.className = 'btn primary';
      all.textContent = '全部更新';
      all.addEventListener('click', () => {
        all.disabled = true;
        call('applyUpdates', { instance: curInst.id, kind }).catch(() => {});
      });
      right.append(n, all);
    }
    const check = document.createElement('button');
    check.type = 'button';
    check.className = 'btn';
    check.textContent = UPD.size ? '重新检查' : '检查更新';
    check.addEventListener('click', () => checkUpdates(check, kind));
    const undo = undoButton(curInst.id, kind);
    if (undo) right.append(undo);
    right.append(check);
    tools.append(count, right);
  }
  const title = (f) => f.title || f.modName || f.name || f.file || '';
  const sorted = [...items].sort((a, b) => COLLATE.compare(title(a), title(b)));
  patchList($('tabList'), sorted.map((f) => {
    const u = UPD.get(f.file || f.name || '') || null;
    return { key: f.file, data: [f, u], build: () => contentRow(f, u) };
  }), () => emptyTab(kind));
}

function emptyTab(kind) {
  const p = el('p', 'empty dim', '还没有' + KIND_N[kind] + '。去 ');
  const link = button('link', '资源中心');
  link.dataset.toRes = '1';
  p.append(link, ' 一键安装。');
  return p;
}

function iconPlaceholder() {
  const s = document.createElement('span');
  s.className = 'ic ph';
  s.setAttribute('aria-hidden', 'true');
  return s;
}

export function contentRow(f, u) {
  const file = f.file || f.name || '';
  // Mods the catalogue does not know are shown by the name their jar gives.
  const shown = f.title || f.modName || f.name || file;
  const version = f.version || f.modVersion;
  let small = version ? version + ' · ' : '';
  if (f.title || f.modName) small += file + ' · ';
  small += fmtBytes(f.size);
  const row = el('div', f.enabled ? 'c-row' : 'c-row off');
  row.title = file;
  const sw = el('input', 'switch');
  sw.type = 'checkbox';
  sw.dataset.toggle = file;
  sw.checked = !!f.enabled;
  sw.setAttribute('aria-label', '启用 ' + shown);
  row.append(sw);
  if (f.icon) {
    const img = el('img', 'ic');
    img.src = imgURL(f.icon);
    img.alt = '';
    img.loading = 'lazy';
    img.addEventListener('error', () => img.replaceWith(iconPlaceholder()));
    row.append(img);
  } else {
    row.append(iconPlaceholder());
  }
  const text = el('span', 'c-text');
  text.append(el('b', '', shown), el('small', '', small));
  row.append(text);
  if (u) {
    const up = button('btn small', '更新到 ' + u.to);
    up.dataset.update = file;
    up.title = u.from + ' → ' + u.to;
    row.append(up);
  }
  const del = iconButton('icon-btn', '删除', '删除 ' + shown, BIN_ICON);
  del.dataset.del = file;
  row.append(del);
  return row;
}

async function checkUpdates(btn, kind) {
  btn.disabled = true;
  btn.textContent = '检查中…';
  const inst = curInst;
  let list;
  try {
    list = (await api('checkUpdates', { instance: inst.id, kind })) || [];
  } catch (e) {
    toast(e.message, true);
    btn.disabled = false;
    btn.textContent = '检查更新';
    return;
  }
  UPD = new Map(list.map((u) => [u.file, u]));
  toast(list.length ? '发现 ' + list.length + ' 项可更新' : '全部是最新版本');
  try {
    const info = await api('contentInfo', { instance: inst.id, kind });
    if (curInst === inst && curTab === kind && info && Array.isArray(info.items)) drawTab(kind, info.items);
  } catch {
    if (curInst === inst && curTab === kind) drawTab(kind, tabItems);
  }
}

async function tabListClick(e) {
  const t = e.target;
  const kind = curTab;
  if (t.closest('[data-to-res]')) {
    closeDialog($('dlg-inst'));
    go('resources');
    return;
  }
  const del = t.closest('[data-del]');
  if (del) {
    if (!confirmTwice(del, '确认？')) return;
    try {
      await call('deleteContent', { instance: curInst.id, kind, file: del.dataset.del });
      loadTab();
      refreshQuietly();
    } catch {
      // the toast said why
    }
    return;
  }
  const up = t.closest('[data-update]');
  if (up) {
    up.disabled = true;
    up.textContent = '更新中…';
    call('applyUpdates', { instance: curInst.id, kind, files: [up.dataset.update] }).catch(() => {});
  }
}

async function tabListChange(e) {
  const sw = e.target.closest('[data-toggle]');
  if (!sw) return;
  try {
    await call('toggleContent', { instance: curInst.id, kind: curTab, file: sw.dataset.toggle });
    loadTab();
    refreshQuietly();
  } catch {
    sw.checked = !sw.checked;
  }
}

// An "updated" event for the open tab shows the new files.
export function contentUpdated(instance, kind) {
  if ($('dlg-inst').open && curInst && curInst.id === instance && curTab === kind) loadTab();
}

function setupInstanceViews() {
  $('newSnap').addEventListener('change', fillVersions);
  $('newGame').addEventListener('change', loadLoaderVersions);
  for (const b of $('newLoader').querySelectorAll('button')) {
    b.addEventListener('click', () => {
      setSeg($('newLoader'), b.dataset.v);
      loadLoaderVersions();
    });
  }
  $('newGo').addEventListener('click', createFromDialog);
  $('newName').addEventListener('keydown', (e) => { if (e.key === 'Enter') createFromDialog(); });

  for (const b of $('instTabs').querySelectorAll('button')) {
    b.addEventListener('click', () => {
      curTab = b.dataset.v;
      setSeg($('instTabs'), curTab);
      loadTab();
    });
  }
  $('instDelete').addEventListener('click', async (e) => {
    if (!confirmTwice(e.currentTarget, '再点一次删除')) return;
    try {
      await call('deleteInstance', { id: curInst.id }, '已删除');
      closeDialog($('dlg-inst'));
      refreshQuietly();
    } catch {
      // the toast said why
    }
  });
  $('instRename').addEventListener('click', startRename);
  const title = $('instTitle');
  title.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      title.blur();
    }
  });
  title.addEventListener('blur', endRename);
  $('instFolder').addEventListener('click', () => call('open', { what: 'instance', id: curInst.id }).catch(() => {}));
  $('instShortcut').addEventListener('click', () =>
    call('createShortcut', { instance: curInst.id }, '已创建桌面快捷方式').catch(() => {}),
  );
  $('instExport').addEventListener('click', () => curInst && openExport(curInst));
  $('instPlay').addEventListener('click', instPlay);
  $('instCoverBtn').addEventListener('click', () => openCover('inst', curInst.id));
  $('tabList').addEventListener('click', tabListClick);
  $('tabList').addEventListener('change', tabListChange);
  onDialogClose($('dlg-inst'), () => {
    curInst = null;
    showInstanceSettings(null);
    delete $('tabList').dataset.shows;
    ++contentSeq;
  });
}
setupInstanceViews();
