// The saves tab, the world map and the cover dialog in headless Chromium
// against the real launcher: a whole 1.18.1 world from the shared fixtures is
// copied into an instance at run time (never into the repository), backed up,
// drawn on the map and given covers; hostile save names stay text.
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { png } from './skins.mjs';
import {
  SCREENSHOTS, SOURCE_DIR, ensureDir, frames, launchBrowser, missing, openPage, prepareThemePhotos, settled, shellReady, startLauncher, until, writeInstance,
} from './support.mjs';

const skip = missing();
const FIXTURE = path.resolve(SOURCE_DIR, '../shared/fixtures/worlds/worlds/1.18.1_go-mc');
const noWorld = existsSync(path.join(FIXTURE, 'level.dat')) ? false : 'the 1.18.1 world fixture is missing: ' + FIXTURE;
const SHOTS = path.join(SCREENSHOTS, 'views');
const INST = 'sakura-saves';
const WORLD = 'World 1.18.1';
// A save folder named with markup and control characters; its level.dat is broken.
const EVIL = '<img src=x onerror="window.__pwned=1">\u0007\u001b[31m坏存档';
const SHOT_FILE = '2024-05-01_12.00.00.png';

// A 160 × 90 picture in two colours, standing in for a screenshot or an upload.
const picture = (a, b) => png(160, 90, (x) => (x < 80 ? a : b));

