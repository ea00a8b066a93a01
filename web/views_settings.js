// The settings page: every stored setting, the feature switches, the
// one-click optimisation card and the Java list. Changes save at once.
import { setSeg } from './controls.js';
import { $, el, setText } from './dom.js';
import { refresh, render, takeConfig } from './render.js';
import { api, call } from './rpc.js';
import { S, selectedInst, VIEWS } from './state.js';
import { toast } from './toast.js';
import { pane } from './views_wiki.js';

let javaRows = [];

export async function setCfg(patch) {
  try {
    takeConfig(await call('setConfig', patch));
  } catch {
    // the toast said why; the next render shows the stored value again
  }
  render();
}

function memMax() {
  const total = Number(S.memTotal) || 8192;
  return Math.max(2048, total - 1024);
}

VIEWS.settings = {
  render() {
    const cfg = S.config || {};
    $('featMap').checked = !cfg.hideMap;
    $('featWiki').checked = !cfg.hideWiki;
    for (const c of document.querySelectorAll('[data-cfg]')) {
      if (c === document.activeElement) continue;
      const v = cfg[c.dataset.cfg];
      if (c.type === 'checkbox') c.checked = !!v;
      else if (c.type === 'number') c.value = Number(v) ? String(v) : '';
      else c.value = v ?? '';
    }
    const threads = $('threadSlider');
    if (threads !== document.activeElement) threads.value = String(cfg.threads ?? 64);
    setText($('threadVal'), threads.value);

    const auto = !Number(cfg.memoryMB);
    $('memAuto').checked = auto;
    $('memRow').classList.toggle('dimmed', auto);
    // Dimmed text belongs to a control that is off, for readers and checkers alike.
    if ($('memRow').ariaDisabled !== String(auto)) $('memRow').ariaDisabled = String(auto);
    const slider = $('memSlider');
    slider.disabled = auto;
    slider.max = String(memMax());
    if (slider !== document.activeElement) {
      const mb = auto ? S.autoMemModded : cfg.memoryMB;
      slider.value = String(mb);
      // The slider snaps to its steps; the label tells the amount itself.
      setText($('memVal'), mb + ' MB');
    }
    setText($('memAutoHint'), '当前约 ' + S.autoMem + ' MB，有模组时 ' + S.autoMemModded + ' MB');

    const mode = cfg.javaMode || 'auto';
    setSeg($('javaMode'), mode);
    $('javaPathRow').hidden = mode !== 'manual';
    setSeg($('sourceSeg'), cfg.source || 'auto');
    const gameMode = (S.wrappers || []).includes('gamemoderun');
    setText($('gameModeHint'), gameMode ? '每次启动都用 gamemoderun 运行游戏，让系统把性能让给游戏'
      : '本机没有安装 gamemode（找不到 gamemoderun），打开后启动时不会生效');
    if (javaRows.manual !== (mode === 'manual')) drawJava(javaRows);
    perfHint();
  },
  enter() {
    loadJava(false);
    loadOptimize();
  },
};

// ------------------------------------------------------------------ Java list

export async function loadJava(rescan) {
  if (rescan) {
    $('javaList').textContent = '';
    $('javaList').append(el('p', 'dim', '正在扫描…'));
  }
  let list;
  try {
    list = (await api('javaList', { refresh: !!rescan })) || [];
  } catch {
    list = [];
  }
  drawJava(list);
}

function drawJava(list) {
  javaRows = list;
  const manual = (S.config || {}).javaMode === 'manual';
  javaRows.manual = manual;
  const box = $('javaList');
  box.textContent = '';
  if (!list.length) {
    box.append(el('p', 'dim', '没有找到 Java。不用担心，启动时会自动下载合适的版本。'));
    return;
  }
  for (const j of list) {
    const row = el('div', 'java-row');
    const text = el('span', 'c-text');
    text.append(el('b', '', 'Java ' + j.major));
    text.append(el('small', '', j.managed ? j.version + ' · 启动器下载' : j.version));
    const p = el('small', 'path', j.path);
    p.title = j.path;
    text.append(p);
    row.append(text);
    if (manual) {
      const b = el('button', 'btn small', '使用');
      b.type = 'button';
      b.addEventListener('click', () => setCfg({ javaPath: j.path }));
      row.append(b);
    }
    box.append(row);
  }
}

