// Benchmark of the views in headless Chromium against the real launcher, with
// 100 instances and 300 mods in a tab:
//  - script time of a view switch to the library (first build and again),
//    of drawing the mods tab, and of one render pass on the library;
//  - a log flood of 10,000 lines per second into the diagnose page for 3 s:
//    frames drawn against the 60 the display offers each second, the longest
//    frame gap, and main-thread busy time from Chromium's own counters;
//    beside the same flood written one line at a time (the naive way).
// Run: node bench/page/library_bench.mjs   (after building; uses tests/page's packages)
import path from 'node:path';

import { launchBrowser, missing, openPage, serveWebSource, shellReady, startLauncher, writeInstance } from '../../tests/page/support.mjs';

const skip = missing();
if (skip) {
  console.log('views benchmark skipped: ' + skip);
  process.exit(0);
}
const RUNS = Number(process.env.QV_BENCH_RUNS || 7);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const launcher = await startLauncher({
  prepare(data) {
    for (let i = 0; i < 100; i++) {
      writeInstance(path.join(data, '.minecraft'), `inst-${String(i).padStart(3, '0')}`,
        { name: `实例 ${i}`, created: 1700000000 + i * 3600, playTime: i * 517 });
    }
  },
});
// The white theme: no blurred glass or falling petals, whose cost in software
// compositing (headless, no GPU) would swamp what is measured here.
await launcher.rpc('setConfig', { theme: process.env.QV_BENCH_THEME || 'white' });
const browser = await launchBrowser();
const MODS = Array.from({ length: 300 }, (_, i) => ({
  name: 'mod' + i, file: `mod-${i}.jar`, enabled: i % 7 !== 0, size: 100000 + i * 997,
  title: `模组 ${String(i).padStart(3, '0')}`, version: `1.${i}.0`,
}));
const { page } = await openPage(browser, launcher.url, {
  async routes(p) {
    await p.route(/\/api\/(content|contentInfo)$/, (r) => r.fulfill({ contentType: 'application/json',
      body: JSON.stringify({ result: r.request().url().endsWith('contentInfo') ? { items: MODS, offline: false } : MODS }) }));
    // QV_BENCH_WEB_SRC=1 tries the page from the source tree without a rebuild.
    if (process.env.QV_BENCH_WEB_SRC) await serveWebSource(p);
  },
});
await shellReady(page);
// The first visit on a fresh page: the home page has the cards built in idle time.
await page.waitForFunction(() => !!document.getElementById('libCards').dataset.list, null, { timeout: 10000 });
const fresh = await page.evaluate(() => {
  const t = performance.now();
  go('instances');
  return performance.now() - t;
});

// Script time of one call, best of runs, in ms.
const timings = await page.evaluate(async ([runs, MODS]) => {
  const frame = () => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0)));
  const out = { libFirst: [], libAgain: [], libRender: [], modsTab: [] };
  for (let i = 0; i < runs; i++) {
    go('home');
    await frame();
    const box = document.getElementById('libCards');
    box.textContent = '';
    delete box.dataset.list;
    let t = performance.now();
    go('instances');
    out.libFirst.push(performance.now() - t);
    await frame();
    go('home');
    await frame();
    t = performance.now();
    go('instances');
    out.libAgain.push(performance.now() - t);
    await frame();
    t = performance.now();
    render();
    out.libRender.push(performance.now() - t);
    const list = document.getElementById('tabList');
    list.textContent = '';
    delete list.dataset.list;
    t = performance.now();
    drawTab('mod', MODS);
    out.modsTab.push(performance.now() - t);
    await frame();
  }
  return out;
}, [RUNS, MODS]);

