// The wiki page: steers the desktop window's native side pane over a box of
// the page, or shows a fallback panel in a plain browser.
import { $, setText } from './dom.js';
import { go } from './nav.js';
import { call, query } from './rpc.js';
import { S, selectedInst, VIEWS } from './state.js';

export const WIKI = 'https://zh.minecraft.wiki/';
const WIKI_CHIPS = ['合成', '附魔', '酿造', '生物', '方块', '红石电路', '进度'];
let wikiUrl = WIKI;
let paneLast = '';
let wikiQueued = false;

const havePanes = () => typeof window.qvPane === 'function';

export function pane(name, op, x = 0, y = 0, w = 0, h = 0, arg = '') {
  try {
    Promise.resolve(window.qvPane(name, op, x, y, w, h, arg)).catch(() => {});
  } catch {
    // a pane that cannot be reached simply stays as it is
  }
}

// Called by the window with what the pane shows now. The window host calls
// it by its global name, so it is the one name this page puts on `window`.
function onPaneLoc(name, url, title) {
  if (name !== 'wiki') return;
  wikiUrl = String(url ?? WIKI);
  setText($('wikiTitle'), String(title ?? '').replace(/ - Minecraft Wiki.*$/s, ''));
}
window.onPaneLoc = onPaneLoc;

VIEWS.wiki = {
  render() {
    const inst = selectedInst();
    const v = inst && /^\d/.test(inst.game) ? inst.game : '';
    const want = (v ? ['Java版' + v] : []).concat(WIKI_CHIPS);
    const box = $('wikiChips');
    if (box.dataset.v === want.join('|')) return;
    box.dataset.v = want.join('|');
    box.textContent = '';
    for (const title of want) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'chip-btn';
      b.dataset.title = title;
      b.textContent = title.startsWith('Java版') ? title + ' 更新内容' : title;
      box.append(b);
    }
  },
  enter() {
    $('wikiFallback').hidden = havePanes();
  },
};

export function layWikiPane() {
  if (wikiQueued) return;
  wikiQueued = true;
  requestAnimationFrame(syncWiki);
}

function syncWiki() {
  wikiQueued = false;
  if (!havePanes()) return;
  const on = $('page-wiki').classList.contains('on') && !(S && S.config && S.config.hideWiki);
  const covered = !!document.querySelector('dialog[open], .popover:not([hidden])') || !!$('splash');
  if (!on || covered) {
    if (paneLast !== 'hide') {
      paneLast = 'hide';
      pane('wiki', 'hide');
    }
    return;
  }
  const r = $('wikiHost').getBoundingClientRect();
  const dpr = window.devicePixelRatio || 1;
  const rect = [r.left, r.top, r.width, r.height].map((n) => Math.round(n * dpr));
  const key = rect.join(',');
  if (key === paneLast) return;
  paneLast = key;
  pane('wiki', 'show', ...rect);
}

function wikiGo(url) {
  if (havePanes() && !(S && S.config && S.config.hideWiki)) {
    go('wiki');
    pane('wiki', 'nav', 0, 0, 0, 0, url);
  } else {
    call('open', { what: 'url', id: url }).catch(() => {});
  }
}

// The command palette's wiki item lands here.
export function wikiSearch(query) {
  const q = String(query ?? '').trim();
  if (q) wikiGo(WIKI + '?search=' + encodeURIComponent(q));
}

function setupWiki() {
  $('wikiFallback').hidden = havePanes();
  for (const b of document.querySelectorAll('[data-wk]')) {
    b.addEventListener('click', () => {
      if (!havePanes()) return;
      if (b.dataset.wk === 'home') pane('wiki', 'nav', 0, 0, 0, 0, WIKI);
      else pane('wiki', b.dataset.wk);
    });
  }
  for (const b of document.querySelectorAll('.wiki-ext')) {
    b.addEventListener('click', () => call('open', { what: 'url', id: havePanes() ? wikiUrl : WIKI }).catch(() => {}));
  }
  $('wikiQuery').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') wikiSearch(e.target.value);
  });
  $('wikiChips').addEventListener('click', (e) => {
    const b = e.target.closest('[data-title]');
    if (b) wikiGo(WIKI + 'w/' + encodeURIComponent(b.dataset.title));
  });
  if (!havePanes()) return;
  // Only dialogs, popovers and the wiki page are watched, not the whole page.
  const watch = new MutationObserver(layWikiPane);
  for (const n of document.querySelectorAll('dialog, .popover, #page-wiki')) {
    watch.observe(n, { attributes: true, attributeFilter: ['open', 'hidden', 'class'] });
  }
  watch.observe(document.body, { childList: true });
  new ResizeObserver(layWikiPane).observe($('wikiHost'));
  addEventListener('resize', layWikiPane);
}
setupWiki();
