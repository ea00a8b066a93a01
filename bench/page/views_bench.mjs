// Benchmark of the role page's figure and the command palette in headless
// Chromium against the real launcher:
//  - frame times while the figure rotates (spinning and dragged), from the
//    browser's own frame callbacks, beside an empty frame loop on the same page
//    (the floor the machine gives any animation);
//  - building the figure from a new skin (64 × 64 and 128 × 128), and again
//    for the other arm model of the same skin (face textures reused);
//  - one palette keystroke with 100 instances, beside the same keystroke with
//    no instances.
// Run: node bench/page/views_bench.mjs   (after building; uses tests/page's packages)
import { writeFileSync } from 'node:fs';
import path from 'node:path';

import { skinPNG } from '../../tests/page/skins.mjs';
import { launchBrowser, missing, openPage, serveWebSource, shellReady, startLauncher, writeInstance } from '../../tests/page/support.mjs';

const skip = missing();
if (skip) {
  console.log('page benchmark skipped: ' + skip);
  process.exit(0);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

const launcher = await startLauncher({
  prepare(data) {
    for (let i = 0; i < 100; i++) {
      writeInstance(path.join(data, '.minecraft'), `inst-${String(i).padStart(3, '0')}`,
        { name: `实例 ${i} 樱花生存`, loader: i % 2 ? 'fabric' : '', created: 1700000000 + i });
    }
    writeFileSync(path.join(data, 'accounts.json'), JSON.stringify({ accounts: [{ id: 'b1', name: 'Bench', type: 'offline' }] }));
    writeFileSync(path.join(data, 'config.json'), JSON.stringify({ account: 'b1', selected: 'inst-001' }));
  },
});
const browser = await launchBrowser();
const skins = { 64: skinPNG({ outer: true }), 128: skinPNG({ size: 128, outer: true }) };
// QV_BENCH_WEB_SRC=1 serves the page's scripts and styles from the source tree,
// to try a change without rebuilding the launcher.
const { page } = await openPage(browser, launcher.url, {
  routes: async (p) => {
    await p.route(/\/api\/skin\?/, (r) => r.fulfill({
      status: 200, body: skins[64], headers: { 'Content-Type': 'image/png', 'X-Skin-Model': 'classic', 'X-Skin-Source': 'custom' },
    }));
    if (process.env.QV_BENCH_WEB_SRC) await serveWebSource(p);
  },
});
await shellReady(page);

// Frame intervals over `ms` while fn(t) runs every frame.
async function frames(ms, mode) {
  return page.evaluate(async ({ ms, mode }) => {
    const gaps = [];
    await new Promise((done) => {
      let last = 0;
      const t0 = performance.now();
      const step = (t) => {
        if (last) gaps.push(t - last);
        last = t;
        if (mode === 'drag') viewer.yaw += 1.5;
        if (t - t0 < ms) requestAnimationFrame(step);
        else done();
      };
      requestAnimationFrame(step);
    });
    return gaps;
  }, { ms, mode });
}

// QV_BENCH_THEME=white|black measures without the sakura theme's frosted panels and petals.
const theme = process.env.QV_BENCH_THEME || 'sakura';
console.log('theme ' + theme);
await page.evaluate((th) => { S.config.theme = th; render(); }, theme);
await page.evaluate(() => { go('skin'); return loadSkinPage(true); });
await page.waitForTimeout(800);

// The floor: the same frame loop with the role page off (figure inactive).
await page.evaluate(() => go('home'));
await page.waitForTimeout(500);
const floor = await frames(4000, 'none');
await page.evaluate(() => { go('skin'); viewer.spin = true; viewer.setAnim('run'); });
await page.waitForTimeout(500);
const spin = await frames(4000, 'none');
await page.evaluate(() => { viewer.spin = false; viewer.dragging = true; });
const drag = await frames(4000, 'drag');
await page.evaluate(() => { viewer.dragging = false; viewer.spin = false; });
// What the cost is made of: the limbs' animations alone, and the spin alone.
const animOnly = await frames(3000, 'none');
await page.evaluate(() => { viewer.spin = true; viewer.setAnim('none'); });
const spinOnly = await frames(3000, 'none');
await page.evaluate(() => { viewer.setAnim('idle'); go('home'); });

const line = (name, gaps) => {
  const fps = 1000 / median(gaps);
  return `${name.padEnd(34)} median ${median(gaps).toFixed(2)} ms (${fps.toFixed(1)} fps), p95 ${pct(gaps, 0.95).toFixed(2)} ms, ` +
    `frames over 20 ms: ${gaps.filter((g) => g > 20).length}/${gaps.length}`;
};
console.log(line('empty frame loop (floor)', floor));
console.log(line('figure spinning, running', spin));
console.log(line('figure dragged, running', drag));
console.log(line('figure still, running limbs', animOnly));
console.log(line('figure spinning, no limb animation', spinOnly));

// Building the figure: a new skin URL each time, so nothing is reused.
for (const size of [64, 128]) {
  const r = await page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const fresh = [];
    const model = [];
    for (let i = 0; i < 25; i++) {
      const url = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
      const img = new Image();
      img.src = url;
      await img.decode();
      let t = performance.now();
      viewer.load(url, false, false, img);
      // The browser's style and layout of the new elements count as well.
      document.querySelector('.sk-fig').getBoundingClientRect();
      fresh.push(performance.now() - t);
      t = performance.now();
      viewer.load(url, false, true, img);
      document.querySelector('.sk-fig').getBoundingClientRect();
      model.push(performance.now() - t);
      await new Promise((d) => requestAnimationFrame(d));
    }
    return { fresh, model };
  }, skins[size].toString('base64'));
  console.log(`build ${size}×${size} skin`.padEnd(34) + ` median ${median(r.fresh).toFixed(2)} ms, worst ${Math.max(...r.fresh).toFixed(2)} ms; ` +
    `other arm model of the same skin: median ${median(r.model).toFixed(2)} ms`);
}

// One palette keystroke: items built, ranked and drawn.
const keystroke = await page.evaluate(() => {
  go('home');
  togglePalette();
  const input = document.getElementById('paletteInput');
  // The whole keystroke (items, ranking, list drawn and laid out), and the
  // ranking alone (items built and chosen, nothing drawn).
  const time = (whole) => {
    const out = [];
    // Consecutive keystrokes change the query, as typing does.
    for (let i = 0; i < 20; i++) {
      for (const q of ['s', 'sh', 'shi', '实', '实例', '实例 5', 'qidong', '192.168.1.10:25565']) {
        input.value = q;
        const t = performance.now();
        if (whole) {
          paletteUpdate();
          document.getElementById('paletteList').getBoundingClientRect();
        } else {
          paletteChoose(paletteItems(q), q);
        }
        out.push(performance.now() - t);
      }
    }
    return out;
  };
  const many = time(true);
  const rank = time(false);
  const all = S.instances;
  S.instances = [];
  const none = time(true);
  S.instances = all;
  return { many, rank, none, n: all.length };
});
console.log(`palette keystroke, ${keystroke.n} instances`.padEnd(34) + ` median ${median(keystroke.many).toFixed(3)} ms, p95 ${pct(keystroke.many, 0.95).toFixed(3)} ms` +
  ` (ranking alone ${median(keystroke.rank).toFixed(3)} ms); no instances: median ${median(keystroke.none).toFixed(3)} ms` +
  ` (ratio ${(median(keystroke.many) / median(keystroke.none)).toFixed(2)}×)`);

await browser.close();
await launcher.stop();
