// The command palette: one input that finds instances, pages, actions, a
// server address to join, and free-text searches in the resource centre and
// the wiki. Ctrl K, Ctrl F and the side bar's search button open it
// (`togglePalette`); its actions drive the views through their own operations.
import { closeDialog, hideAll, openDialog } from './dialogs.js';
import { $, el, setText, svgIcon } from './dom.js';
import { loaderName } from './format.js';
import { go } from './nav.js';
import { curTheme, pickTheme, refresh } from './render.js';
import { api } from './rpc.js';
import { S } from './state.js';
import { toast } from './toast.js';
import { play } from './views_home.js';
import { openInst, openNewInstance } from './views_instance.js';
import { resourceSearch } from './views_resources.js';
import { loadJava } from './views_settings.js';
import { WIKI, wikiSearch } from './views_wiki.js';
import { joinServer } from './join_server.js';

const PAL = { items: [], shown: [], sel: 0, sig: '' };

const PAL_GLYPH = {
  play: [['path', { d: 'M5 3.5v9l7.5-4.5z' }]],
  box: [['path', { d: 'M8 2l5.5 3v6L8 14l-5.5-3V5z' }], ['path', { d: 'M2.5 5L8 8l5.5-3M8 8v6' }]],
  page: [['rect', { x: 3, y: 2, width: 10, height: 12, rx: 1.5 }], ['path', { d: 'M5.5 5.5h5M5.5 8h5M5.5 10.5h3' }]],
  act: [['path', { d: 'M9 1.8L3.5 9H8l-1 5.2L12.5 7H8z' }]],
  srv: [['rect', { x: 2.5, y: 2.5, width: 11, height: 4.5, rx: 1 }], ['rect', { x: 2.5, y: 9, width: 11, height: 4.5, rx: 1 }],
    ['path', { d: 'M5 4.8h.01M5 11.3h.01' }]],
  theme: [['circle', { cx: 8, cy: 8, r: 5.5 }], ['path', { d: 'M8 2.5v11A5.5 5.5 0 0 0 8 2.5z' }]],
  search: [['circle', { cx: 7, cy: 7, r: 4.5 }], ['path', { d: 'M10.5 10.5L14 14' }]],
  book: [['path', { d: 'M2.5 3.5c2-.8 4-.8 5.5.6 1.5-1.4 3.5-1.4 5.5-.6v9c-2-.8-4-.8-5.5.6-1.5-1.4-3.5-1.4-5.5-.6z' }], ['path', { d: 'M8 4.1v9' }]],
};

const PAL_PAGES = [
  ['home', '首页', 'shouye sy home'],
  ['skin', '角色', 'juese js skin 皮肤 账户 pifu'],
  ['instances', '实例库', 'shili slk instances 版本'],
  ['resources', '资源中心', 'ziyuan zy mods 模组 光影 资源包 整合包'],
  ['wiki', 'Minecraft Wiki', 'wiki 百科 维基'],
  ['diagnose', '诊断中心', 'zhenduan zd 崩溃 日志 log'],
  ['settings', '设置', 'shezhi sz settings 内存 java 下载'],
];
const PAL_THEMES = [['sakura', '樱花'], ['white', '纯白'], ['black', '纯黑']];

// A host name ending in a dot and two or more letters, or four numbers; either with an optional port.
const SERVER_ADDR = /^(?:(?:[a-z0-9-]+\.)+[a-z]{2,}|\d{1,3}(?:\.\d{1,3}){3})(?::\d{1,5})?$/i;

const palInstances = () => (S && Array.isArray(S.instances) ? S.instances : []);
const palSelected = () => palInstances().find((i) => i.id === (S.config || {}).selected) || null;
const palWikiHost = () => {
  try {
    return new URL(WIKI).host;
  } catch {
    return 'zh.minecraft.wiki';
  }
};

// Opens an instance's dialog on one of its tabs and waits for the tab to load.
async function palOpenTab(id, tab) {
  await openInst(id);
  const b = document.querySelector('#instTabs button[data-v="' + tab + '"]');
  if (b && !b.classList.contains('on')) b.click();
}

async function palLaunch(id) {
  if ((S.config || {}).selected !== id) {
    await api('select', { id });
    await refresh();
  }
  go('home');
  await play();
}

