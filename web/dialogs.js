// Dialogs and popovers.
//
// Dialogs are <dialog> elements; focus goes back where it was when one closes.
import { $ } from './dom.js';
import { raiseToasts } from './toast.js';

// A dialog's close event is queued, so it can arrive after the dialog was
// opened again (closed and reopened at once, as the palette does); by then it
// belongs to the earlier opening and must not undo the new one. Close work
// goes through here and runs only while the dialog is really closed.
export function onDialogClose(d, fn) {
  d.addEventListener('close', (e) => {
    if (!d.open) fn(e);
  });
}

const dialogFrom = new Map();
let dialogCount = 0;

export function openDialog(id) {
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
  if ($('toasts').children.length) raiseToasts();
  return d;
}

// The open dialog opened last, which is the one on top.
export function topDialog() {
  const open = [...document.querySelectorAll('dialog[open]')];
  open.sort((a, b) => (b._qvOpened || 0) - (a._qvOpened || 0));
  return open[0] || null;
}

export function closeDialog(d) {
  if (d && d.open) d.close();
}

export function hidePopovers() {
  for (const p of document.querySelectorAll('.popover')) p.hidden = true;
}

export function hideAll() {
  for (const d of document.querySelectorAll('dialog[open]')) closeDialog(d);
  hidePopovers();
}

// Opens a popover above its anchor: left edges aligned, bottom 8 px above it,
// never closer than 12 px to the window top. A second call closes it.
export function togglePopover(pop, anchor) {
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

// The wiring every dialog shares: a press on the backdrop or Escape's cancel
// closes it, as does a click on anything marked data-close inside it.
export function setupDialogs() {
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
}