describe('saves, map and covers', { skip: skip ?? false, timeout: 300000 }, () => {
  let launcher;
  let browser;
  let page;
  let errors;
  let runDir;

  const rows = () => page.evaluate(() => [...document.querySelectorAll('#tabList .w-row')].map((r) => ({
    folder: r.dataset.folder,
    name: r.querySelector('.w-name b').textContent,
    tags: [...r.querySelectorAll('.w-tag')].map((t) => [t.textContent, t.classList.contains('red')]),
    facts: r.querySelector('.w-facts').textContent,
    acts: [...r.querySelectorAll('[data-act]')].map((b) => b.textContent || b.title),
    cover: r.classList.contains('has-cover'),
  })));
  // Every toast the page showed since the last clear, with whether it was an error.
  const toasts = () => page.evaluate(() => window.__toasts);
  const lastToast = async () => ((await toasts()).at(-1) || [''])[0];
  const toastSaying = (text) => until(async () => (await toasts()).some(([t]) => t.startsWith(text)), 'the toast ' + text, 20000)
    .catch(async (e) => { throw new Error(e.message + '; toasts: ' + JSON.stringify(await toasts())); });
  const clearToasts = () => page.evaluate(() => { window.__toasts = []; });

  async function openSaves() {
    // The dialog's close event comes later and forgets the instance; let it pass first.
    await page.evaluate(() => hideAll());
    await until(() => page.evaluate(() => curInst === null), 'the instance dialog to close');
    await page.evaluate((id) => openInst(id), INST);
    await until(() => page.evaluate(() => document.querySelectorAll('#tabList .w-row, #tabList .empty').length > 0), 'the saves tab');
  }

  before(async () => {
    launcher = await startLauncher({
      prepare(data) {
        writeFileSync(path.join(data, 'accounts.json'), JSON.stringify({ accounts: [{ id: 'a1', name: 'Steve', type: 'offline' }] }));
        writeFileSync(path.join(data, 'config.json'), JSON.stringify({ account: 'a1', selected: INST, isolation: true }));
        const game = path.join(data, '.minecraft');
        writeInstance(game, INST, { name: '樱花生存', created: 1700000300 });
        runDir = path.join(game, 'versions', INST);
        if (!noWorld) cpSync(FIXTURE, path.join(runDir, 'saves', WORLD), { recursive: true });
        mkdirSync(path.join(runDir, 'saves', EVIL), { recursive: true });
        writeFileSync(path.join(runDir, 'saves', EVIL, 'level.dat'), 'not a level');
        mkdirSync(path.join(runDir, 'screenshots'), { recursive: true });
        writeFileSync(path.join(runDir, 'screenshots', SHOT_FILE), picture([40, 120, 200, 255], [240, 180, 60, 255]));
      },
    });
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, launcher.url));
    await shellReady(page);
    // Toasts fade within seconds: note each one as it joins the stack.
    await page.evaluate(() => {
      window.__toasts = [];
      new MutationObserver((records) => {
        for (const r of records) {
          for (const t of r.addedNodes) if (t.classList?.contains('toast')) window.__toasts.push([t.textContent, t.classList.contains('err')]);
        }
      }).observe(document.getElementById('toasts'), { childList: true });
    });
    ensureDir(SHOTS);
  });

  after(async () => {
    await page?.unrouteAll({ behavior: 'ignoreErrors' });
    await browser?.close();
    await launcher?.stop();
  });

  test('sizes read as a player expects', async () => {
    const r = await page.evaluate(() => [0, 300, 1536, 1048576, 5 * 1048576 + 524288, 1073741824 * 1.25].map(fmtSaveSize));
    assert.deepEqual(r, ['1 KB', '1 KB', '2 KB', '1.0 MB', '5.5 MB', '1.3 GB']);
  });

  test('rows: the real world with its facts, a broken save by its folder name, markup shown as text', async () => {
    await openSaves();
    const got = await rows();
    const evil = got.find((r) => r.folder === EVIL);
    assert.ok(evil, 'the broken save has a row');
    assert.equal(evil.name, EVIL, 'the folder name, as text');
    assert.deepEqual(evil.tags, [['level.dat 已损坏', true]]);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#tabList img[src="x"]').length), 0);
    if (noWorld) return;
    const w = got.find((r) => r.folder === WORLD);
    const [view] = (await launcher.rpc('worlds', { instance: INST })).result.filter((x) => x.folder === WORLD);
    assert.equal(w.name, view.name);
    assert.deepEqual(w.tags.map((t) => t[0]), [view.mode, view.version].filter(Boolean));
    assert.match(w.facts, new RegExp('MB · 种子 ' + view.seed + '$'));
    if (view.day > 0) assert.ok(w.facts.includes('第 ' + view.day + ' 天'));
    assert.deepEqual(w.acts, ['地图', '背景', '打开', '备份', '删除']);
    // The save's own icon, not the instance's picture.
    const icon = await page.evaluate((f) => {
      const img = [...document.querySelectorAll('#tabList .w-row')].find((r) => r.dataset.folder === f).querySelector('.w-icon');
      return { src: img.getAttribute('src'), w: img.naturalWidth };
    }, WORLD);
    assert.match(icon.src, /\/api\/worldicon\?/);
    await until(() => page.evaluate((f) => [...document.querySelectorAll('#tabList .w-row')]
      .find((r) => r.dataset.folder === f).querySelector('.w-icon').naturalWidth === 64, WORLD), 'the save icon');
  });

  test('backing up runs in the background and leaves a zip beside the saves', { skip: noWorld }, async () => {
    await openSaves();
    await clearToasts();
    await page.locator('.w-row', { has: page.locator('b', { hasText: 'World' }) }).first().locator('[data-act="backup"]').click();
    await toastSaying('已备份到 backups/');
    const zips = readdirSync(path.join(runDir, 'backups')).filter((f) => f.endsWith('.zip'));
    assert.equal(zips.length, 1);
    assert.ok((await lastToast()).endsWith(zips[0]));
  });

  test('the map draws the real regions, pans and zooms', { skip: noWorld }, async () => {
    await openSaves();
    const info = (await launcher.rpc('mapInfo', { instance: INST, folder: WORLD })).result;
    await page.locator(`.w-row[data-folder="${WORLD}"] [data-act="map"]`).click();
    await until(() => page.evaluate(() => document.querySelectorAll('#mapTiles .map-tile.done').length === 4), 'four drawn tiles', 60000);
    assert.equal(await page.evaluate(() => $('mapTitle').textContent), 'World');
    assert.equal(await page.evaluate(() => $('mapSub').textContent), '1.18.1 · 拖动平移，滚轮缩放');
    assert.deepEqual(await page.evaluate(() => [...$('mapDims').querySelectorAll('button')].map((b) => [b.dataset.v, b.disabled])),
      ['overworld', 'nether', 'end'].map((d) => [d, !(info.dims[d] || []).length]));
    assert.equal(await page.evaluate(() => document.querySelector('#mapMarks .map-marker.spawn .mk-label').textContent), '出生点');
    if (info.player && info.player.dim === 'overworld') {
      assert.equal(await page.evaluate(() => document.querySelector('#mapMarks .map-marker.player .mk-label').textContent), '玩家');
    }

    // Each tile is a real picture: 512 × 512 with forest, water and relief, not one flat colour.
    const colours = await page.evaluate(() => [...document.querySelectorAll('#mapTiles .map-tile.done img')].map((img) => {
      const c = document.createElement('canvas');
      c.width = 512;
      c.height = 512;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const d = ctx.getImageData(0, 0, 512, 512).data;
      const seen = new Set();
      let drawn = 0;
      for (let i = 0; i < d.length; i += 4) {
        if (d[i + 3] === 0) continue;
        drawn++;
        seen.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
      }
      return [img.naturalWidth, img.naturalHeight, seen.size, drawn];
    }));
    for (const [w, h, n, drawn] of colours) {
      assert.deepEqual([w, h], [512, 512]);
      assert.ok(drawn > 10000 && n > 20, `a drawn tile has relief and many colours: ${drawn} pixels, ${n} colours`);
    }
    await page.screenshot({ path: path.join(SHOTS, 'map-real-world.png') });

    // Centred on the player (or the spawn) at a scale of at least 0.5.
    const view = await page.evaluate(() => ({ w: $('mapView').clientWidth, h: $('mapView').clientHeight, s: MAP.s, ox: MAP.ox, oy: MAP.oy }));
    const centre = info.player && info.player.dim === 'overworld' ? info.player : info.spawn;
    assert.ok(view.s >= 0.5);
    assert.ok(Math.abs(view.ox - (view.w / 2 - centre.x * view.s)) < 1e-6);
    assert.ok(Math.abs(view.oy - (view.h / 2 - centre.z * view.s)) < 1e-6);

    // Dragging pans by the pointer's travel; the read-out names the block under the pointer.
    const box = await page.locator('#mapView').boundingBox();
    const x0 = box.x + 300;
    const y0 = box.y + 200;
    await page.mouse.move(x0, y0);
    await page.mouse.down();
    await page.mouse.move(x0 + 60, y0 + 20, { steps: 4 });
    await page.mouse.move(x0 + 120, y0 + 40, { steps: 4 });
    await page.mouse.up();
    const panned = await page.evaluate(() => ({ ox: MAP.ox, oy: MAP.oy, s: MAP.s, coord: $('mapCoord').textContent }));
    assert.ok(Math.abs(panned.ox - view.ox - 120) < 1e-6 && Math.abs(panned.oy - view.oy - 40) < 1e-6);
    const bx = Math.floor((420 - panned.ox) / panned.s);
    const bz = Math.floor((240 - panned.oy) / panned.s);
    assert.equal(panned.coord, 'X ' + bx + '   Z ' + bz);

    // The wheel zooms by 1.25 around the pointer: the block under it stays put.
    await page.mouse.move(box.x + 420, box.y + 240);
    await page.mouse.wheel(0, -100);
    await until(() => page.evaluate((s) => MAP.s !== s, panned.s), 'the wheel zoom');
    const zoomed = await page.evaluate(() => ({ ox: MAP.ox, oy: MAP.oy, s: MAP.s }));
    assert.ok(Math.abs(zoomed.s - panned.s * 1.25) < 1e-9);
    assert.ok(Math.abs((420 - zoomed.ox) / zoomed.s - (420 - panned.ox) / panned.s) < 1e-6);

    // The buttons zoom by 1.5 around the centre, never past 1/8 or 8; markers keep their size.
    const s0 = await page.evaluate(() => MAP.s);
    await page.click('#mapIn');
    assert.ok(Math.abs((await page.evaluate(() => MAP.s)) - s0 * 1.5) < 1e-9);
    await page.evaluate(() => zoomMap(0.2 / MAP.s));
    for (let i = 0; i < 2; i++) await page.click('#mapOut');
    assert.equal(await page.evaluate(() => MAP.s), 0.125);
    await page.evaluate(() => zoomMap(6 / MAP.s));
    for (let i = 0; i < 2; i++) await page.click('#mapIn');
    assert.equal(await page.evaluate(() => MAP.s), 8);
    const spawnSize = await page.evaluate(() => document.querySelector('.map-marker.spawn .mk-dot').getBoundingClientRect().width);
    assert.ok(spawnSize > 10 && spawnSize < 20, 'the spawn marker is not scaled with the map: ' + spawnSize);
    // ...and its dot sits on its block at every zoom.
    const placed = await page.evaluate(() => {
      const v = $('mapView').getBoundingClientRect();
      const r = document.querySelector('.map-marker.spawn .mk-dot').getBoundingClientRect();
      return { dx: r.left + r.width / 2 - v.left - MAP.ox - MAP.info.spawn.x * MAP.s, dy: r.top + r.height / 2 - v.top - MAP.oy - MAP.info.spawn.z * MAP.s };
    });
    assert.ok(Math.abs(placed.dx) < 1 && Math.abs(placed.dy) < 1, JSON.stringify(placed));
    await page.click('#mapHome');
    const home = await page.evaluate(() => ({ ox: MAP.ox, s: MAP.s }));
    assert.ok(Math.abs(home.ox - (view.w / 2 - centre.x * home.s)) < 1e-6);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => [$('dlg-map').open, $('dlg-inst').open].join()), 'false,true', 'Escape closes only the map');
    assert.deepEqual(errors, []);
  });

  test('tiles: only regions in view are asked for, one scrolled away is given up, a failing one stays empty', async () => {
    // A wide made-up world (regions -20..20 on both axes) whose tiles the test answers itself.
    const regions = [];
    for (let x = -20; x <= 20; x++) for (let z = -20; z <= 20; z++) regions.push([x, z]);
    await page.route(/\/api\/mapInfo$/, (route) => route.fulfill({ contentType: 'application/json',
      body: JSON.stringify({ result: { dims: { overworld: regions }, player: { x: 0, z: 0, dim: 'overworld' }, spawn: { x: 0, z: 0, dim: 'overworld' }, version: '1.20.1', legacy: false } }) }));
    const asked = [];
    const held = [];
    const tile = png(4, 4, () => [90, 160, 70, 255]);
    await page.route(/\/api\/maptile\?/, (route) => {
      const q = new URL(route.request().url()).searchParams;
      const key = q.get('rx') + ',' + q.get('rz');
      asked.push(key);
      if (key === '0,0') return route.fulfill({ status: 404, contentType: 'text/plain', body: 'region unreadable' });
      if (key === '-1,-1') return route.fulfill({ status: 200, contentType: 'text/plain', body: 'not a picture' });
      held.push(route);
      return undefined;
    });
    const aborted = [];
    page.on('requestfailed', (r) => { if (r.url().includes('/api/maptile')) aborted.push(new URL(r.url()).searchParams.get('rx') + ',' + new URL(r.url()).searchParams.get('rz')); });
    try {
      await page.evaluate((id) => { hideAll(); openMap(id, 'anything', '测试地图'); }, INST);
      await until(() => page.evaluate(() => document.querySelector('#mapTiles .map-tile[data-region="0,0"].bad')), 'the failed tile');
      // This map's own answer was taken, not dropped for the map closed just before.
      assert.equal(await page.evaluate(() => $('mapSub').textContent), '1.20.1 · 拖动平移，滚轮缩放');
      await until(() => page.evaluate(() => document.querySelector('#mapTiles .map-tile[data-region="-1,-1"].bad')), 'the tile that is no picture');
      // A player standing on the spawn: both labels stay readable.
      const labels = await page.evaluate(() => ['spawn', 'player'].map((k) => document.querySelector('.map-marker.' + k + ' .mk-label').getBoundingClientRect()));
      assert.ok(labels[1].bottom <= labels[0].top, 'the player label is above the spawn label: ' + JSON.stringify(labels));
      // Only the regions in view, with one of margin, were asked for.
      const range = await page.evaluate(() => visibleRegions());
      assert.ok(asked.length > 0);
      for (const k of asked) {
        const [x, z] = k.split(',').map(Number);
        assert.ok(x >= range.x0 && x <= range.x1 && z >= range.z0 && z <= range.z1, k + ' is outside the view');
      }
      const pending = asked.filter((k) => k !== '0,0' && k !== '-1,-1');
      // Panning far away gives up the fetches still running.
      await page.evaluate(() => panMap(-12 * 512 * MAP.s, 0));
      await until(() => pending.every((k) => aborted.includes(k)), 'the held tiles to be given up');
      const states = await page.evaluate((keys) => keys.map((k) => MAP.tiles.get(k).state), pending);
      assert.ok(states.every((s) => s === 'idle'), states.join());
      // Panning back asks again; this time the tiles arrive.
      held.length = 0;
      await page.route(/\/api\/maptile\?/, (route) => route.fulfill({ status: 200, contentType: 'image/png', body: tile }));
      await page.evaluate(() => panMap(12 * 512 * MAP.s, 0));
      await until(() => page.evaluate((keys) => keys.every((k) => MAP.tiles.get(k).state === 'done'), pending), 'the tiles on return');
      assert.equal(await page.evaluate(() => MAP.tiles.get('0,0').state), 'bad', 'a failed tile stays an empty square');
      await page.screenshot({ path: path.join(SHOTS, 'map-failed-tiles.png') });
      assert.deepEqual(errors, []);
    } finally {
      for (const r of held) await r.abort().catch(() => {});
      await page.unroute(/\/api\/maptile\?/);
      await page.unroute(/\/api\/mapInfo$/);
      await page.evaluate(() => hideAll());
    }
  });

  test('a map that cannot be had closes with the service message; a pre-1.13 save says so', async () => {
    await clearToasts();
    await page.evaluate((id) => openMap(id, '../elsewhere', 'x'), INST);
    await until(() => page.evaluate(() => !$('dlg-map').open), 'the map to close');
    assert.deepEqual(await toasts(), [['非法存档名', true]]);
    // A save with no region files: every dimension is off and the view says so.
    await page.evaluate((id) => openMap(id, 'never played', '新存档'), INST);
    await until(() => page.evaluate(() => !$('mapEmpty').hidden), 'the empty note');
    assert.equal(await page.evaluate(() => $('mapEmpty').textContent), '这个维度还没有去过');
    assert.deepEqual(await page.evaluate(() => [...$('mapDims').querySelectorAll('button')].map((b) => b.disabled)), [true, true, true]);
    await page.route(/\/api\/mapInfo$/, (route) => route.fulfill({ contentType: 'application/json',
      body: JSON.stringify({ result: { dims: { overworld: [[0, 0]] }, player: null, spawn: null, version: '1.12.2', legacy: true } }) }));
    try {
      await page.evaluate((id) => openMap(id, 'old', '旧存档'), INST);
      await until(() => page.evaluate(() => $('mapSub').textContent === '1.13 以前的存档暂不支持地图'), 'the legacy note');
      // Tiles are laid out on a frame: none comes on the next ones either.
      await frames(page);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#mapTiles .map-tile').length), 0);
    } finally {
      await page.unroute(/\/api\/mapInfo$/);
      await page.evaluate(() => hideAll());
    }
  });

  test('covers: from a screenshot, by upload and by drop, and back to the default', async () => {
    await openSaves();
    await clearToasts();
    await page.click('#instCoverBtn');
    await until(() => page.evaluate(() => $('cvCount').textContent === '1 张'), 'the screenshot strip');
    assert.equal(await page.evaluate(() => $('cvTitle').textContent), '实例封面 · 樱花生存');
    assert.equal(await page.evaluate(() => $('cvReset').disabled), true);
    await page.click('#cvShots .cv-shot');
    await toastSaying('封面已更新');
    await until(() => page.evaluate(() => !$('cvReset').disabled && !!$('cvPreview').querySelector('img')), 'the preview');
    assert.match(await page.evaluate(() => $('instThumb').getAttribute('src')), /\/api\/cover\?.*kind=inst/);
    await page.click('#cvReset');
    await toastSaying('已恢复默认');
    await until(() => page.evaluate(() => $('cvReset').disabled && $('cvPreview').textContent === '预览'), 'the empty preview');
    assert.match(await page.evaluate(() => $('instThumb').getAttribute('src')), /^thumb\d\.jpg$/);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => [$('dlg-cover').open, $('dlg-inst').open].join()), 'false,true');

    // A save's background by the picker; the saves row shows it.
    const folder = noWorld ? EVIL : WORLD;
    await page.evaluate((f) => [...document.querySelectorAll('#tabList .w-row')].find((r) => r.dataset.folder === f)
      .querySelector('[data-act="cover"]').click(), folder);
    await until(() => page.evaluate(() => $('dlg-cover').open && $('cvTitle').textContent.startsWith('存档背景 · ')), 'the save cover dialog');
    await page.setInputFiles('#cvPick', { name: 'bg.png', mimeType: 'image/png', buffer: picture([200, 60, 90, 255], [30, 30, 30, 255]) });
    await toastSaying('存档背景已更新');
    assert.equal(await page.evaluate(() => $('cvPick').value), '', 'the picker is reset');
    await until(async () => (await rows()).find((r) => r.folder === folder)?.cover, 'the row background');

    // A file that is not a picture: the service's message, and the preview stays.
    const before = await page.evaluate(() => $('cvPreview').querySelector('img')?.getAttribute('src'));
    await clearToasts();
    await page.setInputFiles('#cvPick', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') });
    await until(async () => (await toasts()).some(([, err]) => err), 'the error toast');
    assert.equal(await page.evaluate(() => $('cvPreview').querySelector('img')?.getAttribute('src')), before);

    // Dropped on the zone, which lights up while a file is over it.
    await clearToasts();
    const lit = await page.evaluate(async (bytes) => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(bytes)], 'drop.png', { type: 'image/png' }));
      const zone = $('cvDrop');
      zone.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true, cancelable: true }));
      zone.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
      const on = zone.classList.contains('over');
      zone.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
      return [on, zone.classList.contains('over')];
    }, [...picture([10, 200, 120, 255], [250, 250, 250, 255])]);
    assert.deepEqual(lit, [true, false]);
    await toastSaying('存档背景已更新');
    await page.click('#cvReset');
    await toastSaying('已恢复默认');
    await until(async () => !(await rows()).find((r) => r.folder === folder)?.cover, 'the row without background');
    await page.keyboard.press('Escape');
    assert.deepEqual(errors, []);
  });

  test('every theme: saves tab, map and cover dialogs photographed and axe-clean', async () => {
    await prepareThemePhotos(page);
    const shots = [
      ['saves-tab', async () => { await openSaves(); }, '#dlg-inst'],
      ['cover-dialog', async () => {
        await openSaves();
        await page.click('#instCoverBtn');
        await until(() => page.evaluate(() => $('cvCount').textContent !== ''), 'the screenshot strip');
      }, '#dlg-cover'],
    ];
    if (!noWorld) {
      shots.push(['map-dialog', async () => {
        await openSaves();
        await page.evaluate((f) => [...document.querySelectorAll('#tabList .w-row')].find((r) => r.dataset.folder === f)
          .querySelector('[data-act="map"]').click(), WORLD);
        await until(() => page.evaluate(() => document.querySelectorAll('#mapTiles .map-tile.done').length === 4), 'the tiles', 30000);
      }, '#dlg-map']);
    }
    const problems = [];
    for (const theme of ['sakura', 'white', 'black']) {
      await page.evaluate((th) => {
        window.__theme = th;
        S.config.theme = th;
        render();
      }, theme);
      for (const [name, show, root] of shots) {
        await page.evaluate(() => hideAll());
        await show();
        await page.evaluate(() => {
          document.querySelectorAll('#toasts .toast').forEach((t) => t.remove());
          document.activeElement?.blur();
        });
        await settled(page);
        await page.screenshot({ path: path.join(SHOTS, `saves-${theme}-${name}.png`) });
        const v = await page.evaluate(async (sel) => {
          const r = await axe.run(document.querySelector(sel), { resultTypes: ['violations'] });
          return r.violations.filter((x) => x.impact === 'serious' || x.impact === 'critical')
            .map((x) => x.id + ': ' + x.nodes.map((n) => n.target.join(' ')).join(', '));
        }, root);
        if (v.length) problems.push(`${theme} ${name}: ${v.join(' | ')}`);
      }
    }
    await page.evaluate(() => hideAll());
    assert.deepEqual(problems, []);
    assert.deepEqual(errors, []);
  });

  test('deleting a save takes two clicks; the icon comes back when the second never comes', async () => {
    await openSaves();
    const row = page.locator('#tabList .w-row').filter({ has: page.locator('b', { hasText: '坏存档' }) });
    await row.locator('[data-act="delete"]').click();
    assert.equal(await row.locator('[data-act="delete"]').textContent(), '删?');
    assert.ok(existsSync(path.join(runDir, 'saves', EVIL)));
    await until(() => page.evaluate(() => !document.querySelector('#tabList .w-del.armed')), 'the button to disarm', 4000);
    assert.equal(await row.locator('[data-act="delete"] svg').count(), 1, 'the icon is back');
    await clearToasts();
    await row.locator('[data-act="delete"]').click();
    await row.locator('[data-act="delete"]').click();
    await toastSaying('存档已删除');
    await until(async () => !(await rows()).some((r) => r.folder === EVIL), 'the row to go');
    assert.ok(!existsSync(path.join(runDir, 'saves', EVIL)));
    assert.deepEqual(errors, []);
  });
});