export function paletteItems(q) {
  const items = [];
  const sel = palSelected();
  for (const inst of palInstances()) {
    const id = inst.id;
    items.push({
      icon: 'play', title: '启动 ' + inst.name, sub: (inst.game ?? '') + ' ' + loaderName(inst.loader),
      keys: id + ' qidong start launch', run: () => palLaunch(id), launchOf: id,
    });
    items.push({
      icon: 'box', title: '打开 ' + inst.name, sub: '存档、服务器、模组、资源包',
      keys: id + ' dakai open', run: () => openInst(id),
    });
  }
  for (const [page, title, keys] of PAL_PAGES) {
    items.push({ icon: 'page', title, sub: '页面', keys, run: () => go(page) });
  }
  items.push({ icon: 'act', title: '新建实例', sub: '原版、Fabric、Forge、NeoForge…', keys: 'xinjian new create', run: () => openNewInstance() });
  items.push({
    icon: 'act', title: '导入整合包', sub: '.mrpack 文件', keys: 'daoru import mrpack modpack',
    run: () => {
      go('instances');
      document.getElementById('packPick')?.click();
    },
  });
  if (sel && sel.loader) {
    items.push({
      icon: 'act', title: '检查模组更新', sub: '「' + sel.name + '」', keys: 'gengxin update mods jiancha',
      run: () => palCheckUpdates(sel.id),
    });
  }
  if (sel) {
    items.push({
      icon: 'srv', title: '服务器列表', sub: '「' + sel.name + '」的多人游戏服务器', keys: 'fuwuqi server duoren multiplayer',
      run: () => palOpenTab(sel.id, 'server'),
    });
  }
  items.push({
    icon: 'act', title: '一键优化', sub: '粘滞键、显卡、性能模组', keys: 'youhua optimize',
    run: () => {
      go('settings');
      setTimeout(() => document.getElementById('optAll')?.scrollIntoView({ behavior: 'smooth', block: 'center' }), 80);
    },
  });
  const cur = curTheme();
  for (const [id, name] of PAL_THEMES) {
    if (id === cur) continue;
    items.push({ icon: 'theme', title: '切换到' + name + '主题', sub: '外观', keys: 'zhuti theme ' + id + ' ' + name, run: () => pickTheme(id) });
  }
  items.push({ icon: 'act', title: '导出日志', sub: '保存最近一次游戏日志', keys: 'rizhi log export', run: () => api('exportLog').then(() => toast('日志已导出')) });
  items.push({ icon: 'act', title: '打开游戏目录', sub: '.minecraft', keys: 'mulu folder open gamedir', run: () => api('open', { what: 'gameDir' }) });
  items.push({
    icon: 'act', title: '重新扫描 Java', sub: '设置 · 内存与 Java', keys: 'java saomiao scan',
    run: () => {
      go('settings');
      return loadJava(true);
    },
  });
  if (q) {
    if (sel && SERVER_ADDR.test(q)) {
      items.push({
        icon: 'srv', title: '加入服务器 ' + q, sub: '用「' + sel.name + '」启动并直接进入', keys: q, always: true,
        run: () => joinServer(sel.id, q),
      });
    }
    items.push({
      icon: 'search', title: '在资源中心搜索「' + q + '」', sub: 'Modrinth 模组、光影、资源包、整合包', keys: q, always: true,
      run: () => {
        go('resources');
        return resourceSearch(q);
      },
    });
    if (!(S.config || {}).hideWiki) {
      items.push({
        icon: 'book', title: '在 Wiki 搜索「' + q + '」', sub: palWikiHost(), keys: q, always: true,
        run: () => wikiSearch(q),
      });
    }
  }
  return items;
}

