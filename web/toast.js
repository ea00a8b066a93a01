// Toasts: short messages at the bottom right that fade by themselves.
import { $, el } from './dom.js';

export function toast(msg, err) {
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
export function raiseToasts(box = $('toasts')) {
  if (!box.showPopover) return;
  if (box.matches(':popover-open')) box.hidePopover();
  box.showPopover();
}
