// The keyboard and the browser's own behaviour. The page is an application:
// a stray reload key must not restart it in the middle of a download, and
// browser shortcuts that would leave it are blocked.
import { closeDialog, hideAll, hidePopovers, topDialog } from './dialogs.js';
import { $ } from './dom.js';
import { go, nthPage } from './nav.js';
import { togglePalette } from './palette.js';
import { importPack } from './rpc.js';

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
// The cover dialog's drop zone carries the class "cover-drop"; files dropped there are its own.
const overCoverDrop = (e) => !!(e.target && e.target.closest && e.target.closest('.cover-drop'));

export function setupKeys() {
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
}
