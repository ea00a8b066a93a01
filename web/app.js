// Quillaven page: the shell, the RPC client, the event stream and the render pass.
//
// Conventions every view follows:
// - One RPC entry point (`api`, or `call` when a toast is enough).
// - One place turns pushed events into updates (`EVENTS`, dispatched by `dispatch`).
// - Views render from the one state snapshot `S`; lists go through `patchList`.
// - Text from the back end goes in with textContent, or through `esc` when a
//   piece of markup is built; nothing inserted is ever trusted as markup.
// - No inline handlers: everything is wired here with addEventListener.
// - Work done when a dialog closes goes through `onDialogClose`: the close
//   event is queued and may arrive after the dialog was opened again.
// - Names that another file may define (skin.js, later views) are looked up with
//   `hook`, so the files can load in any order without errors.
'use strict';

const T0 = performance.now();
const $ = (id) => document.getElementById(id);
const ROOT = document.documentElement;
const REDUCED = matchMedia('(prefers-reduced-motion: reduce)');

// ------------------------------------------------------------------ page-wide state

let TOKEN = decodeURIComponent(location.hash.slice(1));
let S = null;
let curPage = 'home';
let curTask = null;
let curStage = '';
let launching = false;
// The launch being followed is over: the game said it is ready, or it has
// already ended. "started", "ready" and "exit" are sent from different threads
// of the service, so "started" may come after either (a game that exits at
// once): it must not bring back a launch strip that is already over.
let launchOver = false;
let lastSpeed = null;
let lastAccount;
let eventSource = null;
let connected = false;

const LOADER = { fabric: 'Fabric', quilt: 'Quilt', forge: 'Forge', neoforge: 'NeoForge', '': '原版' };
const loaderName = (id) => (Object.hasOwn(LOADER, id ?? '') ? LOADER[id ?? ''] : String(id));

// Views register here: VIEWS[page] = {render(), enter()}. `render` runs in every
// render pass while the page is on screen or leaving; `enter` runs when `go`
// opens the page.
const VIEWS = {};

// Calls a function another script may define, if it does. The names the shell
// calls: skinPreload, skinViewerActive(on), paintAvatars (skin.js);
// drawLaunchStrip(stage, frac, info), endLaunchStrip, openAccountMenu,
// contentUpdated(instance, kind), hideMsCode (home and instance views);
// appendLogLines(lines, own), layWikiPane (diagnose and wiki pages);
// paletteOpened (command palette). The cover dialog's drop zone carries the
// class "cover-drop", where dropped files are left to it.
function hook(name, ...args) {
  const f = globalThis[name];
  return typeof f === 'function' ? f(...args) : undefined;
}