async function palCheckUpdates(id) {
  await palOpenTab(id, 'mod');
  // The tab draws its "检查更新" button once the list has loaded.
  const end = Date.now() + 8000;
  while (Date.now() < end) {
    const b = [...document.querySelectorAll('#tabTools button')].find((x) => x.textContent === '检查更新' || x.textContent === '重新检查');
    if (b) {
      b.click();
      return;
    }
    if (!document.getElementById('dlg-inst')?.open) return;
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Characters of q in order within the text, not necessarily adjacent.
function inOrder(q, text) {
  let i = 0;
  for (const ch of text) {
    if (ch === q[i]) i++;
    if (i === q.length) return true;
  }
  return q.length === 0;
}

function palScore(item, q) {
  if (item.always) return 0.1;
  const title = item.title.toLowerCase();
  if (title.startsWith(q) || title.includes(' ' + q)) return 4;
  if (title.includes(q)) return 3;
  const keys = item.keys.toLowerCase();
  if (keys.split(' ').some((k) => k.startsWith(q))) return 2;
  if (keys.includes(q)) return 1.5;
  if (inOrder(q, title)) return 1;
  return 0;
}

// What the list shows for a query: without one, the selected instance's
// launch item, the pages and the actions; with one, the best matches.
export function paletteChoose(items, rawQ) {
  const q = rawQ.toLowerCase();
  if (!q) {
    const sel = (S.config || {}).selected;
    return items.filter((it) => (it.icon === 'play' && it.launchOf === sel) || it.icon === 'page' || it.icon === 'act').slice(0, 14);
  }
  const scored = [];
  items.forEach((it, i) => {
    const sc = palScore(it, q);
    if (sc > 0) scored.push([sc, i, it]);
  });
  scored.sort((a, b) => b[0] - a[0] || a[1] - b[1]);
  return scored.slice(0, 12).map((x) => x[2]);
}

export function paletteUpdate() {
  const q = document.getElementById('paletteInput').value.trim();
  PAL.items = paletteItems(q);
  PAL.shown = paletteChoose(PAL.items, q);
  PAL.sel = 0;
  drawPalette(q);
}

function drawPalette(q) {
  const list = document.getElementById('paletteList');
  const input = document.getElementById('paletteInput');
  if (!PAL.shown.length) {
    PAL.sig = '';
    list.replaceChildren(el('p', 'pal-empty', '没有找到「' + q + '」'));
    input.removeAttribute('aria-activedescendant');
    setText(document.getElementById('paletteCount'), '没有找到结果');
    return;
  }
  // Typing on often leaves the same results: keep their elements then.
  const sig = PAL.shown.map((it) => it.icon + '\n' + it.title + '\n' + it.sub).join('\n\n');
  if (PAL.sig !== sig) {
    PAL.sig = sig;
    list.replaceChildren(...PAL.shown.map(palItem));
  }
  setText(document.getElementById('paletteCount'), PAL.shown.length + ' 个结果');
  // A new list starts at its top with the first item selected: no layout needed to show it.
  list.scrollTop = 0;
  markPalette(false);
}

function palItem(it, i) {
  const item = el('div', 'pal-item');
  item.setAttribute('role', 'option');
  item.id = 'pal-opt-' + i;
  item.dataset.i = String(i);
  item.setAttribute('aria-selected', 'false');
  const ic = el('span', 'pal-ic pal-' + it.icon);
  ic.setAttribute('aria-hidden', 'true');
  ic.append(svgIcon(PAL_GLYPH[it.icon], '0 0 16 16'));
  const text = el('span', 'pal-text');
  text.append(el('b', '', it.title), el('small', '', it.sub));
  item.append(ic, text);
  return item;
}

function markPalette(scroll = true) {
  const list = document.getElementById('paletteList');
  PAL.sel = Math.max(0, Math.min(PAL.sel, PAL.shown.length - 1));
  for (const el of list.querySelectorAll('.pal-item')) {
    const on = Number(el.dataset.i) === PAL.sel;
    el.classList.toggle('on', on);
    el.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  const cur = document.getElementById('pal-opt-' + PAL.sel);
  const input = document.getElementById('paletteInput');
  if (cur) {
    input.setAttribute('aria-activedescendant', cur.id);
    if (scroll) cur.scrollIntoView({ block: 'nearest' });
  }
}

async function runPalette(i) {
  const it = PAL.shown[i];
  if (!it) return;
  closeDialog(document.getElementById('dlg-palette'));
  try {
    await it.run();
  } catch (e) {
    toast(e && e.message ? e.message : String(e), true);
  }
}

// Ctrl K, Ctrl F and the side bar's search button open it; a second time closes it.
export function togglePalette() {
  const d = $('dlg-palette');
  if (d.open) {
    closeDialog(d);
    return;
  }
  // Nothing to search before the state has arrived.
  if (!S) return;
  hideAll();
  openDialog('dlg-palette');
  paletteOpened();
}

// Start from an empty query with the first item selected.
function paletteOpened() {
  const input = document.getElementById('paletteInput');
  input.value = '';
  paletteUpdate();
  requestAnimationFrame(() => input.focus());
}

function setupPalette() {
  const input = document.getElementById('paletteInput');
  const list = document.getElementById('paletteList');
  if (!input || !list) return;
  input.addEventListener('input', paletteUpdate);
  input.addEventListener('keydown', (e) => {
    const n = PAL.shown.length;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (!n) return;
      PAL.sel = (PAL.sel + (e.key === 'ArrowDown' ? 1 : n - 1)) % n;
      markPalette();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      runPalette(PAL.sel);
    }
  });
  list.addEventListener('click', (e) => {
    const item = e.target.closest('.pal-item');
    if (item) runPalette(Number(item.dataset.i));
  });
  list.addEventListener('mousemove', (e) => {
    const item = e.target.closest('.pal-item');
    if (item && Number(item.dataset.i) !== PAL.sel) {
      PAL.sel = Number(item.dataset.i);
      markPalette();
    }
  });
}

setupPalette();
