// Benchmark of the world map dialog in headless Chromium against the real
// launcher: panning across 16 loaded 512 × 512 tiles (a 4 × 4 block of
// regions), one pan step every frame, beside the same frame loop with the map
// open and still (the floor the machine gives any animation). Frame times are
// the frame start times the browser hands to its frame callbacks, and long
// frames come from the performance timeline ("long-animation-frame" entries).
// The map's tiles are answered by the benchmark, so only the page is measured.
// Run: node bench/page/map_bench.mjs   (after building; uses tests/page's packages)
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { png } from '../../tests/page/skins.mjs';
import { SOURCE_DIR, launchBrowser, missing, openPage, shellReady, startLauncher, writeInstance } from '../../tests/page/support.mjs';

const skip = missing();
if (skip) {
  console.log('map benchmark skipped: ' + skip);
  process.exit(0);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

// Sixteen tiles with the look of terrain: patches of colour, not one flat fill.
const tiles = new Map();
for (let rx = 0; rx < 4; rx++) {
  for (let rz = 0; rz < 4; rz++) {
    tiles.set(rx + ',' + rz, png(512, 512, (x, y) => {
      const v = ((x * 7 + y * 13 + rx * 101 + rz * 57) ^ (x >> 3) * (y >> 3)) & 63;
      return [60 + v, 110 + (v >> 1), 50 + (v >> 2), 255];
    }));
  }
}
const regions = [...tiles.keys()].map((k) => k.split(',').map(Number));

const launcher = await startLauncher({
  prepare(data) {
    writeInstance(path.join(data, '.minecraft'), 'bench', { name: '地图', created: 1700000000 });
    writeFileSync(path.join(data, 'config.json'), JSON.stringify({ selected: 'bench', theme: process.env.QV_BENCH_THEME || 'sakura' }));
  },
});
const browser = await launchBrowser();
const webSrc = process.env.QV_BENCH_WEB_SRC ? path.join(SOURCE_DIR, 'web') : '';
const { page } = await openPage(browser, launcher.url, {
  routes: async (p) => {
    await p.route(/\/api\/mapInfo$/, (r) => r.fulfill({ contentType: 'application/json',
      body: JSON.stringify({ result: { dims: { overworld: regions }, player: { x: 1024, z: 1024, dim: 'overworld' }, spawn: { x: 1000, z: 1000, dim: 'overworld' }, version: '1.20.1', legacy: false } }) }));
    await p.route(/\/api\/maptile\?/, (r) => {
      const q = new URL(r.request().url()).searchParams;
      r.fulfill({ status: 200, contentType: 'image/png', body: tiles.get(q.get('rx') + ',' + q.get('rz')) });
    });
    if (webSrc) {
      await p.route(/\/[a-z_]+\.(js|css)$/, (r) => {
        const name = new URL(r.request().url()).pathname.slice(1);
        r.fulfill({ status: 200, contentType: name.endsWith('.js') ? 'text/javascript' : 'text/css', body: readFileSync(path.join(webSrc, name)) });
      });
    }
  },
});
await shellReady(page);
// Opened the way a player does: from the saves tab of the instance dialog.
await page.evaluate(() => openInst('bench'));
await page.waitForFunction(() => document.getElementById('dlg-inst').open);
await page.evaluate(() => openMap('bench', 'bench', '基准地图'));
await page.waitForFunction(() => document.querySelectorAll('#mapTiles .map-tile.done').length === 16, null, { timeout: 60000 });
// At 0.5 the 4 × 4 block (2048 blocks) is a little wider than the view, so a pan sweeps all of it.
await page.evaluate(() => { MAP.s = 0.5; centreMap(); });

// Frame intervals over `ms`; with `pan` the map moves 6 px every frame, back and forth.
async function frames(ms, pan) {
  return page.evaluate(async ({ ms, pan }) => {
    const long = [];
    const obs = typeof PerformanceObserver === 'function' && PerformanceObserver.supportedEntryTypes.includes('long-animation-frame')
      ? new PerformanceObserver((l) => { for (const e of l.getEntries()) long.push(e.duration); })
      : null;
    obs?.observe({ type: 'long-animation-frame' });
    const gaps = [];
    let dir = 1;
    let travelled = 0;
    await new Promise((done) => {
      let last = 0;
      const t0 = performance.now();
      const step = (t) => {
        if (last) gaps.push(t - last);
        last = t;
        if (pan) {
          panMap(6 * dir, 3 * dir);
          travelled += 6;
          if (travelled >= 600) { travelled = 0; dir = -dir; }
        }
        if (t - t0 < ms) requestAnimationFrame(step);
        else done();
      };
      requestAnimationFrame(step);
    });
    obs?.disconnect();
    return { gaps, long, asked: MAP.tiles.size };
  }, { ms, pan });
}

const still = await frames(4000, false);
const panned = await frames(6000, true);

const line = (name, r) => `${name}: ${(1000 / median(r.gaps)).toFixed(1)} fps median, ` +
  `interval median ${median(r.gaps).toFixed(1)} ms, p95 ${pct(r.gaps, 0.95).toFixed(1)} ms, ` +
  `frames over 20 ms: ${r.gaps.filter((g) => g > 20).length}/${r.gaps.length}, ` +
  `long animation frames: ${r.long.length}`;
console.log(line('map open, still (floor)', still));
console.log(line('panning across 16 cached tiles', panned));
console.log(`tiles held: ${panned.asked}; ratio of median intervals (pan / floor): ${(median(panned.gaps) / median(still.gaps)).toFixed(2)}`);

await browser.close();
await launcher.stop();
