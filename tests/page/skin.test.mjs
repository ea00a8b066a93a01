// The role page in headless Chromium: the 3-D figure built from generated
// skins, rotation, the frame loop, preloading, the skin card's actions and its
// accessibility. The skin picture and the skin methods are answered by the
// test (routes), so each case controls exactly which skin the page receives.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { skinPNG } from './skins.mjs';
import {
  SCREENSHOTS, ensureDir, frames, launchBrowser, missing, openPage, prepareThemePhotos, settled, shellReady, startLauncher, until, addSheet } from './support.mjs';

const skip = missing();
const SHOTS = path.join(SCREENSHOTS, 'views2');
const EVIL = '<img src=x onerror="window.__pwned=1">正版';

describe('role page', { skip: skip ?? false }, () => {
  let launcher;
  let browser;
  let page;
  let errors;
  // What /api/skin answers per account id, and the skin methods the page called.
  const skins = new Map();
  const calls = [];
  let uploadAnswer = { result: null };
  let skinFetches = 0;

  const serve = async (page) => {
    await page.route(/\/api\/skin\?/, (route) => {
      skinFetches++;
      const id = new URL(route.request().url()).searchParams.get('id') || '';
      const s = skins.get(id) || skins.get('*');
      route.fulfill({
        status: 200, body: s.png,
        headers: { 'Content-Type': 'image/png', 'Cache-Control': 'no-store', 'X-Skin-Model': s.model, 'X-Skin-Source': s.source },
      });
    });
    await page.route(/\/api\/(skinModel|skinImport|skinReset)$/, (route) => {
      const name = new URL(route.request().url()).pathname.split('/').pop();
      calls.push([name, route.request().postDataJSON()]);
      route.fulfill({ status: 200, contentType: 'application/json', body: '{"result":null}' });
    });
    await page.route(/\/api\/skinupload\?/, (route) => {
      const q = Object.fromEntries(new URL(route.request().url()).searchParams);
      delete q.t;
      calls.push(['skinupload', q, route.request().postDataBuffer()?.length ?? 0]);
      route.fulfill({ status: uploadAnswer.error ? 400 : 200, contentType: 'application/json', body: JSON.stringify(uploadAnswer) });
    });
  };
  const setSkin = (id, opts, model = 'classic', source = 'custom') => skins.set(id, { png: skinPNG(opts), model, source });

  // Reloads the page's skin and waits for the figure to be rebuilt from it.
  async function showSkin(id, opts, model) {
    setSkin(id, opts, model);
    const before = await page.evaluate(() => viewer && viewer.key);
    await page.evaluate(() => loadSkinPage(true));
    await until(() => page.evaluate((k) => !!viewer && viewer.key !== k && !!viewer.key, before), 'the figure to be rebuilt');
  }

  // Facts about the built figure, seen face-on without motion.
  const facts = () => page.evaluate(async () => {
    viewer.setAnim('none');
    viewer.spin = false;
    viewer.yaw = 0;
    viewer.pitch = 0;
    viewer.kick();
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const front = (part) => document.querySelector('.sk-' + part + ' > .sk-in > [data-face="front"]');
    const rect = (part) => front(part).getBoundingClientRect();
    const pixels = async (el) => {
      const img = new Image();
      img.src = getComputedStyle(el).backgroundImage.slice(5, -2);
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const d = ctx.getImageData(0, 0, c.width, c.height).data;
      // Red of the first and the last column of the top row.
      return { w: img.naturalWidth, first: d[0], last: d[(c.width - 1) * 4] };
    };
    return {
      armRatio: rect('ra').width / rect('body').width,
      armGap: Math.abs(rect('ra').right - rect('body').left),
      leftArmGap: Math.abs(rect('la').left - rect('body').right),
      headWidth: Math.round(rect('head').width),
      outer: [...document.querySelectorAll('.sk-j')].filter((j) => j.querySelector('.sk-out')).map((j) => j.classList[1].slice(3)),
      faces: document.querySelectorAll('.sk-face').length,
      head: await pixels(front('head')),
      rightArm: await pixels(front('ra')),
      leftArm: await pixels(front('la')),
    };
  });

  before(async () => {
    launcher = await startLauncher({
      prepare(data) {
        writeFileSync(path.join(data, 'accounts.json'), JSON.stringify({
          accounts: [{ id: 'ms1', name: EVIL, type: 'msa' }, { id: 'off1', name: 'Alex', type: 'offline' }],
        }));
        writeFileSync(path.join(data, 'config.json'), JSON.stringify({ account: 'ms1' }));
      },
    });
    setSkin('*', { outer: true });
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, launcher.url, { routes: serve }));
    await shellReady(page);
    ensureDir(SHOTS);
  });

  after(async () => {
    await browser?.close();
    await launcher?.stop();
  });

  test('the figure is built ahead of time and opens without a rebuild', async () => {
    await until(() => page.evaluate(() => preloadedFor === 'ms1' && !!viewer && !!viewer.key), 'the preload', 10000);
    const pre = await page.evaluate(() => {
      window.__firstPart = document.querySelector('.sk-fig > .sk-part');
      return { active: viewer.active, raf: viewer.raf, page: curPage };
    });
    assert.deepEqual(pre, { active: false, raf: 0, page: 'home' });
    await page.evaluate(() => go('skin'));
    await until(() => page.evaluate(() => viewer.frames > 3), 'frames on the role page');
    const kept = await page.evaluate(() => document.querySelector('.sk-fig > .sk-part') === window.__firstPart);
    assert.ok(kept, 'the preloaded figure is shown as it is');
    // The side bar's chip shows the account's head, drawn from the skin's face.
    const chip = await page.evaluate(() => {
      const c = document.querySelector('#acctAvatar canvas');
      return c && [...c.getContext('2d').getImageData(30, 30, 1, 1).data];
    });
    assert.ok(chip && chip[3] === 255, 'a head in the chip');
    assert.equal(await page.evaluate(() => document.getElementById('skinSource').textContent), '· 自定义皮肤');
  });

  test('each kind of skin is built as the layout says', async () => {
    const cases = [
      // name, picture, model, arm width, parts with an outer layer, faces, texture width
      ['classic', { outer: true }, 'classic', 4, ['head', 'body', 'ra', 'la', 'rl', 'll'], 72, 8],
      ['slim', { outer: true }, 'slim', 3, ['head', 'body', 'ra', 'la', 'rl', 'll'], 72, 8],
      ['legacy', { legacy: true }, 'classic', 4, ['head'], 42, 8],
      ['hires', { size: 128, outer: true }, 'classic', 4, ['head', 'body', 'ra', 'la', 'rl', 'll'], 72, 16],
      ['no-hat', { hat: false }, 'classic', 4, [], 36, 8],
    ];
    const seen = {};
    for (const [name, opts, model, arm, outer, faces, texW] of cases) {
      await showSkin('ms1', opts, model);
      const f = await facts();
      seen[name] = f;
      assert.ok(Math.abs(f.armRatio - arm / 8) < 0.03, `${name}: arm ${f.armRatio * 8} px wide`);
      assert.ok(f.armGap < 2 && f.leftArmGap < 2, `${name}: the arms touch the body (${f.armGap}, ${f.leftArmGap})`);
      assert.deepEqual(f.outer, outer, `${name}: outer layers`);
      assert.equal(f.faces, faces, `${name}: faces`);
      assert.equal(f.head.w, texW, `${name}: texture detail`);
      assert.equal(f.rightArm.first, 230, `${name}: the marked column is on the right arm's outer side`);
      if (name === 'legacy') assert.equal(f.leftArm.last, 230, 'legacy: the left arm is the right one mirrored');
      else assert.notEqual(f.leftArm.last, 230, `${name}: the left arm has its own texture`);
      assert.equal(await page.evaluate(() => segVal(document.getElementById('skinModelSeg'))), model);
      await page.evaluate(() => {
        viewer.yaw = -28;
        viewer.pitch = -8;
        viewer.setAnim('idle');
        viewer.kick();
        document.activeElement?.blur();
      });
      await settled(page);
      await page.screenshot({ path: path.join(SHOTS, `skin-${name}.png`) });
    }
    // A high-resolution skin makes the same figure at the same size.
    assert.equal(seen.hires.headWidth, seen.classic.headWidth);
    assert.deepEqual(errors, []);
  });

  test('dragging turns the figure within its limits and the spin resumes 4 s after release', async () => {
    await page.evaluate(() => {
      go('skin');
      viewer.yaw = -28;
      viewer.pitch = -8;
      viewer.spin = false;
    });
    // The pause after a release runs on the page's clock, moved on by the test.
    await page.clock.install();
    const box = await page.locator('#skinStage').boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + 120;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 50, y + 200, { steps: 8 });
    const down = await page.evaluate(() => [viewer.pitch, viewer.yaw, viewer.dragging]);
    assert.equal(down[0], -40);
    assert.ok(Math.abs(down[1] - 2) < 1e-6, 'yaw follows at 0.6° per pixel: ' + down[1]);
    assert.equal(down[2], true);
    await page.mouse.move(x + 50, y - 200, { steps: 8 });
    assert.equal(await page.evaluate(() => viewer.pitch), 30);
    await page.mouse.up();
    const yaw = await page.evaluate(() => [viewer.spin, viewer.yaw]);
    assert.equal(yaw[0], false);
    await page.clock.runFor(3000);
    assert.equal(await page.evaluate(() => viewer.yaw), yaw[1], 'still during the pause');
    assert.equal(await page.evaluate(() => viewer.spin), false);
    await page.clock.runFor(1100);
    assert.equal(await page.evaluate(() => viewer.spin), true, 'the spin resumes 4 s after release');
    await until(() => page.evaluate((y0) => viewer.yaw > y0, yaw[1]), 'the figure to turn');
    await page.clock.resume();

    // The keyboard turns it as well, with the same limits.
    await page.focus('#skinStage');
    for (let i = 0; i < 15; i++) await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => viewer.pitch), 30);
  });

  test('nothing runs while the role page is hidden', async () => {
    await page.evaluate(() => go('home'));
    const idle = await page.evaluate(async () => {
      const f0 = viewer.frames;
      // Frames the page really drew, however slow the machine is.
      for (let i = 0; i < 6; i++) await new Promise((r) => requestAnimationFrame(r));
      const anims = document.querySelector('.sk-fig').getAnimations({ subtree: true });
      return { frames: viewer.frames - f0, raf: viewer.raf, running: anims.filter((a) => a.playState === 'running').length, anims: anims.length };
    });
    assert.equal(idle.frames, 0);
    assert.equal(idle.raf, 0);
    assert.equal(idle.running, 0);
    const f0 = await page.evaluate(() => { go('skin'); return viewer.frames; });
    await until(() => page.evaluate((f) => viewer.frames > f, f0), 'frames of the figure on the role page');
    const running = await page.evaluate(() => document.querySelector('.sk-fig').getAnimations({ subtree: true }).filter((a) => a.playState === 'running').length);
    assert.ok(running > 0, 'the limbs move again');
  });

  test('the skin card sends each action and reports it', async () => {
    setSkin('ms1', { outer: true });
    // Each action ends with the page reloading the skin; the skin card is busy while one is in flight.
    const settled = () => until(() => page.evaluate(() => !document.getElementById('card-skin').hasAttribute('aria-busy')),
      'the skin reloaded after the action', 10000);
    await page.evaluate(() => { go('skin'); loadSkinPage(true); });
    calls.length = 0;
    const lastToast = () => page.evaluate(() => [...document.querySelectorAll('#toasts .toast')].map((t) => [t.textContent, t.classList.contains('err')]).pop());

    await page.click('#skinModelSeg button[data-v="slim"]');
    await until(() => calls.length === 1, 'skinModel');
    assert.deepEqual(calls[0], ['skinModel', { id: 'ms1', model: 'slim' }]);

    await page.fill('#skinPlayer', '  Notch ');
    await page.press('#skinPlayer', 'Enter');
    await until(() => calls.length === 2, 'skinImport');
    assert.deepEqual(calls[1], ['skinImport', { id: 'ms1', player: 'Notch' }]);
    await until(async () => (await lastToast())?.[0] === '已导入 Notch 的皮肤', 'the import toast');
    assert.equal(await page.inputValue('#skinPlayer'), '');

    await page.click('#skinReset');
    await until(async () => (await lastToast())?.[0] === '已恢复', 'the reset toast');
    assert.deepEqual(calls[2], ['skinReset', { id: 'ms1' }]);
    await settled();

    // A Microsoft account may push the upload to its official profile.
    await page.check('#skinOfficial');
    const beforeUpload = skinFetches;
    await page.setInputFiles('#skinFile', { name: '新皮肤.png', mimeType: 'image/png', buffer: skinPNG({ outer: true }) });
    await until(async () => (await lastToast())?.[0] === '已同步到正版皮肤', 'the official upload toast');
    const up = calls.find((c) => c[0] === 'skinupload');
    assert.deepEqual(up[1], { id: 'ms1', model: 'classic', official: '1', name: '新皮肤.png' });
    assert.ok(up[2] > 100, 'the file is the body');

    // A refused picture shows the service's message and keeps the figure.
    await settled();
    assert.ok(skinFetches > beforeUpload, 'the skin is fetched again after the upload');
    assert.ok(await page.evaluate(() => viewer.isBuilt(skinCache.get('ms1'))), 'the figure shows the new skin');
    const key = await page.evaluate(() => viewer.key);
    const fetched = skinFetches;
    uploadAnswer = { error: '皮肤必须是 64×64 或 64×32 的 PNG 图片' };
    await page.uncheck('#skinOfficial');
    await page.setInputFiles('#skinFile', { name: 'bad.png', mimeType: 'image/png', buffer: Buffer.from('not a png') });
    await until(async () => (await lastToast())?.[0] === '皮肤必须是 64×64 或 64×32 的 PNG 图片', 'the refusal');
    assert.deepEqual(await lastToast(), ['皮肤必须是 64×64 或 64×32 的 PNG 图片', true]);
    await frames(page);
    assert.equal(await page.evaluate(() => viewer.key), key);
    assert.equal(skinFetches, fetched, 'the old skin is not even fetched again');
    uploadAnswer = { result: null };

    // An offline account: no official upload; without an account nothing can be changed.
    const states = await page.evaluate(async () => {
      const seen = () => ({
        official: !document.getElementById('skinOfficialRow').hidden,
        disabled: ['skinUploadBtn', 'skinImport', 'skinReset', 'skinPlayer', 'skinFile'].map((id) => document.getElementById(id).disabled),
        hint: document.getElementById('skinHint').textContent,
        source: document.getElementById('skinSource').textContent,
      });
      S.config.account = 'off1';
      await loadSkinPage(false);
      const offline = seen();
      S.config.account = '';
      await loadSkinPage(false);
      paintAvatars();
      const none = { ...seen(), chip: document.getElementById('acctAvatar').textContent };
      S.config.account = 'ms1';
      await loadSkinPage(false);
      return { offline, none };
    });
    assert.deepEqual(states.offline, {
      official: false, disabled: [false, false, false, false, false], source: '· 自定义皮肤',
      hint: '离线账户的皮肤只在启动器里显示；实例里装了 CustomSkinLoader 模组的话，游戏内也能看到。',
    });
    assert.deepEqual(states.none, {
      official: false, disabled: [true, true, true, true, true], source: '', chip: '?',
      hint: '先添加一个账户，就能给它换皮肤。',
    });
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });

  test('the role page passes axe in every theme and is photographed', async () => {
    await prepareThemePhotos(page);
    await addSheet(page, '*, *::before, *::after { transition: none !important; }');
    setSkin('ms1', { outer: true });
    await page.evaluate(() => { go('skin'); return loadSkinPage(true); });
    for (const theme of ['sakura', 'white', 'black']) {
      await page.evaluate((th) => {
        // The periodic refresh must not bring the stored theme back mid-photo.
        window.__theme = th;
        S.config.theme = th;
        render();
        document.querySelectorAll('#toasts .toast').forEach((el) => el.remove());
        document.activeElement?.blur();
      }, theme);
      await settled(page);
      const violations = await page.evaluate(async () => {
        const r = await axe.run(document.getElementById('page-skin'), { resultTypes: ['violations'] });
        return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
      });
      assert.deepEqual(violations, [], theme);
      await page.screenshot({ path: path.join(SHOTS, `skin-page-${theme}.png`) });
    }
    assert.deepEqual(errors, []);
  });
});
