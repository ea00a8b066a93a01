// The diagnose page: the explanation of the last crash with its repair, and
// the live game log, written once per frame and capped at LOG_MAX lines.
import { $, button, el } from './dom.js';
import { api, call, imgURL } from './rpc.js';
import { S, selectedInst, VIEWS } from './state.js';
import { play } from './views_home.js';
import { openInst } from './views_instance.js';

const LOG_MAX = 4000;
const logQ = { lines: [], scheduled: false, empty: false };
let dxSig;
// Set once a repair switched a mod off: the page that says all is well now
// offers the launch that the crash ended.
let offerRelaunch = false;

// Loading the log races the "logs" events. The service sends lines in
// batches, so lines it answered with may still come as events afterwards;
// and lines logged while the answer travelled come only as events. Lines that
// come while the answer is awaited are held (logLoad); after it, game lines
// that continue the loaded ones where they stand are echoes and are dropped
// (logEcho): for a second at most, and never past a line of the launcher's
// own, which comes when a new game starts.
const LOG_SETTLE_MS = 1000;
let logLoad = null; // {during: [[text, own], ...]}
let logEcho = null; // {loaded: [text, ...], at: index of the next echo or -1, until}

VIEWS.diagnose = {
  render() {
    const sig = JSON.stringify(S.diagnosis ?? null);
    if (sig === dxSig) return;
    dxSig = sig;
    drawDiagnosis(S.diagnosis);
  },
  async enter() {
    const load = { during: [] };
    logLoad = load;
    logEcho = null;
    let lines;
    try {
      lines = (await api('logs')) || [];
    } catch {
      lines = [];
    }
    if (logLoad !== load) return; // a later load owns the view
    logLoad = null;
    lines = lines.map(String);
    const view = $('logView');
    clearLog();
    logQ.lines = [];
    logEcho = { loaded: lines, at: -1, until: performance.now() + LOG_SETTLE_MS };
    if (lines.length) {
      logQ.empty = false;
      queueLines(lines.slice(-LOG_MAX).map((t) => [t, undefined]));
      requestAnimationFrame(() => { view.scrollTop = view.scrollHeight; });
    } else {
      showLogPlaceholder();
    }
    for (const [t, own] of load.during) appendLogLines([t], own);
  },
};

function showLogPlaceholder() {
  const p = document.createElement('p');
  p.className = 'log-empty';
  p.textContent = '启动游戏后，日志会实时显示在这里。';
  $('logView').append(p);
  logQ.empty = true;
}

export function drawDiagnosis(d) {
  const box = $('dxCard');
  box.textContent = '';
  const card = el('div', 'card dx');
  if (!d) {
    card.classList.add('ok');
    card.append(el('span', 'dx-mark', '✓'), el('h2', '', '一切正常'),
      el('p', 'dim', '最近一次游戏没有出现问题。如果游戏崩溃，这里会告诉你原因和修复办法——全部在本地分析，日志不会上传。'));
    if (offerRelaunch) {
      const again = button('btn primary', '重新启动游戏');
      again.id = 'dxRelaunch';
      again.addEventListener('click', () => {
        offerRelaunch = false;
        drawDiagnosis(null);
        play();
      });
      const row = el('div', 'btn-row');
      row.append(again);
      card.append(row);
    }
    box.append(card);
    return;
  }
  card.append(el('h2', '', d.title), el('p', '', d.detail));
  if (d.evidence) card.append(el('pre', 'evidence selectable', d.evidence));
  if (Array.isArray(d.suspects) && d.suspects.length) card.append(suspectList(d.suspects));
  const row = el('div', 'btn-row');
  const fix = String(d.fix ?? '');
  if (fix && fix !== 'log') {
    const b = el('button', 'btn primary', d.fixLabel);
    b.type = 'button';
    b.id = 'dxFix';
    b.addEventListener('click', () => {
      const inst = selectedInst();
      if (fix === 'mods') {
        if (inst) openInst(inst.id);
        return;
      }
      call('fix', { action: fix, arg: d.fixArg ?? '', instance: inst ? inst.id : '' })
        .then(() => {
          if (fix !== 'disable') return;
          offerRelaunch = true;
          // The repair cleared the diagnosis; the answer may come after the refresh that showed it.
          if (!S.diagnosis) drawDiagnosis(null);
        })
        .catch(() => {});
    });
    row.append(b);
  }
  if (d.report) {
    const b = el('button', 'btn', '查看崩溃报告');
    b.type = 'button';
    b.addEventListener('click', () => call('open', { what: 'report' }).catch(() => {}));
    row.append(b);
  }
  if (row.children.length) card.append(row);
  box.append(card);
}

// The mods the crash points at, each with its jar; the icon comes from the
// identification of the mods folder when the catalogue knows the file.
function suspectList(suspects) {
  const box = el('div', 'dx-suspects');
  const head = el('h3', '', '可能有关的模组');
  head.id = 'dxSuspectsHead';
  const list = el('ul', 'c-list');
  list.setAttribute('aria-labelledby', head.id);
  const icons = new Map();
  for (const m of suspects) {
    const li = el('li', 'c-row');
    const ph = el('span', 'ic ph');
    ph.setAttribute('aria-hidden', 'true');
    icons.set(String(m.file ?? ''), ph);
    const text = el('span', 'c-text');
    text.append(el('b', '', m.name || m.file), el('small', '', m.file));
    li.append(ph, text);
    list.append(li);
  }
  box.append(head, list);
  const inst = selectedInst();
  if (inst) {
    api('contentInfo', { instance: inst.id, kind: 'mod' }).then((info) => {
      for (const it of info?.items ?? []) {
        const ph = icons.get(String(it.file ?? ''));
        if (!ph || !it.icon || !ph.isConnected) continue;
        const img = document.createElement('img');
        img.className = 'ic';
        img.alt = '';
        img.src = imgURL(it.icon);
        ph.replaceWith(img);
      }
    }).catch(() => {});
  }
  return box;
}

