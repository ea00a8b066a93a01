// The diagnose page: the explanation of the last crash with its repair, and
// the live game log, written once per frame and capped at LOG_MAX lines.
'use strict';

const LOG_MAX = 4000;
const logQ = { lines: [], scheduled: false, empty: false };
let dxSig;

VIEWS.diagnose = {
  render() {
    const sig = JSON.stringify(S.diagnosis ?? null);
    if (sig === dxSig) return;
    dxSig = sig;
    drawDiagnosis(S.diagnosis);
  },
  async enter() {
    let lines;
    try {
      lines = (await api('logs')) || [];
    } catch {
      lines = [];
    }
    const view = $('logView');
    view.textContent = '';
    logQ.lines = [];
    if (!lines.length) {
      showLogPlaceholder();
      return;
    }
    logQ.empty = false;
    appendLogLines(lines.slice(-LOG_MAX), false);
    requestAnimationFrame(() => { view.scrollTop = view.scrollHeight; });
  },
};

function showLogPlaceholder() {
  const p = document.createElement('p');
  p.className = 'log-empty';
  p.textContent = '启动游戏后，日志会实时显示在这里。';
  $('logView').append(p);
  logQ.empty = true;
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = String(text ?? '');
  return e;
}

function drawDiagnosis(d) {
  const box = $('dxCard');
  box.textContent = '';
  const card = el('div', 'card dx');
  if (!d) {
    card.classList.add('ok');
    card.append(el('span', 'dx-mark', '✓'), el('h2', '', '一切正常'),
      el('p', 'dim', '最近一次游戏没有出现问题。如果游戏崩溃，这里会告诉你原因和修复办法——全部在本地分析，日志不会上传。'));
    box.append(card);
    return;
  }
  card.append(el('h2', '', d.title), el('p', '', d.detail));
  if (d.evidence) card.append(el('pre', 'evidence selectable', d.evidence));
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
      call('fix', { action: fix, arg: d.fixArg ?? '', instance: inst ? inst.id : '' }).catch(() => {});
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

// ------------------------------------------------------------------ the log

const ERR_RE = /ERROR|Exception|FATAL|Caused by/;
function lineStyle(text) {
  if (ERR_RE.test(text)) return 'l-err';
  if (text.includes('WARN')) return 'l-warn';
  if (text.startsWith('[Quillaven]')) return 'l-own';
  return '';
}

// Called by the shell for "log" and "logs" events; `own` marks the launcher's lines.
function appendLogLines(lines, own) {
  for (const t of lines) logQ.lines.push(own ? [String(t), 'l-own'] : [String(t), undefined]);
  // Keep the queue bounded while the page is hidden and frames do not run.
  if (logQ.lines.length > LOG_MAX * 2) logQ.lines = logQ.lines.slice(-LOG_MAX);
  if (!logQ.scheduled) {
    logQ.scheduled = true;
    requestAnimationFrame(flushLog);
  }
}

function flushLog() {
  logQ.scheduled = false;
  const view = $('logView');
  if (logQ.empty) {
    view.textContent = '';
    logQ.empty = false;
  }
  const stick = view.scrollHeight - view.scrollTop - view.clientHeight <= 30;
  let q = logQ.lines;
  logQ.lines = [];
  if (q.length >= LOG_MAX) {
    // The new lines fill the view alone: drop the old ones at once.
    q = q.slice(-LOG_MAX);
    view.textContent = '';
  }
  const frag = document.createDocumentFragment();
  for (const [text, style] of q) {
    const d = document.createElement('div');
    const cls = style ?? lineStyle(text);
    if (cls) d.className = cls;
    d.textContent = text;
    frag.append(d);
  }
  view.append(frag);
  let extra = view.childElementCount - LOG_MAX;
  if (extra > 0) {
    // One range deletion instead of thousands of removals.
    const r = document.createRange();
    r.setStartBefore(view.firstChild);
    r.setEndAfter(view.children[extra - 1]);
    r.deleteContents();
  }
  if (stick) view.scrollTop = view.scrollHeight;
}

$('exportLog').addEventListener('click', () => call('exportLog', {}, '日志已导出').catch(() => {}));