// The flood: a timer every 10 ms sends the lines owed at 10,000 lines per second.
async function flood(naive) {
  await page.evaluate(() => { go('diagnose'); });
  await page.waitForTimeout(500);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  // Main-thread time by kind, from Chromium's own counters (seconds).
  const KINDS = ['TaskDuration', 'ScriptDuration', 'RecalcStyleDuration', 'LayoutDuration'];
  const metrics = async () => {
    const all = (await cdp.send('Performance.getMetrics')).metrics;
    return Object.fromEntries(KINDS.map((k) => [k, all.find((m) => m.name === k).value]));
  };
  const before = await metrics();
  const r = await page.evaluate(async (naiveMode) => {
    const view = document.getElementById('logView');
    view.textContent = '';
    // Script time of each flush of the page's log view.
    const flushes = [];
    if (!window.__realFlush) window.__realFlush = flushLog;
    window.flushLog = () => {
      const t0 = performance.now();
      window.__realFlush();
      flushes.push(performance.now() - t0);
    };
    const frames = [];
    let on = true;
    const tick = (t) => { frames.push(t); if (on) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    let n = 0;
    const start = performance.now();
    const line = (i) => `[12:00:00] [Render thread/INFO]: 第 ${i} 行 Loading resource pack minecraft:textures/block/stone.png`;
    await new Promise((done) => {
      const timer = setInterval(() => {
        // Lines owed at 10,000 per second, however late the timer fires; the
        // naive writer gets at most 200 at once so that, falling behind, it
        // still ends in bounded time (its 3 s then carry fewer lines).
        const due = Math.min(30000, Math.floor((performance.now() - start) * 10)) - n;
        const batch = Array.from({ length: Math.max(0, naiveMode ? Math.min(200, due) : due) }, () => line(n++));
        if (naiveMode) {
          // One element per line, appended and trimmed at once.
          for (const text of batch) {
            const d = document.createElement('div');
            d.textContent = text;
            view.append(d);
            if (view.childElementCount > 4000) view.firstChild.remove();
            view.scrollTop = view.scrollHeight;
          }
        } else {
          dispatch('logs', batch);
        }
        if (performance.now() - start >= 3000) {
          clearInterval(timer);
          done();
        }
      }, 10);
    });
    await new Promise((ok) => setTimeout(ok, 100));
    on = false;
    const elapsed = (frames.at(-1) - frames[0]) / 1000;
    let gap = 0;
    for (let i = 1; i < frames.length; i++) gap = Math.max(gap, frames[i] - frames[i - 1]);
    const flushMs = flushes.length ? flushes.reduce((a, b) => a + b, 0) / flushes.length : 0;
    return { flushes: flushes.length, flushMs, lines: n, fps: (frames.length - 1) / elapsed, dropped: Math.max(0, Math.round(elapsed * 60) - (frames.length - 1)),
      gap, seconds: elapsed,
      // The page's view ends every line with a newline; the naive one has an element per line.
      kept: naiveMode ? view.childElementCount : (view.textContent.match(/\n/g) || []).length };
  }, naive);
  const after = await metrics();
  const ms = (k) => (after[k] - before[k]) * 1000;
  r.busyMs = ms('TaskDuration');
  r.split = `script ${Math.round(ms('ScriptDuration'))} ms, style ${Math.round(ms('RecalcStyleDuration'))} ms, layout ${Math.round(ms('LayoutDuration'))} ms`;
  await cdp.detach();
  return r;
}
// QV_BENCH_TRACE=file.json records Chromium's timeline of the page's flood
// (load it into the browser's performance panel, or sum it with trace_sum.mjs).
if (process.env.QV_BENCH_TRACE) await browser.startTracing(page, { path: process.env.QV_BENCH_TRACE, screenshots: false });
const batched = await flood(false);
if (process.env.QV_BENCH_TRACE) await browser.stopTracing();
const naive = await flood(true);

const f = (x) => x.toFixed(2);
console.log(`view switch to the library, first visit (cards built in idle time): ${f(fresh)} ms`);
console.log(`view switch to the library, 100 cards, first build: best ${f(Math.min(...timings.libFirst))} ms, median ${f(median(timings.libFirst))} ms`);
console.log(`view switch to the library, already built:          best ${f(Math.min(...timings.libAgain))} ms, median ${f(median(timings.libAgain))} ms`);
console.log(`render() on the library, nothing changed:          best ${f(Math.min(...timings.libRender))} ms, median ${f(median(timings.libRender))} ms`);
console.log(`mods tab, 300 rows, first draw:                     best ${f(Math.min(...timings.modsTab))} ms, median ${f(median(timings.modsTab))} ms`);
for (const [name, r] of [['batched per frame (the page)', batched], ['one line at a time (naive)', naive]]) {
  console.log(`log flood, ${name}: ${r.lines} lines in ${f(r.seconds)} s, ${f(r.fps)} frames/s, ${r.dropped} frames dropped, ` +
    `longest frame gap ${f(r.gap)} ms, main thread busy ${Math.round(r.busyMs)} ms (${r.split}), ${r.kept} lines kept` +
    (r.flushes ? `, ${r.flushes} flushes of ${f(r.flushMs)} ms script time each` : ''));
}
const perK = (r) => (r.busyMs / r.lines) * 1000;
console.log(`flood main-thread time per 1000 lines: page ${f(perK(batched))} ms, naive ${f(perK(naive))} ms, ratio naive / page ${f(perK(naive) / perK(batched))}x`);

await browser.close();
await launcher.stop();
