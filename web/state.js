// Page-wide state: the last snapshot of the service and what the page is
// doing with it. Only the setters below change it, so every reader sees the
// same values.

// The last state snapshot, null until the first one arrives.
export let S = null;
export const setSnapshot = (s) => { S = s; };

// The page on screen.
export let curPage = 'home';
export const setCurPage = (p) => { curPage = p; };

// The label of the running background task (null when none) and its last stage text.
export let curTask = null;
export let curStage = '';
export const setCurTask = (label, stage = '') => { curTask = label; curStage = stage; };
export const setCurStage = (stage) => { curStage = stage; };

// Whether the home page's launch strip shows.
export let launching = false;
export const setLaunching = (on) => { launching = on; };

// The launch being followed is over: the game said it is ready, or it has
// already ended. "started", "ready" and "exit" are sent from different threads
// of the service, so "started" may come after either (a game that exits at
// once): it must not bring back a launch strip that is already over.
export let launchOver = false;
export const setLaunchOver = (over) => { launchOver = over; };

// How long the last launch took, in milliseconds.
export let lastSpeed = null;
export const setLastSpeed = (ms) => { lastSpeed = ms; };

// Views register here: VIEWS[page] = {render(), enter()}. `render` runs in every
// render pass while the page is on screen or leaving; `enter` runs when the
// page is opened.
export const VIEWS = {};

export function instances() {
  return S && Array.isArray(S.instances) ? S.instances : [];
}
export function selectedInst() {
  const id = S && S.config ? S.config.selected : '';
  return instances().find((i) => i.id === id) || null;
}
export const findInst = (id) => instances().find((i) => i.id === id) || null;

export function selectedAccount() {
  if (!S || !Array.isArray(S.accounts)) return null;
  return S.accounts.find((a) => a.id === (S.config || {}).account) || null;
}
