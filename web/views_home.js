// Home page (hero, launch strip, play button, recent instances, tiles), the
// instance and account menus, and the instance library.
import { hidePopovers, togglePopover } from './dialogs.js';
import { $, button, el, REDUCED, setText } from './dom.js';
import { loaderName } from './format.js';
import { go } from './nav.js';
import { refreshQuietly } from './render.js';
import { api, call, importPack } from './rpc.js';
import { drawPlayHistory, loadPlayHistory } from './play_history.js';
import { instances, launchOver, S, selectedAccount, selectedInst, setLaunchOver, VIEWS } from './state.js';
import { showStrip } from './taskbar.js';
import { toast } from './toast.js';
import { instCards, instMeta, memoryTile, thumbFor } from './views_cards.js';
import { openInst, openNewInstance } from './views_instance.js';

const SOURCE_N = { auto: '自动', bmclapi: 'BMCLAPI', official: '官方' };
let heroSrc = '';

VIEWS.home = {
  render() {
    const inst = selectedInst();
    setText($('heroName'), inst ? inst.name : '还没有实例');
    setText($('heroMeta'), inst ? instMeta(inst) : '去实例库新建一个，或在资源中心装一个整合包');
    setHeroArt(inst ? (Number(inst.cover) || inst.icon ? thumbFor(inst) : 'hero.jpg') : 'hero.jpg');

    const play = $('playBtn');
    setText(play, S.running ? '结束游戏' : inst || instances().length ? '开始游戏' : '新建实例');
    play.classList.toggle('running', !!S.running);

    instCards($('recentCards'), instances().slice(0, 4));

    drawPlayHistory();
    const m = memoryTile(S);
    const mem = $('tileMem');
    const memText = m ? m.value + ' ' + m.small : '—';
    if (mem.textContent !== memText) {
      mem.textContent = m ? m.value : '—';
      if (m) {
        const small = document.createElement('small');
        small.textContent = ' ' + m.small;
        mem.append(small);
      }
    }
    $('memBar').hidden = !m;
    if (m) {
      const [used, game] = $('memBar').children;
      if (used.style.width !== m.used) used.style.width = m.used;
      if (game.style.left !== m.used) game.style.left = m.used;
      if (game.style.width !== m.game) game.style.width = m.game;
    }
    setText($('tileMemSub'), m ? m.sub : '无法读取内存信息');
    const src = (S.config || {}).source || 'auto';
    const name = (s) => (Object.hasOwn(SOURCE_N, s) ? SOURCE_N[s] : s);
    setText($('tileSource'), src === 'auto' && S.autoSource ? '自动 · ' + name(S.autoSource) : name(src));
    prebuildLibrary();
  },
};

// The library's cards are built once in idle time while the player is on the
// home page, so the first visit to the library only patches what changed
// instead of parsing every card while the page switches.
let libraryQueued = false;
function prebuildLibrary() {
  if (libraryQueued || $('libCards').dataset.list) return;
  libraryQueued = true;
  const run = () => {
    if (S && !$('libCards').dataset.list) VIEWS.instances.render();
  };
  if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: 3000 });
  else setTimeout(run, 500);
}

// A new picture fades out the old one, and fades in once it has loaded.
function setHeroArt(src) {
  if (src === heroSrc) return;
  heroSrc = src;
  const img = $('heroArt');
  img.classList.add('fade');
  setTimeout(() => {
    if (heroSrc !== src) return;
    img.onload = () => img.classList.remove('fade');
    img.onerror = () => {
      if (img.src.endsWith('hero.jpg')) return;
      img.src = 'hero.jpg';
    };
    img.src = src;
  }, REDUCED.matches ? 0 : 200);
}

// ------------------------------------------------------------------ play button and launch strip

export async function play() {
  if (S && S.running) {
    call('kill').catch(() => {});
    return;
  }
  if (!instances().length) {
    openNewInstance();
    return;
  }
  if (!selectedAccount()) {
    go('skin');
    toast('先添加一个账户再开始游戏', true);
    $('offName').focus();
    return;
  }
  const inst = selectedInst();
  setLaunchOver(false);
  try {
    await api('launch', { id: inst ? inst.id : '' });
    if (!launchOver) showStrip('检查文件', 0, '');
  } catch (e) {
    toast(e.message, true);
  }
}

