// Navigation between the pages and the side bar's sliding highlight.
import { $ } from './dom.js';
import { skinViewerActive } from './skin.js';
import { curPage, S, setCurPage, VIEWS } from './state.js';
import { layWikiPane } from './views_wiki.js';

const PAGES = ['home', 'skin', 'instances', 'resources', 'wiki', 'diagnose', 'settings'];
export const navEntry = (page) => document.querySelector('#nav button[data-page="' + page + '"]');
export const pageVisible = (page) => {
  const s = $('page-' + page);
  return !!s && (s.classList.contains('on') || s.classList.contains('leaving'));
};

// How long a page being left keeps showing while it fades out.
const LEAVE_MS = 420;

// Real 3-D transforms (the role page's figure) need the engine's layer
// compositing, which the desktop window keeps off where it paints on the CPU
// unless the page asks for it (qvCompositing): its layers cost more memory
// than all the rest of the page. The role page asks while it shows, and lets
// go once its fade-out has ended.
let depthAsked = false;
let depthRelease = 0;
function askDepth(on) {
  if (typeof window.qvCompositing !== 'function') return;
  clearTimeout(depthRelease);
  if (on === depthAsked) return;
  const send = () => {
    depthAsked = on;
    window.qvCompositing(on);
  };
  if (on) send();
  else depthRelease = setTimeout(send, LEAVE_MS);
}

export function go(page) {
  const sec = $('page-' + page);
  if (!sec) return;
  if (page !== curPage) {
    const left = $('page-' + curPage);
    if (left) {
      left.classList.add('leaving');
      setTimeout(() => left.classList.remove('leaving'), LEAVE_MS);
    }
  }
  setCurPage(page);
  requestAnimationFrame(moveHighlight);
  askDepth(page === 'skin');
  skinViewerActive(page === 'skin');
  for (const b of document.querySelectorAll('#nav button[data-page]')) {
    const on = b.dataset.page === page;
    b.classList.toggle('on', on);
    if (on) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
  for (const s of document.querySelectorAll('.page')) {
    const on = s === sec;
    s.classList.toggle('on', on);
    if (on) s.classList.remove('leaving');
  }
  const v = VIEWS[page];
  if (v) {
    if (S && v.render) v.render();
    if (v.enter) v.enter();
  }
  layWikiPane();
  setTimeout(layWikiPane, 450);
}

export function moveHighlight() {
  const b = navEntry(curPage);
  const hl = $('navHl');
  if (!b || b.hidden) {
    hl.style.height = '0px';
    return;
  }
  const transform = 'translateY(' + b.offsetTop + 'px)';
  const height = b.offsetHeight + 'px';
  if (hl.style.transform !== transform) hl.style.transform = transform;
  if (hl.style.height !== height) hl.style.height = height;
  // The first placement is immediate; only later moves slide.
  if (!hl.classList.contains('placed')) {
    void hl.offsetHeight;
    hl.classList.add('placed');
  }
}

// The n-th visible page in navigation order (the wiki drops out while it is off).
export function nthPage(n) {
  const shown = PAGES.filter((p) => {
    const b = navEntry(p);
    return b && !b.hidden;
  });
  return shown[n - 1];
}
