// The refresh cycle and the render pass: every view is drawn from the one
// state snapshot `S`.
import { setSeg } from './controls.js';
import { $, ROOT, setText } from './dom.js';
import { connect, connected } from './events.js';
import { go, moveHighlight, navEntry, pageVisible } from './nav.js';
import { api, call } from './rpc.js';
import { paintAvatars, skinPreload } from './skin.js';
import { curPage, S, selectedAccount, setSnapshot, VIEWS } from './state.js';

// Snapshots are asked for from many events at once and the service answers
// them in parallel, so an older answer can arrive after a newer one; it is
// dropped rather than put back on the screen (a game shown running after its
// exit, say).
let refreshAsked = 0;
let refreshShown = 0;
let refreshesOut = 0;

// Whether a snapshot asked for is still on its way.
export const refreshing = () => refreshesOut > 0;

export async function refresh() {
  const n = ++refreshAsked;
  refreshesOut++;
  let state;
  try {
    state = await api('state');
  } finally {
    refreshesOut--;
  }
  if (n < refreshShown) return;
  refreshShown = n;
  setSnapshot(state);
  render();
  // A state that loads late (the service came up after the page) still gets its events.
  if (!connected) connect();
}
export const refreshQuietly = () => refresh().catch(() => {});

// An answer that carries part of the snapshot (the settings after a change)
// is newer than every snapshot asked for before it: those are dropped, and a
// fresh one is asked for.
export function snapshotPatched() {
  refreshShown = ++refreshAsked;
  refreshQuietly();
}

// The whole settings that a change answered with.
export function takeConfig(cfg) {
  if (!cfg || typeof cfg !== 'object') return;
  S.config = cfg;
  snapshotPatched();
}

export function curTheme() {
  const t = S && S.config ? S.config.theme : '';
  return t === 'white' || t === 'black' ? t : 'sakura';
}

export async function pickTheme(theme) {
  ROOT.dataset.theme = theme;
  setSeg($('themeSeg'), theme);
  try {
    await call('setConfig', { theme });
    if (S && S.config) S.config.theme = theme;
  } catch {
    // call showed the message; the next render puts the saved theme back
  }
  snapshotPatched();
}

export function render() {
  if (!S) return;
  const cfg = S.config || {};
  const theme = curTheme();
  if (ROOT.dataset.theme !== theme) ROOT.dataset.theme = theme;
  setSeg($('themeSeg'), theme);

  renderAccountChip();
  // Writing an attribute, even to the same value, makes the browser restyle:
  // a render that changes nothing writes nothing.
  const dot = $('dxDot');
  if (dot.hidden !== !S.diagnosis) dot.hidden = !S.diagnosis;
  const wikiOff = !!cfg.hideWiki;
  const wiki = navEntry('wiki');
  if (wiki.hidden !== wikiOff) wiki.hidden = wikiOff;
  if (wikiOff && curPage === 'wiki') go('home');
  setText($('aboutVersion'), '版本 ' + (S.version ?? ''));

  for (const [page, v] of Object.entries(VIEWS)) {
    if (v.render && pageVisible(page)) v.render();
  }
  moveHighlight();
}

let lastAccount;
function renderAccountChip() {
  const a = selectedAccount();
  setText($('acctName'), a ? a.name : '添加账户');
  setText($('acctType'), a ? (a.type === 'msa' ? '微软账户' : '离线账户') : '点击登录');
  const id = a ? a.id : '';
  if (id !== lastAccount) {
    const first = lastAccount === undefined;
    lastAccount = id;
    // Until the skin is drawn, the avatar is the name's first letter.
    setText($('acctAvatar'), a ? Array.from(a.name || '?')[0] : '+');
    paintAvatars();
    if (!first) {
      if (curPage === 'skin') VIEWS.skin?.enter?.();
      else skinPreload();
    }
  }
}
