// Toasts: short messages at the bottom right that fade by themselves.
import { $, el } from './dom.js';

// `action` ({label, run}) adds one button; such a toast stays longer, so
// there is time to reach it with the keyboard.
export function toast(msg, err, action) {
  const box = $('toasts');
  const el = document.createElement('div');
  el.className = err ? 'toast err' : 'toast';
  el.textContent = String(msg ?? '');
  if (action) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'toast-act';
    b.textContent = action.label;
    b.addEventListener('click', () => {
      b.disabled = true;
      action.run();
    }, { once: true });
    el.append(' ', b);
  }
  box.append(el);
  raiseToasts(box);
  setTimeout(() => {
    el.classList.add('out');
    setTimeout(() => {
      el.remove();
      if (!box.children.length && box.hidePopover && box.matches(':popover-open')) box.hidePopover();
    }, 400);
  }, action ? 12000 : err ? 5200 : 3000);
}

// Showing the stack again puts it above any dialog opened since, so a message
// about a dialog's action is never hidden behind that dialog's backdrop.
export function raiseToasts(box = $('toasts')) {
  if (!box.showPopover) return;
  if (box.matches(':popover-open')) box.hidePopover();
  box.showPopover();
}
