// Benchmark of the page in headless Chromium against the real launcher:
//  - first meaningful paint: navigation until the splash hides with the state
//    shown, beside a bare page that only fetches the state (the floor);
//  - one render() with 100 instances drawn as cards through patchList, beside
//    rebuilding the same cards from scratch every render (the obvious alternative);
//  - the bytes of the page's scripts + style.css as served, and the number of scripts.
// Run: node bench/page/page_bench.mjs   (after building; uses tests/page's packages)
import path from 'node:path';

import { hookContext, launchBrowser, missing, pageHooked, pageModules, startLauncher, writeInstance } from '../../tests/page/support.mjs';

const RUNS = Number(process.env.QV_BENCH_RUNS || 5);
const RENDERS = 300;

const skip = missing();
if (skip) {
  console.log('page benchmark skipped: ' + skip);
  process.exit(0);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const launcher = await startLauncher({
  prepare(data) {
    for (let i = 0; i < 100; i++) {
      writeInstance(path.join(data, '.minecraft'), `inst-${String(i).padStart(3, '0')}`,
        { name: `实例 ${i} <樱花> & "生存"`, created: 1700000000 + i * 3600, lastPlayed: i % 3 ? 1710000000 + i : 0, playTime: i * 517 });
    }
  },
});
await launcher.rpc('addOffline', { name: 'Bench_Player' });
const browser = await launchBrowser();

// A bare page on the same origin that fetches the state and writes one line:
// what any page must at least spend before it can show data.
const BARE = `<!doctype html><meta charset="utf-8"><p id="s">…</p><script>
fetch('/api/state', {method: 'POST', headers: {'X-Token': location.hash.slice(1)}, body: '{}'})
  .then((r) => r.json()).then((j) => { document.getElementById('s').textContent = (j.result.instances || []).length + ' 个实例';
  performance.mark('bare-ready'); });
</script>`;

async function firstPaint(bare) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  if (bare) await page.route('**/bare.html', (r) => r.fulfill({ contentType: 'text/html; charset=utf-8', body: BARE }));
  const mark = bare ? 'bare-ready' : 'qv-shell-ready';
  await page.goto(bare ? launcher.url.replace('/#', '/bare.html#') : launcher.url);
  await page.waitForFunction((m) => performance.getEntriesByName(m).length > 0, mark, { timeout: 20000 });
  const t = await page.evaluate((m) => ({
    ready: performance.getEntriesByName(m)[0].startTime,
    data: performance.getEntriesByName('qv-state-shown')[0]?.startTime ?? NaN,
    fcp: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
  }), mark);
  await context.close();
  return t;
}

const shell = [];
const bare = [];
for (let i = 0; i < RUNS; i++) {
  bare.push(await firstPaint(true));
  shell.push(await firstPaint(false));
}

