// The instance dialog's "设置" tab: the values this instance sets over the
// global settings. Each group shows the value a launch would use, with
// "跟随全局设置" beside it; saving sends null for the groups that follow.
import { $, button, el, setText } from './dom.js';
import { refreshQuietly } from './render.js';
import { api } from './rpc.js';
import { findInst, S } from './state.js';
import { toast } from './toast.js';

// The record keys each group stands for.
const GROUPS = [
  { id: 'java', keys: ['javaPath', 'java'], label: 'Java' },
  { id: 'memory', keys: ['memoryMB'], label: '游戏内存' },
  { id: 'jvm', keys: ['jvmArgs'], label: '额外 JVM 参数' },
  { id: 'env', keys: ['env'], label: '环境变量' },
  { id: 'size', keys: ['width', 'height'], label: '窗口大小' },
  { id: 'wrapper', keys: ['wrapper'], label: '包装命令' },
];

let shownFor = null;

function input(id, type, label, placeholder) {
  const i = el('input', 'field');
  i.id = id;
  i.type = type;
  i.setAttribute('aria-label', label);
  if (placeholder) i.placeholder = placeholder;
  if (type === 'number') i.min = '0';
  return i;
}

function textarea(id, label, placeholder) {
  const t = el('textarea', 'field');
  t.id = id;
  t.rows = 3;
  t.spellcheck = false;
  t.setAttribute('aria-label', label);
  t.placeholder = placeholder;
  return t;
}

// The controls of each group, built once.
function controls(g) {
  switch (g.id) {
    case 'java':
      return [input('isJavaPath', 'text', 'Java 路径', '自动选择，或填 Java 的路径'),
        input('isJavaMajor', 'number', 'Java 版本', '按游戏版本的要求')];
    case 'memory':
      return [input('isMemory', 'number', '游戏内存（MB）', '自动分配')];
    case 'jvm':
      return [input('isJvmArgs', 'text', '额外 JVM 参数', '可留空')];
    case 'env':
      return [textarea('isEnv', '环境变量，每行一个「名称=值」', '每行一个，如 MESA_GL_VERSION_OVERRIDE=4.5')];
    case 'size':
      return [input('isWidth', 'number', '窗口宽度', '默认'), input('isHeight', 'number', '窗口高度', '默认')];
    default:
      return [textarea('isWrapper', '包装命令，每行一项', '每行一项，如\nmangohud\n--dlsym')];
  }
}

function build(box) {
  box.textContent = '';
  for (const g of GROUPS) {
    const row = el('div', 'set-row');
    row.dataset.group = g.id;
    row.setAttribute('role', 'group');
    row.setAttribute('aria-label', g.label);
    const name = el('span', 'set-name', g.label);
    const ctl = el('div', 'set-ctl');
    ctl.append(...controls(g));
    const follow = el('label', 'set-follow');
    const check = el('input', 'switch');
    check.type = 'checkbox';
    check.dataset.follow = g.id;
    follow.append(check, el('span', '', '跟随全局设置'));
    row.append(name, ctl, follow);
    if (g.id === 'wrapper') {
      const offers = el('div', 'set-offers');
      offers.id = 'isWrapperOffers';
      ctl.append(offers);
    }
    box.append(row);
  }
  const note = el('p', 'hint');
  note.id = 'isGameMode';
  const status = el('p', 'hint');
  status.id = 'isStatus';
  status.setAttribute('role', 'status');
  const save = button('btn primary', '保存设置');
  save.id = 'isSave';
  const btns = el('div', 'btn-row');
  btns.append(save);
  box.append(note, btns, status);
  save.addEventListener('click', saveSettings);
  box.addEventListener('change', (e) => {
    const f = e.target.closest('[data-follow]');
    if (f) setFollow(f.dataset.follow, f.checked);
  });
  box.addEventListener('click', (e) => {
    const offer = e.target.closest('[data-offer]');
    if (offer) addWrapper(offer.dataset.offer);
  });
}

function groupRow(id) {
  return $('instSettings').querySelector(`.set-row[data-group="${id}"]`);
}

function setFollow(id, follows) {
  const row = groupRow(id);
  row.querySelector('[data-follow]').checked = follows;
  row.classList.toggle('dimmed', follows);
  for (const c of row.querySelectorAll('.set-ctl .field')) c.disabled = follows;
}