export function drawLaunchStrip(stage, frac, info) {
  $('launchStrip').hidden = false;
  $('playBtn').hidden = true;
  if (stage !== undefined && stage !== null) setText($('stripStage'), stage);
  const bar = $('stripBar');
  const indet = frac === null || frac === undefined;
  bar.classList.toggle('indet', indet);
  const fill = $('stripFill');
  if (indet) {
    fill.style.width = '';
    bar.removeAttribute('aria-valuenow');
  } else {
    const pct = Math.round(Math.max(0, Math.min(1, frac)) * 100);
    fill.style.width = pct + '%';
    bar.setAttribute('aria-valuenow', String(pct));
  }
  if (info !== undefined) setText($('stripInfo'), info);
}

export function endLaunchStrip() {
  $('launchStrip').hidden = true;
  $('playBtn').hidden = false;
}

// ------------------------------------------------------------------ menus

function menuItem(value, label, small) {
  const b = button('', label);
  b.setAttribute('role', 'menuitem');
  b.dataset.v = value;
  if (small) b.append(' ', el('small', '', small));
  return b;
}

function openInstMenu() {
  const menu = $('instMenu');
  if (!menu.hidden) {
    menu.hidden = true;
    return;
  }
  menu.replaceChildren(...instances().map((i) => menuItem(i.id, i.name, i.game + ' ' + loaderName(i.loader))),
    el('hr'), menuItem('+new', '＋ 新建实例'));
  if (togglePopover(menu, $('instSwitch'))) menu.querySelector('button').focus();
}

export function openAccountMenu() {
  const menu = $('acctMenu');
  if (!menu.hidden) {
    menu.hidden = true;
    return;
  }
  const cur = (S && S.config) ? S.config.account : '';
  const list = S && Array.isArray(S.accounts) ? S.accounts : [];
  menu.replaceChildren(...list.map((a) => menuItem(a.id, a.name, (a.type === 'msa' ? '微软' : '离线') + (a.id === cur ? ' · 当前' : ''))),
    el('hr'), menuItem('+manage', '管理账户…'));
  if (togglePopover(menu, $('acctChip'))) menu.querySelector('button').focus();
}

// Arrow keys walk a menu's entries.
function menuKeys(e) {
  if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
  e.preventDefault();
  const items = [...e.currentTarget.querySelectorAll('button')];
  const at = items.indexOf(document.activeElement);
  const next = items[(at + (e.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length];
  if (next) next.focus();
}

// ------------------------------------------------------------------ library

function addCard() {
  const card = button('inst-card add');
  card.dataset.add = '1';
  const plus = el('span', 'plus', '＋');
  plus.setAttribute('aria-hidden', 'true');
  card.append(plus, el('b', '', '新建实例'));
  return card;
}

VIEWS.instances = {
  render() {
    instCards($('libCards'), instances(), [{ key: '+add', data: null, build: addCard }]);
  },
};

function setupHome() {
  $('playBtn').addEventListener('click', play);
  $('instSwitch').addEventListener('click', openInstMenu);
  $('libNew').addEventListener('click', () => openNewInstance());
  for (const box of [$('recentCards'), $('libCards')]) {
    box.addEventListener('click', (e) => {
      const card = e.target.closest('.inst-card');
      if (!card) return;
      if (card.dataset.add) openNewInstance();
      else openInst(card.dataset.inst);
    });
  }
  $('instMenu').addEventListener('click', async (e) => {
    const b = e.target.closest('button[data-v]');
    if (!b) return;
    hidePopovers();
    if (b.dataset.v === '+new') {
      openNewInstance();
      return;
    }
    await call('select', { id: b.dataset.v }).catch(() => {});
    refreshQuietly();
  });
  $('acctMenu').addEventListener('click', async (e) => {
    const b = e.target.closest('button[data-v]');
    if (!b) return;
    hidePopovers();
    if (b.dataset.v === '+manage') {
      go('skin');
      return;
    }
    await call('selectAccount', { id: b.dataset.v }).catch(() => {});
    refreshQuietly();
  });
  for (const m of [$('instMenu'), $('acctMenu')]) m.addEventListener('keydown', menuKeys);
  $('packPick').addEventListener('change', (e) => {
    const input = e.target;
    for (const f of input.files) importPack(f);
    // The same file may be picked again.
    input.value = '';
  });
  loadPlayHistory();
}
setupHome();