// ------------------------------------------------------------------ optimisation

async function loadOptimize() {
  let st;
  try {
    st = (await api('optimizeState')) || {};
  } catch {
    st = {};
  }
  $('optWin').hidden = !st.supported;
  $('optSticky').checked = st.sticky === false;
  $('optGpu').checked = !!(S.config || {}).dedicatedGpu;
  perfHint();
}

function perfHint() {
  const inst = selectedInst();
  const b = $('perfInstall');
  let hint;
  if (!inst) hint = '先选择一个实例';
  else if (!inst.loader) hint = '「' + inst.name + '」是原版实例，需要 Fabric / Forge / NeoForge 才能装模组';
  else hint = '为「' + inst.name + '」安装 Sodium、Lithium、FerriteCore、ModernFix 等，自动跳过不兼容的';
  b.disabled = !inst || !inst.loader;
  setText($('perfHint'), hint);
}

function setupSettings() {
  for (const c of document.querySelectorAll('[data-cfg]')) {
    c.addEventListener('change', () => {
      const key = c.dataset.cfg;
      let v;
      if (c.type === 'checkbox') v = c.checked;
      else if (c.type === 'number') v = parseInt(c.value, 10) || 0;
      else v = c.value;
      setCfg({ [key]: v });
    });
  }
  $('featMap').addEventListener('change', (e) => setCfg({ hideMap: !e.target.checked }));
  $('featWiki').addEventListener('change', (e) => setCfg({ hideWiki: !e.target.checked }));
  $('clearWebCache').addEventListener('click', () => {
    if (typeof window.qvPane !== 'function') {
      toast('当前环境没有网页缓存');
      return;
    }
    pane('wiki', 'clear');
    toast('网页缓存会在下次启动时清除');
  });

  const threads = $('threadSlider');
  threads.addEventListener('input', () => setText($('threadVal'), threads.value));
  threads.addEventListener('change', () => setCfg({ threads: Number(threads.value) }));
  const mem = $('memSlider');
  mem.addEventListener('input', () => setText($('memVal'), mem.value + ' MB'));
  mem.addEventListener('change', () => setCfg({ memoryMB: Number(mem.value) }));
  $('memAuto').addEventListener('change', (e) => setCfg({ memoryMB: e.target.checked ? 0 : Number(S.autoMemModded) || 0 }));
  for (const b of $('javaMode').querySelectorAll('button')) b.addEventListener('click', () => setCfg({ javaMode: b.dataset.v }));
  for (const b of $('sourceSeg').querySelectorAll('button')) b.addEventListener('click', () => setCfg({ source: b.dataset.v }));
  $('javaRescan').addEventListener('click', () => loadJava(true));

  $('optSticky').addEventListener('change', async (e) => {
    const on = e.target.checked;
    try {
      await api('setSticky', { on: !on });
      toast(on ? '已关闭粘滞键弹窗' : '已恢复粘滞键快捷键');
    } catch (err) {
      toast(err.message, true);
    }
    loadOptimize();
  });
  $('optGpu').addEventListener('change', async (e) => {
    const on = e.target.checked;
    try {
      takeConfig(await call('setGPU', { on }, on ? 'Java 将使用独立显卡' : '已恢复默认显卡'));
    } catch {
      e.target.checked = !on;
    }
    render();
  });
  $('perfInstall').addEventListener('click', () => {
    const inst = selectedInst();
    if (inst) call('perfMods', { instance: inst.id }).catch(() => {});
  });
  $('optAll').addEventListener('click', async (e) => {
    const b = e.currentTarget;
    b.disabled = true;
    const inst = selectedInst();
    try {
      const msg = await api('optimizeAll', { instance: inst ? inst.id : '' });
      toast(msg);
      await refresh().catch(() => {});
    } catch (err) {
      toast(err.message, true);
    }
    loadOptimize();
    b.disabled = false;
  });
}
setupSettings();