// Render cost with 100 instances, the cards built as the library grid will be.
const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
await hookContext(context);
const page = await context.newPage();
await page.goto(launcher.url);
await page.waitForFunction(() => performance.getEntriesByName('qv-shell-ready').length > 0);
await pageHooked(page);
const renders = await page.evaluate(async (n) => {
  const meta = (i) => (i.pack ? i.pack + ' · ' : '') + ago(i.lastPlayed) + (i.playTime ? ' · 共 ' + hours(i.playTime) : '');
  // Built once, then brought up to date in place, as the library's cards are.
  const update = (b, i, sel) => {
    b.classList.toggle('sel', sel);
    const [thumb, name, small] = b.children;
    setText(thumb.lastElementChild, loaderName(i.loader) + ' ' + i.game);
    setText(name, i.name);
    setText(small, meta(i));
  };
  const card = (i, sel) => {
    const b = button('inst-card');
    const thumb = el('span', 'thumb');
    const img = el('img');
    img.alt = '';
    img.src = 'thumb' + (i.id.length % 4) + '.jpg';
    thumb.append(img, el('span', 'tag'));
    b.append(thumb, el('b'), el('small'));
    update(b, i, sel);
    return b;
  };
  const box = document.createElement('div');
  box.style.cssText = 'display:grid;grid-template-columns:repeat(4,1fr);gap:12px';
  document.getElementById('home-body').append(box);
  let mode = 'patch';
  VIEWS.home = {
    render() {
      const sel = S.config.selected;
      if (mode === 'none') return;
      if (mode === 'patch') {
        patchList(box, S.instances.map((i) => ({
          key: i.id, data: [i, i.id === sel, meta(i)], build: () => card(i, i.id === sel), update: (b) => update(b, i, i.id === sel),
        })), () => el('p', '', '空'));
      } else {
        box.replaceChildren(...S.instances.map((i) => card(i, i.id === sel)));
      }
    },
  };
  // The first render builds the cards; their entrance animation and image
  // decoding finish before the timed renders start.
  const settle = () => new Promise((r) => setTimeout(r, 800));
  // The machine is shared, so renders are timed in batches of 10 and both the
  // best batch (the cost without interference) and the median batch are kept.
  const timeRenders = async (change, count = n) => {
    render();
    await settle();
    const batches = [];
    for (let b = 0; b < count / 10; b++) {
      const t0 = performance.now();
      for (let k = 0; k < 10; k++) {
        if (change) S.instances.forEach((i) => { i.playTime += 60; });
        render();
        void box.offsetHeight; // include the layout the change causes
      }
      batches.push((performance.now() - t0) / 10);
      await new Promise((r) => setTimeout(r, 0));
    }
    batches.sort((x, y) => x - y);
    return { best: batches[0], median: batches[Math.floor(batches.length / 2)] };
  };
  const out = {};
  out.count = S.instances.length;
  mode = 'none';
  const homeView = VIEWS.home;
  delete VIEWS.home;
  out.shellOnly = await timeRenders(false);
  VIEWS.home = homeView;
  mode = 'patch';
  out.patchSame = await timeRenders(false);
  out.patchChanged = await timeRenders(true, 30);
  mode = 'rebuild';
  out.rebuildSame = await timeRenders(false, 30);
  return out;
}, RENDERS);
await context.close();

// Bytes as served.
let served = 0;
const scripts = pageModules();
for (const f of [...scripts, 'style.css']) {
  served += (await (await fetch(`http://127.0.0.1:${launcher.port}/${f}`)).arrayBuffer()).byteLength;
}

await browser.close();
await launcher.stop();

const ms = (x) => x.toFixed(2) + ' ms';
const shellReady = median(shell.map((t) => t.ready));
const bareReady = median(bare.map((t) => t.ready));
console.log(`Page benchmark (${RUNS} fresh page loads each, ${RENDERS} renders each, headless Chromium)`);
console.log(`first meaningful paint, shell (splash hidden, data shown): ${ms(shellReady)} median`);
console.log(`  of which the splash waits by design until 1050 ms after the script starts;` +
  ` the state is drawn behind it at ${ms(median(shell.map((t) => t.data)))}`);
console.log(`  first contentful paint (splash drawn): ${ms(median(shell.map((t) => t.fcp)))}`);
console.log(`bare page fetching the state (floor): ${ms(bareReady)} median; shell / bare = ${(shellReady / bareReady).toFixed(1)}x`);
const both = (r) => `${ms(r.best)} best batch, ${ms(r.median)} median batch`;
console.log(`render() of the shell alone (no view registered): ${both(renders.shellOnly)}`);
console.log(`render() with ${renders.count} instances, nothing changed (patchList): ${both(renders.patchSame)}`);
console.log(`render() with ${renders.count} instances, every card changed (patchList): ${both(renders.patchChanged)}`);
console.log(`rebuilding the same cards every render: ${both(renders.rebuildSame)}; ` +
  `patch / rebuild = ${(renders.patchSame.median / renders.rebuildSame.median).toFixed(3)} (medians)`);
console.log(`goal: under 4 ms per render with 100 instances: ${renders.patchSame.best < 4 ? 'met' : 'NOT met'} (best batch), ` +
  `${renders.patchSame.median < 4 ? 'met' : 'NOT met'} (median batch)`);
console.log(`${scripts.length} scripts + style.css as served: ${served} bytes`);