const num = (v) => (Number(v) ? String(v) : '');

// Fills the controls with the values a launch would use.
function fill(inst) {
  const s = inst.settings || {};
  const own = new Set(s.own || []);
  $('isJavaPath').value = s.javaPath || '';
  $('isJavaMajor').value = num(s.java);
  $('isMemory').value = num(s.memoryMB);
  $('isMemory').max = String(Number(S.memTotal) || '');
  $('isJvmArgs').value = s.jvmArgs || '';
  $('isEnv').value = Object.entries(s.env || {}).map(([k, v]) => k + '=' + v).join('\n');
  $('isWidth').value = num(s.width);
  $('isHeight').value = num(s.height);
  $('isWrapper').value = (s.wrapper || []).join('\n');
  for (const g of GROUPS) setFollow(g.id, !g.keys.some((k) => own.has(k)));

  const offers = $('isWrapperOffers');
  offers.textContent = '';
  for (const name of S.wrappers || []) {
    const b = button('btn small', '添加 ' + name);
    b.dataset.offer = name;
    offers.append(b);
  }
  const installed = (S.wrappers || []).includes('gamemoderun');
  let note = '';
  if ((S.config || {}).gameMode) {
    note = installed ? '游戏模式已打开：启动时会在最前面加上 gamemoderun。'
      : '游戏模式已打开，但本机没有安装 gamemode（找不到 gamemoderun），启动时不会生效。';
  }
  setText($('isGameMode'), note);
}

function addWrapper(name) {
  setFollow('wrapper', false);
  const lines = $('isWrapper').value.split('\n').map((l) => l.trim()).filter(Boolean);
  if (!lines.includes(name)) lines.unshift(name);
  $('isWrapper').value = lines.join('\n');
}

const follows = (id) => groupRow(id).querySelector('[data-follow]').checked;
const int = (id) => parseInt($(id).value, 10) || 0;

// The change to send, or a message when a value cannot be read.
function change() {
  const out = {};
  for (const g of GROUPS) {
    if (follows(g.id)) for (const k of g.keys) out[k] = null;
  }
  if (!follows('java')) {
    out.javaPath = $('isJavaPath').value.trim();
    out.java = int('isJavaMajor');
  }
  if (!follows('memory')) out.memoryMB = int('isMemory');
  if (!follows('jvm')) out.jvmArgs = $('isJvmArgs').value;
  if (!follows('env')) {
    const env = {};
    for (const line of $('isEnv').value.split('\n')) {
      if (!line.trim()) continue;
      const at = line.indexOf('=');
      if (at < 0) return { error: '环境变量每行写成「名称=值」：' + line.trim() };
      env[line.slice(0, at).trim()] = line.slice(at + 1);
    }
    out.env = env;
  }
  if (!follows('size')) {
    out.width = int('isWidth');
    out.height = int('isHeight');
  }
  if (!follows('wrapper')) out.wrapper = $('isWrapper').value.split('\n').map((l) => l.trim()).filter(Boolean);
  return { out };
}

async function saveSettings() {
  const inst = shownFor;
  if (!inst) return;
  const { out, error } = change();
  if (error) {
    setText($('isStatus'), error);
    return;
  }
  setText($('isStatus'), '');
  try {
    const settings = await api('setInstanceSettings', { instance: inst.id, ...out });
    if (shownFor !== inst) return;
    shownFor = { ...inst, settings };
    // Until the next snapshot arrives, a return to this tab shows what was saved.
    const live = findInst(inst.id);
    if (live) live.settings = settings;
    fill(shownFor);
    toast('设置已保存');
    refreshQuietly();
  } catch (e) {
    // Nothing was changed; the controls keep what was typed so it can be corrected.
    if (shownFor === inst) setText($('isStatus'), e.message);
  }
}

// Shows the tab for an instance, or hides it (inst null).
export function showInstanceSettings(inst) {
  const box = $('instSettings');
  box.hidden = !inst;
  $('tabList').hidden = !!inst;
  $('tabTools').hidden = !!inst;
  if (!inst) {
    shownFor = null;
    return;
  }
  if (!box.firstChild) build(box);
  // The dialog keeps the instance it opened with; the snapshot has the newest values.
  shownFor = findInst(inst.id) || inst;
  setText($('isStatus'), '');
  fill(shownFor);
}
