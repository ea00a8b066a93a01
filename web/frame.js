// The frameless window's title bar and resize edges, inside the desktop
// window only (where the window host binds `qvWindow`).
import { ROOT } from './dom.js';

export const hasWindowBridge = () => typeof window.qvWindow === 'function';

function win(op) {
  return Promise.resolve()
    .then(() => window.qvWindow(op))
    .then((maxed) => ROOT.classList.toggle('maxed', !!maxed))
    .catch(() => {});
}

const NOT_DRAG = 'button, a, input, select, textarea, label, .inst-card, .seg, .search';

export function setupWindowControls() {
  ROOT.classList.add('frameless');
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const edge = e.target.closest('[data-rz]');
    if (edge) {
      e.preventDefault();
      win(edge.dataset.rz);
      return;
    }
    if (e.target.closest('[data-drag]') && !e.target.closest(NOT_DRAG)) {
      e.preventDefault();
      win('drag');
    }
  });
  document.addEventListener('dblclick', (e) => {
    if (e.target.closest('[data-drag]') && !e.target.closest(NOT_DRAG)) win('max');
  });
  for (const b of document.querySelectorAll('[data-win]')) {
    b.addEventListener('click', () => win(b.dataset.win));
  }
  addEventListener('resize', () => win('state'));
  win('state');
}
