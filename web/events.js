// The event stream: the one place pushed events enter the page.
import { fmtBytes, hours } from './format.js';
import { go } from './nav.js';
import { refreshQuietly } from './render.js';
import { eventsURL } from './rpc.js';
import { curStage, launching, launchOver, setCurStage, setCurTask, setLastSpeed, setLaunchOver } from './state.js';
import { storeSet } from './storage.js';
import { endLaunch, hideTaskbar, setTaskbar, showStrip, showTaskbar } from './taskbar.js';
import { toast } from './toast.js';
import { hideMsCode } from './views_account.js';
import { appendLogLines } from './views_diagnose.js';
import { exported, forgetBackup, rememberBackup, undoUpdate } from './instance_extras.js';
import { loadPlayHistory } from './play_history.js';
import { contentUpdated } from './views_instance.js';

const EVENTS = {
  task(d) {
    d = d || {};
    if (d.state === 'start') {
      setCurTask(d.label || '', '');
      // A launch's task starts before its game can say anything.
      if (String(d.label || '').startsWith('启动')) setLaunchOver(false);
      else showTaskbar(d.label || '');
      return;
    }
    hideTaskbar();
    setCurTask(null, curStage);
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
    setCurStage(String(text ?? ''));
    if (launching) showStrip(curStage, null, undefined);
    else setTaskbar(curStage, undefined, undefined);
  },
  progress(p) {
    p = p || {};
    const done = Number(p.done) || 0;
    const total = Number(p.total) || 0;
    const frac = total ? done / total : 0;
    const info = done + '/' + total + ' · ' + (Number(p.speed) ? fmtBytes(p.speed) + '/s' : fmtBytes(p.bytes));
    if (launching) showStrip(p.stage ?? curStage, frac, info);
    else setTaskbar(p.stage ?? curStage, frac, info);
  },
  started(d) {
    if (!launchOver) showStrip('正在打开游戏窗口', null, 'Java 已启动');
    appendLogLines(['[Quillaven] 已启动 · ' + ((Number(d && d.ms) || 0) / 1000).toFixed(2) + ' s'], true);
    refreshQuietly();
  },
  ready(d) {
    const ms = Number(d && d.ms) || 0;
    setLastSpeed(ms);
    storeSet('lastSpeed', ms);
    setLaunchOver(true);
    endLaunch();
    toast('游戏已启动，用时 ' + (ms / 1000).toFixed(1) + ' 秒');
    refreshQuietly();
  },
  log(line) {
    appendLogLines([String(line ?? '')], false);
  },
  logs(lines) {
    if (Array.isArray(lines)) appendLogLines(lines.map(String), false);
  },
  updated(d) {
    d = d || {};
    rememberBackup(d);
    const undo = d.backup ? { label: '撤销更新', run: () => undoUpdate(d.instance, d.backup) } : undefined;
    toast('已更新 ' + (Number(d.n) || 0) + ' 项', false, undo);
    contentUpdated(d.instance, d.kind);
    refreshQuietly();
  },
  restored(d) {
    d = d || {};
    forgetBackup(d);
    toast('已撤销更新，模组和配置已恢复');
    for (const kind of ['mod', 'resourcepack', 'shader']) contentUpdated(d.instance, kind);
    refreshQuietly();
  },
  exported(d) {
    exported(d);
  },
  exit(d) {
    d = d || {};
    loadPlayHistory();
    setLaunchOver(true);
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
    hideMsCode();
    if (d.error) toast(d.error, true);
    else toast('已登录 ' + String(d.ok ?? ''));
    refreshQuietly();
  },
};

// Unknown types are ignored.
export function dispatch(type, data) {
  if (typeof type === 'string' && Object.hasOwn(EVENTS, type)) EVENTS[type](data);
}

export let eventSource = null;
export let connected = false;

// On any error the stream is closed and opened again 1.5 s later, without limit.
export function connect() {
  connected = true;
  const es = new EventSource(eventsURL());
  eventSource = es;
  es.addEventListener('message', (e) => {
    let m;
    try {
      m = JSON.parse(e.data);
    } catch {
      return;
    }
    if (m && typeof m === 'object') dispatch(m.type, m.data);
  });
  es.addEventListener('error', () => {
    es.close();
    if (eventSource !== es) return;
    eventSource = null;
    setTimeout(connect, 1500);
  });
}
