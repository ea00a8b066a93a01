// The splash on top while the page starts.
import { $, REDUCED } from './dom.js';

const T0 = performance.now();
let splashHiding = false;

export function hideSplash() {
  if (splashHiding) return;
  splashHiding = true;
  const splash = $('splash');
  if (!splash) return;
  if (REDUCED.matches) {
    splash.remove();
    performance.mark('qv-shell-ready');
    return;
  }
  // The sweep line needs its 0.9 s; never cut it short.
  const wait = Math.max(0, 1050 - (performance.now() - T0));
  setTimeout(() => {
    splash.classList.add('done');
    document.body.classList.add('entering');
    performance.mark('qv-shell-ready');
    setTimeout(() => {
      splash.remove();
      document.body.classList.remove('entering');
    }, 1500);
  }, wait);
}