// ------------------------------------------------------------------ text and formatting

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
function esc(s) {
  return String(s ?? '').replace(/[&<>"']/g, (c) => ESC[c]);
}

function fmtBytes(n) {
  n = Number(n) || 0;
  return n > 1048576 ? (n / 1048576).toFixed(1) + ' MB' : Math.round(n / 1024) + ' KB';
}

function hours(sec) {
  sec = Number(sec) || 0;
  return sec < 3600 ? Math.round(sec / 60) + ' 分钟' : (sec / 3600).toFixed(1) + ' 小时';
}

function ago(ts) {
  ts = Number(ts) || 0;
  if (!ts) return '还没玩过';
  const d = Date.now() / 1000 - ts;
  if (d < 3600) return Math.max(1, Math.round(d / 60)) + ' 分钟前';
  if (d < 86400) return Math.round(d / 3600) + ' 小时前';
  return Math.round(d / 86400) + ' 天前';
}

// ------------------------------------------------------------------ browser storage

function storeGet(name) {
  try {
    const v = localStorage.getItem('qv.' + name);
    return v == null ? null : JSON.parse(v);
  } catch {
    return null;
  }
}

function storeSet(name, value) {
  try {
    localStorage.setItem('qv.' + name, JSON.stringify(value));
  } catch {
    // Storage is a convenience; nothing depends on it.
  }
}

// ------------------------------------------------------------------ RPC client

// The envelope decides, not the HTTP status: {result} or {error}.
async function api(name, params) {
  const res = await fetch('/api/' + name, {
    method: 'POST',
    headers: { 'X-Token': TOKEN, 'Content-Type': 'application/json' },
    body: JSON.stringify(params ?? {}),
  });
  const env = parseEnvelope(await res.text(), '服务无响应');
  if (env.error) throw new Error(String(env.error));
  return env.result;
}

function parseEnvelope(text, fallback) {
  try {
    const env = JSON.parse(text);
    if (env && typeof env === 'object' && !Array.isArray(env)) return env;
  } catch {
    // fall through: not our envelope
  }
  return { error: fallback };
}

async function call(name, params, okMsg) {
  try {
    const r = await api(name, params);
    if (okMsg) toast(okMsg);
    return r;
  } catch (e) {
    toast(e.message, true);
    throw e;
  }
}

// ------------------------------------------------------------------ media and upload URLs

// Images and streams cannot carry headers, so the token rides in `t`.
function query(params) {
  return Object.entries(params)
    .filter(([, v]) => v !== undefined && v !== null)
    .map(([k, v]) => encodeURIComponent(k) + '=' + encodeURIComponent(String(v)))
    .join('&');
}
const withToken = (path, params = {}) => path + '?' + query({ t: TOKEN, ...params });

const eventsURL = () => withToken('/api/events');
const coverURL = (kind, inst, world, v) => withToken('/api/cover', { kind, inst, world: kind === 'world' ? world : undefined, v });
const worldIconURL = (inst, world) => withToken('/api/worldicon', { inst, world });
const shotURL = (inst, file) => withToken('/api/shot', { inst, file });
const mapTileURL = (inst, world, dim, rx, rz) => withToken('/api/maptile', { inst, world, dim, rx, rz });
const skinURL = (id) => withToken('/api/skin', { id, _: Date.now() });

// Remote pictures on Modrinth's hosts go through the service's cache; others load directly.
function imgURL(u) {
  try {
    const url = new URL(u);
    if (url.protocol === 'https:' && (url.hostname === 'modrinth.com' || url.hostname.endsWith('.modrinth.com'))) {
      return withToken('/api/img', { u });
    }
  } catch {
    // not an absolute URL: used as it is
  }
  return u;
}

// Uploads send the raw file as the body; an unreadable answer is "上传失败".
async function upload(path, params, body, sendFailsAsUpload) {
  let res;
  try {
    res = await fetch(path + '?' + query(params), { method: 'POST', headers: { 'X-Token': TOKEN }, body });
  } catch (e) {
    if (sendFailsAsUpload) throw new Error('上传失败');
    throw e;
  }
  const env = parseEnvelope(await res.text().catch(() => ''), '上传失败');
  if (env.error) throw new Error(String(env.error));
  return env.result;
}
const packUpload = (file) => upload('/api/upload', { name: file.name }, file, true);
const coverUpload = (kind, inst, world, file) => upload('/api/coverupload', { kind, inst, world }, file, false);
const skinUpload = (id, model, official, name, file) => upload('/api/skinupload', { id, model, official, name }, file, false);

async function importPack(file) {
  try {
    await packUpload(file);
    toast('正在导入 ' + file.name);
  } catch (e) {
    toast(e.message, true);
  }
}

// ------------------------------------------------------------------ toasts and small controls

function toast(msg, err) {
  const box = $('toasts');
  const el = document.createElement('div');
  el.className = err ? 'toast err' : 'toast';
  el.textContent = String(msg ?? '');
  box.append(el);
  raiseToasts(box);
  setTimeout(() => {
    el.classList.add('out');
    setTimeout(() => {
      el.remove();
      if (!box.children.length && box.hidePopover && box.matches(':popover-open')) box.hidePopover();
    }, 400);
  }, err ? 5200 : 3000);
}

// Showing the stack again puts it above any dialog opened since, so a message
// about a dialog's action is never hidden behind that dialog's backdrop.
function raiseToasts(box) {
  if (!box.showPopover) return;
  if (box.matches(':popover-open')) box.hidePopover();
  box.showPopover();
}

// The page never asks with a browser dialog: a destructive button needs a
// second click within 2.5 s. Returns true when the click may go ahead.
function confirmTwice(btn, label = '确认？') {
  if (btn.dataset.armed) {
    clearTimeout(btn._qvDisarm);
    disarm(btn);
    return true;
  }
  btn.dataset.armed = '1';
  // Kept as nodes, so an icon button gets its picture back.
  btn._qvKids = [...btn.childNodes];
  btn.textContent = label;
  btn.classList.add('armed');
  btn._qvDisarm = setTimeout(() => disarm(btn), 2500);
  return false;
}
function disarm(btn) {
  if (!btn.dataset.armed) return;
  delete btn.dataset.armed;
  btn.replaceChildren(...(btn._qvKids || []));
  btn.classList.remove('armed');
}

const segKey = (b) => b.dataset.v ?? b.dataset.k ?? '';
function setSeg(box, value) {
  for (const b of box.querySelectorAll('button')) {
    const on = segKey(b) === String(value);
    if (b.classList.contains('on') === on && b.hasAttribute('aria-pressed')) continue;
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
}
function segVal(box) {
  const b = box.querySelector('button.on');
  return b ? segKey(b) : '';
}

// ------------------------------------------------------------------ keyed list patching

// Items are {key, html}. Unchanged entries keep their elements, so a refresh
// that changes nothing leaves cards, images and animations untouched; only a
// box's very first build animates in.
const builtHTML = new WeakMap();
function patchList(box, items, emptyHTML) {
  if (!items.length) {
    if (box.dataset.list !== 'empty') {
      box.innerHTML = emptyHTML;
      box.dataset.list = 'empty';
    }
    return;
  }
  if (box.dataset.list === 'empty') box.textContent = '';
  const first = !box.dataset.list;
  if (box.dataset.list !== 'list') box.dataset.list = 'list';
  if (first) box.classList.add('anim-in');

  const old = new Map();
  for (const c of box.children) {
    const k = c.dataset.key;
    if (k !== undefined && !old.has(k)) old.set(k, c);
  }
  // New and changed entries are parsed in one go: one parser run for the
  // whole batch costs far less than one per entry.
  const stale = items.filter((it) => {
    const el = old.get(String(it.key));
    return !el || builtHTML.get(el) !== it.html;
  });
  const built = new Map();
  if (stale.length) {
    const t = document.createElement('template');
    t.innerHTML = stale.map((it) => it.html.trim()).join('');
    const made = t.content.children;
    if (made.length === stale.length) {
      stale.forEach((it, i) => built.set(it, made[i]));
    }
  }
  const parseOne = (html) => {
    const t = document.createElement('template');
    t.innerHTML = html.trim();
    return t.content.firstElementChild || document.createElement('div');
  };

  const keep = new Set();
  let prev = null;
  for (const it of items) {
    const key = String(it.key);
    let el = old.get(key);
    if (!el || builtHTML.get(el) !== it.html) {
      // An entry whose markup is not exactly one element spoils the batch; parse it alone.
      const made = built.get(it) || parseOne(it.html);
      made.dataset.key = key;
      builtHTML.set(made, it.html);
      if (!first) made.classList.add('noanim');
      if (el) el.replaceWith(made);
      el = made;
      old.set(key, el);
    }
    keep.add(el);
    const want = prev ? prev.nextElementSibling : box.firstElementChild;
    if (want !== el) {
      if (prev) prev.after(el);
      else box.prepend(el);
    }
    prev = el;
  }
  for (const c of [...box.children]) if (!keep.has(c)) c.remove();
}

// ------------------------------------------------------------------ dialogs and popovers

// A dialog's close event is queued, so it can arrive after the dialog was
// opened again (closed and reopened at once, as the palette does); by then it
// belongs to the earlier opening and must not undo the new one. Close work
// goes through here and runs only while the dialog is really closed.
function onDialogClose(d, fn) {
  d.addEventListener('close', (e) => {
    if (!d.open) fn(e);
  });
}

// Dialogs are <dialog> elements; focus goes back where it was when one closes.
const dialogFrom = new Map();
let dialogCount = 0;
function openDialog(id) {
  const d = $(id);
  if (!d || d.open) return d;
  if (!dialogFrom.has(d)) {
    onDialogClose(d, () => {
      const from = dialogFrom.get(d);
      dialogFrom.set(d, null);
      if (from && from.isConnected && typeof from.focus === 'function') from.focus();
    });
  }
  dialogFrom.set(d, document.activeElement);
  d._qvOpened = ++dialogCount;
  d.showModal();
  if ($('toasts').children.length) raiseToasts($('toasts'));
  return d;
}
// The open dialog opened last, which is the one on top.
function topDialog() {
  const open = [...document.querySelectorAll('dialog[open]')];
  open.sort((a, b) => (b._qvOpened || 0) - (a._qvOpened || 0));
  return open[0] || null;
}
function closeDialog(d) {
  if (d && d.open) d.close();
}
function hidePopovers() {
  for (const p of document.querySelectorAll('.popover')) p.hidden = true;
}
function hideAll() {
  for (const d of document.querySelectorAll('dialog[open]')) closeDialog(d);
  hidePopovers();
}

// Opens a popover above its anchor: left edges aligned, bottom 8 px above it,
// never closer than 12 px to the window top. A second call closes it.
function togglePopover(pop, anchor) {
  if (!pop.hidden) {
    pop.hidden = true;
    return false;
  }
  hidePopovers();
  pop.hidden = false;
  const a = anchor.getBoundingClientRect();
  pop.style.left = a.left + 'px';
  pop.style.top = Math.max(12, a.top - 8 - pop.offsetHeight) + 'px';
  return true;
}

function togglePalette() {
  const d = $('dlg-palette');
  if (d.open) {
    closeDialog(d);
    return;
  }
  // Nothing to search before the state has arrived.
  if (!S) return;
  hideAll();
  openDialog('dlg-palette');
  hook('paletteOpened');
}

// ------------------------------------------------------------------ themes

function curTheme() {
  const t = S && S.config ? S.config.theme : '';
  return t === 'white' || t === 'black' ? t : 'sakura';
}

async function pickTheme(theme) {
  ROOT.dataset.theme = theme;
  setSeg($('themeSeg'), theme);
  try {
    await call('setConfig', { theme });
    if (S && S.config) S.config.theme = theme;
  } catch {
    // call showed the message; the next render puts the saved theme back
  }
  snapshotPatched();
}

// ------------------------------------------------------------------ task bar and launch strip

function showTaskbar(label) {
  $('taskLabel').textContent = label;
  setTask('', 0, '');
  $('taskbar').hidden = false;
}
function setTask(stage, frac, info) {
  if (stage !== undefined) $('taskStage').textContent = stage;
  if (info !== undefined) $('taskInfo').textContent = info;
  if (frac !== undefined) {
    const pct = Math.round(Math.max(0, Math.min(1, frac)) * 100);
    $('taskFill').style.width = pct + '%';
    $('taskProgress').setAttribute('aria-valuenow', String(pct));
  }
}
function hideTaskbar() {
  $('taskbar').hidden = true;
}

// The launch strip belongs to the home page; these keep its state and let
// that view draw it (`drawLaunchStrip`, `endLaunchStrip`) once it exists.
function showStrip(stage, frac, info) {
  launching = true;
  hook('drawLaunchStrip', stage, frac, info);
}
function endLaunch() {
  launching = false;
  hook('endLaunchStrip');
}

// The log view belongs to the diagnose page; `own` marks the launcher's own lines.
function appendLog(lines, own) {
  hook('appendLogLines', lines, !!own);
}

// ------------------------------------------------------------------ event stream

const EVENTS = {
  task(d) {
    d = d || {};
    if (d.state === 'start') {
      curTask = d.label || '';
      curStage = '';
      // A launch's task starts before its game can say anything.
      if (String(d.label || '').startsWith('启动')) launchOver = false;
      else showTaskbar(d.label || '');
      return;
    }
    hideTaskbar();
    curTask = null;
    if (d.state === 'error') {
      toast(d.error, true);
      if (launching) endLaunch();
    } else if (d.state === 'cancelled') {
      toast('已取消');
      if (launching) endLaunch();
    }
    refreshQuietly();
  },
  stage(text) {
    curStage = String(text ?? '');
    if (launching) showStrip(curStage, null, undefined);
    else setTask(curStage, undefined, undefined);
  },
  progress(p) {
    p = p || {};
    const done = Number(p.done) || 0;
    const total = Number(p.total) || 0;
    const frac = total ? done / total : 0;
    const info = done + '/' + total + ' · ' + (Number(p.speed) ? fmtBytes(p.speed) + '/s' : fmtBytes(p.bytes));
    if (launching) showStrip(p.stage ?? curStage, frac, info);
    else setTask(p.stage ?? curStage, frac, info);
  },
  started(d) {
    if (!launchOver) showStrip('正在打开游戏窗口', null, 'Java 已启动');
    appendLog(['[Quillaven] 已启动 · ' + ((Number(d && d.ms) || 0) / 1000).toFixed(2) + ' s'], true);
    refreshQuietly();
  },
  ready(d) {
    const ms = Number(d && d.ms) || 0;
    lastSpeed = ms;
    storeSet('lastSpeed', ms);
    launchOver = true;
    endLaunch();
    toast('游戏已启动，用时 ' + (ms / 1000).toFixed(1) + ' 秒');
    refreshQuietly();
  },
  log(line) {
    appendLog([String(line ?? '')]);
  },
  logs(lines) {
    if (Array.isArray(lines)) appendLog(lines.map(String));
  },
  updated(d) {
    d = d || {};
    toast('已更新 ' + (Number(d.n) || 0) + ' 项');
    hook('contentUpdated', d.instance, d.kind);
    refreshQuietly();
  },
  exit(d) {
    d = d || {};
    launchOver = true;
    endLaunch();
    if (d.diagnosis) {
      toast('游戏异常退出：' + (d.diagnosis.title ?? ''), true);
      go('diagnose');
    } else {
      toast('游戏已退出，本次游玩 ' + hours(d.played));
    }
    refreshQuietly();
  },
  installed(text) {
    toast('安装完成：' + String(text ?? ''));
    refreshQuietly();
  },
  fixed(text) {
    toast(String(text ?? ''));
    refreshQuietly();
  },
  account(d) {
    d = d || {};
    hook('hideMsCode');
    if (d.error) toast(d.error, true);
    else toast('已登录 ' + String(d.ok ?? ''));
    refreshQuietly();
  },
};

// The one place pushed events enter the page. Unknown types are ignored.
function dispatch(type, data) {
  if (typeof type === 'string' && Object.hasOwn(EVENTS, type)) EVENTS[type](data);
}

function connect() {
  connected = true;
  const es = new EventSource(eventsURL());
  eventSource = es;
  es.onmessage = (e) => {
    let m;
    try {
      m = JSON.parse(e.data);
    } catch {
      return;
    }
    if (m && typeof m === 'object') dispatch(m.type, m.data);
  };
  es.onerror = () => {
    es.close();
    if (eventSource !== es) return;
    eventSource = null;
    setTimeout(connect, 1500);
  };
}

// ------------------------------------------------------------------ refresh and render

// Snapshots are asked for from many events at once and the service answers
// them in parallel, so an older answer can arrive after a newer one; it is
// dropped rather than put back on the screen (a game shown running after its
// exit, say).
let refreshAsked = 0;
let refreshShown = 0;
// The views' scripts come after this one, and the first snapshot can arrive
// while the browser still waits for them: it is drawn once they have all run,
// or the views not yet loaded would miss it.
const scriptsRun = document.readyState === 'loading'
  ? new Promise((done) => document.addEventListener('DOMContentLoaded', done, { once: true }))
  : Promise.resolve();
async function refresh() {
  const n = ++refreshAsked;
  const state = await api('state');
  await scriptsRun;
  if (n < refreshShown) return;
  refreshShown = n;
  S = state;
  render();
  // A state that loads late (the service came up after the page) still gets its events.
  if (!connected) connect();
}
const refreshQuietly = () => refresh().catch(() => {});

// An answer that carries part of the snapshot (the settings after a change)
// is newer than every snapshot asked for before it: those are dropped, and a
// fresh one is asked for.
function snapshotPatched() {
  refreshShown = ++refreshAsked;
  refreshQuietly();
}

// The whole settings that a change answered with.
function takeConfig(cfg) {
  if (!cfg || typeof cfg !== 'object') return;
  S.config = cfg;
  snapshotPatched();
}

function render() {
  if (!S) return;
  const cfg = S.config || {};
  const theme = curTheme();
  if (ROOT.dataset.theme !== theme) ROOT.dataset.theme = theme;
  setSeg($('themeSeg'), theme);

  renderAccountChip();
  // Writing an attribute, even to the same value, makes the browser restyle:
  // a render that changes nothing writes nothing.
  const dot = $('dxDot');
  if (dot.hidden !== !S.diagnosis) dot.hidden = !S.diagnosis;
  const wikiOff = !!cfg.hideWiki;
  const wiki = navEntry('wiki');
  if (wiki.hidden !== wikiOff) wiki.hidden = wikiOff;
  if (wikiOff && curPage === 'wiki') go('home');
  const about = '版本 ' + (S.version ?? '');
  if ($('aboutVersion').textContent !== about) $('aboutVersion').textContent = about;

  for (const [page, v] of Object.entries(VIEWS)) {
    if (v.render && pageVisible(page)) v.render();
  }
  moveHighlight();
}

function selectedAccount() {
  if (!S || !Array.isArray(S.accounts)) return null;
  return S.accounts.find((a) => a.id === (S.config || {}).account) || null;
}

function renderAccountChip() {
  const a = selectedAccount();
  setText($('acctName'), a ? a.name : '添加账户');
  setText($('acctType'), a ? (a.type === 'msa' ? '微软账户' : '离线账户') : '点击登录');
  const id = a ? a.id : '';
  if (id !== lastAccount) {
    const first = lastAccount === undefined;
    lastAccount = id;
    // Until the skin script draws faces, the avatar is the name's first letter.
    setText($('acctAvatar'), a ? Array.from(a.name || '?')[0] : '+');
    hook('paintAvatars');
    if (!first) {
      if (curPage === 'skin') VIEWS.skin?.enter?.();
      else hook('skinPreload');
    }
  }
}

// Setting the same text again would still replace the text node; skip it.
function setText(el, text) {
  text = String(text ?? '');
  if (el.textContent !== text) el.textContent = text;
}

// ------------------------------------------------------------------ navigation

const PAGES = ['home', 'skin', 'instances', 'resources', 'wiki', 'diagnose', 'settings'];
const navEntry = (page) => document.querySelector('#nav button[data-page="' + page + '"]');
const pageVisible = (page) => {
  const s = $('page-' + page);
  return !!s && (s.classList.contains('on') || s.classList.contains('leaving'));
};

function go(page) {
  const sec = $('page-' + page);
  if (!sec) return;
  if (page !== curPage) {
    const left = $('page-' + curPage);
    if (left) {
      left.classList.add('leaving');
      setTimeout(() => left.classList.remove('leaving'), 420);
    }
  }
  curPage = page;
  requestAnimationFrame(moveHighlight);
  hook('skinViewerActive', page === 'skin');
  for (const b of document.querySelectorAll('#nav button[data-page]')) {
    const on = b.dataset.page === page;
    b.classList.toggle('on', on);
    if (on) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
  for (const s of document.querySelectorAll('.page')) {
    const on = s === sec;
    s.classList.toggle('on', on);
    if (on) s.classList.remove('leaving');
  }
  const v = VIEWS[page];
  if (v) {
    if (S && v.render) v.render();
    if (v.enter) v.enter();
  }
  hook('layWikiPane');
  setTimeout(() => hook('layWikiPane'), 450);
}

function moveHighlight() {
  const b = navEntry(curPage);
  const hl = $('navHl');
  if (!b || b.hidden) {
    hl.style.height = '0px';
    return;
  }
  const transform = 'translateY(' + b.offsetTop + 'px)';
  const height = b.offsetHeight + 'px';
  if (hl.style.transform !== transform) hl.style.transform = transform;
  if (hl.style.height !== height) hl.style.height = height;
  // The first placement is immediate; only later moves slide.
  if (!hl.classList.contains('placed')) {
    void hl.offsetHeight;
    hl.classList.add('placed');
  }
}

// The n-th visible page in navigation order (the wiki drops out while it is off).
function nthPage(n) {
  const shown = PAGES.filter((p) => {
    const b = navEntry(p);
    return b && !b.hidden;
  });
  return shown[n - 1];
}

// ------------------------------------------------------------------ splash

let splashHiding = false;
function hideSplash() {
  if (splashHiding) return;
  splashHiding = true;
  const splash = $('splash');
  if (!splash) return;
  if (REDUCED.matches) {
    splash.remove();
    performance.mark('qv-shell-ready');
    return;
  }
  // The sweep line needs its 0.9 s; never cut it short.
  const wait = Math.max(0, 1050 - (performance.now() - T0));
  setTimeout(() => {
    splash.classList.add('done');
    document.body.classList.add('entering');
    performance.mark('qv-shell-ready');
    setTimeout(() => {
      splash.remove();
      document.body.classList.remove('entering');
    }, 1500);
  }, wait);
}

// ------------------------------------------------------------------ petals

// Each petal is a small element drawn once and then only moved (transform),
// so a frame repaints a few small squares instead of a window-sized canvas,
// and the compositor moves layers without uploading a new picture each time.
// Positions and sizes are kept in device pixels.
const PETAL_COLOURS = ['#f2b3c2', '#f6c9d3', '#eca3b6'];
const petals = { list: [], running: false, last: 0, box: null, width: 0, height: 0, dpr: 1 };

function newPetal(atStart) {
  const dpr = petals.dpr;
  const rnd = Math.random;
  const p = {
    x: rnd() * petals.width,
    y: atStart ? rnd() * petals.height : -20,
    r: (5 + 6 * rnd()) * dpr,
    vx: (0.2 + 0.4 * rnd()) * dpr,
    vy: (0.35 + 0.45 * rnd()) * dpr,
    a: 6 * rnd(),
    spin: (rnd() - 0.5) * 0.02,
    phase: 6 * rnd(),
    colour: PETAL_COLOURS[Math.floor(rnd() * 3)],
    alpha: 0.35 + 0.35 * rnd(),
    el: document.createElement('canvas'),
  };
  drawPetal(p);
  return p;
}

function sizePetals() {
  petals.dpr = window.devicePixelRatio || 1;
  petals.width = Math.round(innerWidth * petals.dpr);
  petals.height = Math.round(innerHeight * petals.dpr);
}

function petalsShouldRun() {
  return !REDUCED.matches && !document.hidden && document.hasFocus() && ROOT.dataset.theme === 'sakura';
}

function startPetals() {
  if (REDUCED.matches) return;
  if (!petals.box) {
    petals.box = $('petals');
    sizePetals();
    for (let i = 0; i < 9; i++) {
      const p = newPetal(true);
      petals.list.push(p);
      petals.box.append(p.el);
      placePetal(p);
    }
    addEventListener('resize', sizePetals);
  }
  if (petals.running || !petalsShouldRun()) return;
  petals.running = true;
  petals.box.classList.add('on');
  requestAnimationFrame(petalFrame);
}

function petalFrame(t) {
  if (!petalsShouldRun()) {
    petals.running = false;
    petals.box.classList.remove('on');
    return;
  }
  requestAnimationFrame(petalFrame);
  if (t - petals.last < 30) return;
  petals.last = t;
  for (let i = 0; i < petals.list.length; i++) {
    let p = petals.list[i];
    p.x += (p.vx + 0.3 * Math.sin(t / 1400 + p.phase)) * 1.6;
    p.y += p.vy * 1.6;
    p.a += p.spin * 1.6;
    if (p.y > petals.height + 20 || p.x > petals.width + 20) {
      const fresh = newPetal(false);
      p.el.replaceWith(fresh.el);
      petals.list[i] = p = fresh;
    }
    placePetal(p);
  }
}

// The petal's own small canvas, centred on the petal: two cubic Bézier
// curves from the tip to the base and back.
function drawPetal(p) {
  const r = p.r;
  const side = Math.ceil(2 * r) + 2;
  const c = p.el;
  c.width = side;
  c.height = side;
  c.style.width = c.style.height = side / petals.dpr + 'px';
  c.style.opacity = p.alpha;
  const ctx = c.getContext('2d');
  ctx.translate(side / 2, side / 2);
  ctx.fillStyle = p.colour;
  ctx.beginPath();
  ctx.moveTo(0, -r);
  ctx.bezierCurveTo(0.9 * r, -0.6 * r, 0.7 * r, 0.7 * r, 0, r);
  ctx.bezierCurveTo(-0.7 * r, 0.7 * r, -0.9 * r, -0.6 * r, 0, -r);
  ctx.fill();
}

function placePetal(p) {
  const half = p.el.width / 2;
  const dpr = petals.dpr;
  p.el.style.transform = `translate(${(p.x - half) / dpr}px, ${(p.y - half) / dpr}px) rotate(${p.a}rad)`;
}

// ------------------------------------------------------------------ window controls (desktop window only)

function win(op) {
  return Promise.resolve()
    .then(() => window.qvWindow(op))
    .then((maxed) => ROOT.classList.toggle('maxed', !!maxed))
    .catch(() => {});
}

const NOT_DRAG = 'button, a, input, select, textarea, label, .inst-card, .seg, .search';
function setupWindowControls() {
  ROOT.classList.add('frameless');
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const edge = e.target.closest('[data-rz]');
    if (edge) {
      e.preventDefault();
      win(edge.dataset.rz);
      return;
    }
    if (e.target.closest('[data-drag]') && !e.target.closest(NOT_DRAG)) {
      e.preventDefault();
      win('drag');
    }
  });
  document.addEventListener('dblclick', (e) => {
    if (e.target.closest('[data-drag]') && !e.target.closest(NOT_DRAG)) win('max');
  });
  for (const b of document.querySelectorAll('[data-win]')) {
    b.addEventListener('click', () => win(b.dataset.win));
  }
  addEventListener('resize', () => win('state'));
}

// ------------------------------------------------------------------ keyboard and browser behaviour

// The page is an application: a stray reload key must not restart it in the
// middle of a download, and browser shortcuts that would leave it are blocked.
const CTRL_BLOCKED = new Set(['r', 'p', 's', 'u', 'j', 'h', 'g', 'o', 'n', 't', 'w', '+', '-', '=', '0']);
const DEVTOOLS_KEYS = new Set(['i', 'c', 'j', 'delete']);

function onKey(e) {
  const mod = e.ctrlKey || e.metaKey;
  const key = (e.key || '').toLowerCase();
  if (mod && !e.altKey && (key === 'k' || key === 'f') && !e.shiftKey) {
    e.preventDefault();
    togglePalette();
    return;
  }
  if (mod && !e.shiftKey && !e.altKey && /^[1-7]$/.test(e.key)) {
    e.preventDefault();
    const page = nthPage(Number(e.key));
    if (page) {
      hideAll();
      go(page);
    }
    return;
  }
  if (e.key === 'Escape') {
    // One layer at a time: a dialog opened from another (the cover or map
    // dialog over an instance) closes alone and leaves the one beneath.
    const top = topDialog();
    if (document.querySelector('.popover:not([hidden])')) {
      e.preventDefault();
      hidePopovers();
    } else if (top) {
      e.preventDefault();
      closeDialog(top);
    }
    return;
  }
  const devtools = e.key === 'F12' || (mod && e.shiftKey && DEVTOOLS_KEYS.has(key));
  if (devtools) {
    if (!window.__qvDebug) e.preventDefault();
    return;
  }
  if (e.key === 'F5' || e.key === 'F3' || e.key === 'F7' ||
      (mod && CTRL_BLOCKED.has(key)) ||
      (e.altKey && (e.key === 'ArrowLeft' || e.key === 'ArrowRight' || e.key === 'Home')) ||
      e.key === 'BrowserBack' || e.key === 'BrowserForward') {
    e.preventDefault();
  }
}

function allowsContextMenu(target) {
  const sel = getSelection();
  if (sel && !sel.isCollapsed && String(sel).length) return true;
  return !!(target && target.closest &&
    target.closest('input, textarea, [contenteditable=""], [contenteditable="true"], .selectable, #logView'));
}

const isPack = (f) => /\.mrpack$/i.test(f.name);
const overCoverDrop = (e) => !!(e.target && e.target.closest && e.target.closest('.cover-drop'));

function installHandlers() {
  addEventListener('keydown', onKey, true);
  addEventListener('wheel', (e) => { if (e.ctrlKey) e.preventDefault(); }, { passive: false, capture: true });
  for (const type of ['mousedown', 'mouseup', 'auxclick']) {
    addEventListener(type, (e) => { if (e.button === 3 || e.button === 4) e.preventDefault(); }, true);
  }
  addEventListener('contextmenu', (e) => { if (!allowsContextMenu(e.target)) e.preventDefault(); });
  addEventListener('dragover', (e) => { if (!overCoverDrop(e)) e.preventDefault(); });
  addEventListener('drop', (e) => {
    if (overCoverDrop(e)) return;
    e.preventDefault();
    for (const f of e.dataTransfer ? e.dataTransfer.files : []) {
      if (isPack(f)) importPack(f);
    }
  });

  document.addEventListener('click', (e) => {
    const t = e.target;
    if (!t.closest('.popover, #instSwitch, #acctChip')) hidePopovers();
    const goto = t.closest('[data-goto]');
    if (goto) {
      go(goto.dataset.goto);
      return;
    }
    const open = t.closest('[data-open]');
    if (open) {
      call('open', { what: open.dataset.open }).catch(() => {});
      return;
    }
    const close = t.closest('[data-close]');
    if (close) closeDialog(close.closest('dialog'));
  });
  // A press on the backdrop lands on the <dialog> itself, never on its content box.
  document.addEventListener('mousedown', (e) => {
    if (e.target.tagName === 'DIALOG') closeDialog(e.target);
  });
  for (const d of document.querySelectorAll('dialog')) {
    d.addEventListener('cancel', (e) => {
      e.preventDefault();
      closeDialog(d);
    });
  }

  for (const b of document.querySelectorAll('#nav button[data-page]')) {
    b.addEventListener('click', () => go(b.dataset.page));
  }
  $('searchBtn').addEventListener('click', togglePalette);
  $('taskCancel').addEventListener('click', () => call('cancel').catch(() => {}));
  $('acctChip').addEventListener('click', () => {
    if (typeof globalThis.openAccountMenu === 'function') hook('openAccountMenu');
    else go('skin');
  });
  for (const b of $('themeSeg').querySelectorAll('button')) {
    b.addEventListener('click', () => pickTheme(b.dataset.v));
  }

  addEventListener('focus', startPetals);
  document.addEventListener('visibilitychange', startPetals);
  new MutationObserver(startPetals).observe(ROOT, { attributes: true, attributeFilter: ['data-theme'] });
  setTimeout(startPetals, 500);
  addEventListener('resize', moveHighlight);
}

// ------------------------------------------------------------------ start-up

async function start() {
  lastSpeed = storeGet('lastSpeed');
  installHandlers();
  startPetals();
  if (typeof window.qvWindow === 'function') {
    setupWindowControls();
    win('state');
  }
  go('home');
  try {
    await refresh();
    performance.mark('qv-state-shown');
    hideSplash();
    setTimeout(() => hook('skinPreload'), 1600);
  } catch (e) {
    hideSplash();
    toast('无法连接本地服务：' + e.message, true);
  }
  setInterval(() => {
    if (!document.hidden && !curTask) refreshQuietly();
  }, 15000);
}

start();