// ------------------------------------------------------------------ the log
//
// Lines are kept in chunks of up to LOG_CHUNK lines: one block element per
// chunk holding plain text, with a span only around each run of styled lines.
// A flood then adds a few elements per frame instead of one per line, and each
// chunk skips style and layout while it is off screen (one content-visibility
// root per chunk, not thousands). The lines of every chunk are also kept here,
// so trimming the oldest lines rewrites at most the first chunk.

const LOG_CHUNK = 25;
const LINE_PX = 18;
let logChunks = []; // {el, lines: [[text, style], ...]}
let logCount = 0;

const ERR_RE = /ERROR|Exception|FATAL|Caused by/;
function lineStyle(text) {
  if (ERR_RE.test(text)) return 'l-err';
  if (text.includes('WARN')) return 'l-warn';
  if (text.startsWith('[Quillaven]')) return 'l-own';
  return '';
}

// Called by the shell for "log" and "logs" events; `own` marks the launcher's lines.
export function appendLogLines(lines, own) {
  if (logLoad) {
    for (const t of lines) logLoad.during.push([String(t), own]);
    return;
  }
  const q = [];
  for (const t of lines) {
    const text = String(t);
    if (own) {
      logEcho = null;
      q.push([text, 'l-own']);
    } else if (!isEcho(text)) {
      q.push([text, undefined]);
    }
  }
  queueLines(q);
}

// Whether a game line repeats the loaded log where the events stand in it.
// The first one is placed at its last place in the loaded lines; each next
// one must be the loaded line after it. Any other line ends the matching.
function isEcho(text) {
  const e = logEcho;
  if (!e) return false;
  if (e.at < 0) e.at = e.loaded.lastIndexOf(text);
  if (e.loaded[e.at] !== text || performance.now() > e.until) {
    logEcho = null;
    return false;
  }
  e.at++;
  if (e.at >= e.loaded.length) logEcho = null;
  return true;
}

function queueLines(q) {
  if (!q.length) return;
  logQ.lines.push(...q);
  // Keep the queue bounded while the page is hidden and frames do not run.
  if (logQ.lines.length > LOG_MAX * 2) logQ.lines = logQ.lines.slice(-LOG_MAX);
  if (!logQ.scheduled) {
    logQ.scheduled = true;
    requestAnimationFrame(flushLog);
  }
}

function clearLog() {
  $('logView').textContent = '';
  logChunks = [];
  logCount = 0;
}

// Appends lines to a chunk's element: consecutive lines of one style become
// one text node (plain) or one span (styled). Every line ends with a newline.
function writeLines(el, lines) {
  const frag = document.createDocumentFragment();
  let run = '';
  let style = '';
  const put = () => {
    if (!run) return;
    if (style) {
      const s = document.createElement('span');
      s.className = style;
      s.textContent = run;
      frag.append(s);
    } else {
      frag.append(run);
    }
  };
  for (const [text, st] of lines) {
    if (st !== style) {
      put();
      run = '';
      style = st;
    }
    run += text + '\n';
  }
  put();
  el.append(frag);
}

// Off-screen chunks are laid out at their line count until first shown.
function sizeChunk(c) {
  c.el.style.containIntrinsicSize = 'auto ' + c.lines.length * LINE_PX + 'px';
}

export function flushLog() {
  logQ.scheduled = false;
  const view = $('logView');
  if (logQ.empty) {
    clearLog();
    logQ.empty = false;
  }
  const stick = view.scrollHeight - view.scrollTop - view.clientHeight <= 30;
  let q = logQ.lines;
  logQ.lines = [];
  // The new lines fill the view alone: drop the old ones at once.
  if (q.length >= LOG_MAX) {
    q = q.slice(-LOG_MAX);
    clearLog();
  }
  // Styles only for the lines that are shown.
  for (const l of q) l[1] ??= lineStyle(l[0]);
  let i = 0;
  // Top up the last chunk first, then start new ones.
  const last = logChunks.at(-1);
  if (last && last.lines.length < LOG_CHUNK) {
    const part = q.slice(0, LOG_CHUNK - last.lines.length);
    writeLines(last.el, part);
    last.lines.push(...part);
    sizeChunk(last);
    i = part.length;
  }
  const frag = document.createDocumentFragment();
  for (; i < q.length; i += LOG_CHUNK) {
    const c = { el: document.createElement('div'), lines: q.slice(i, i + LOG_CHUNK) };
    c.el.className = 'log-chunk';
    writeLines(c.el, c.lines);
    sizeChunk(c);
    logChunks.push(c);
    frag.append(c.el);
  }
  view.append(frag);
  logCount += q.length;
  // Whole chunks first, then the oldest lines of the first one left.
  let drop = 0;
  while (drop < logChunks.length && logCount - logChunks[drop].lines.length >= LOG_MAX) {
    logCount -= logChunks[drop].lines.length;
    drop++;
  }
  if (drop) {
    const r = document.createRange();
    r.setStartBefore(logChunks[0].el);
    r.setEndAfter(logChunks[drop - 1].el);
    r.deleteContents();
    logChunks = logChunks.slice(drop);
  }
  if (logCount > LOG_MAX) {
    const first = logChunks[0];
    first.lines = first.lines.slice(logCount - LOG_MAX);
    logCount = LOG_MAX;
    first.el.textContent = '';
    writeLines(first.el, first.lines);
    sizeChunk(first);
  }
  if (stick) view.scrollTop = view.scrollHeight;
}

$('exportLog').addEventListener('click', () => call('exportLog', {}, '日志已导出').catch(() => {}));
