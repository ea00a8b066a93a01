// Quillaven page: the entry point. Every module has one job and is wired here;
// views register themselves with the render pass when they are imported.
//
// Conventions every module follows:
// - One RPC entry point (`api`, or `call` when a toast is enough; rpc.js).
// - One place turns pushed events into updates (events.js).
// - Views render from the one state snapshot `S` (state.js); lists go through
//   `patchList` (list.js), rows built from elements.
// - Text from the back end goes in with textContent, never as markup.
// - No inline scripts or handlers: everything is wired with addEventListener.
// - Work done when a dialog closes goes through `onDialogClose` (dialogs.js):
//   the close event is queued and may arrive after the dialog was opened again.
import { $ } from './dom.js';
import { closeDialog, hidePopovers, setupDialogs } from './dialogs.js';
import { hasWindowBridge, setupWindowControls } from './frame.js';
import { setupKeys } from './keys.js';
import { go, moveHighlight } from './nav.js';
import { setupPetals } from './petals.js';
import { pickTheme, refresh, refreshQuietly } from './render.js';
import { call } from './rpc.js';
import { hideSplash } from './splash.js';
import { curTask, setLastSpeed } from './state.js';
import { storeGet } from './storage.js';
import { toast } from './toast.js';
import { skinPreload } from './skin.js';
import { openAccountMenu } from './views_home.js';
import { togglePalette } from './palette.js';
import './views_instance.js';
import './views_account.js';
import './views_resources.js';
import './views_diagnose.js';
import './views_settings.js';
import './views_wiki.js';
import './saves.js';
import './servers.js';
import './worldmap.js';
import './cover.js';

// Clicks the whole page shares: data-goto, data-open and data-close, and a
// click anywhere else closes the popovers.
function setupClicks() {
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
  for (const b of document.querySelectorAll('#nav button[data-page]')) {
    b.addEventListener('click', () => go(b.dataset.page));
  }
  $('searchBtn').addEventListener('click', togglePalette);
  $('taskCancel').addEventListener('click', () => call('cancel').catch(() => {}));
  $('acctChip').addEventListener('click', openAccountMenu);
  for (const b of $('themeSeg').querySelectorAll('button')) {
    b.addEventListener('click', () => pickTheme(b.dataset.v));
  }
  addEventListener('resize', moveHighlight);
}

async function start() {
  setLastSpeed(storeGet('lastSpeed'));
  setupKeys();
  setupDialogs();
  setupClicks();
  setupPetals();
  if (hasWindowBridge()) setupWindowControls();
  go('home');
  try {
    await refresh();
    performance.mark('qv-state-shown');
    hideSplash();
    setTimeout(skinPreload, 1600);
  } catch (e) {
    hideSplash();
    toast('无法连接本地服务：' + e.message, true);
  }
  setInterval(() => {
    if (!document.hidden && !curTask) refreshQuietly();
  }, 15000);
}

start();
