// The role page against the real launcher and its real skin back end: the
// profile, session and texture hosts are rewritten to a loopback service run
// by this test. A player adds an offline account, imports another player's
// skin by name, uploads a good and a bad skin file and resets.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { png } from './skins.mjs';
import {
  SCREENSHOTS, ensureDir, frames, launchBrowser, missing, openPage, prepareThemePhotos, settled, shellReady, startLauncher, until,
} from './support.mjs';

const skip = missing();
const SHOTS = path.join(SCREENSHOTS, 'views');
const NOTCH_ID = '069a79f444e94726a5befca90e38aaf5';

// A skin with only its inner layer painted; the head's colour tells which
// skin the figure shows.
const HEAD = { notch: [30, 190, 90], upload: [220, 40, 200] };
const skinWithHead = (head) => png(64, 64, (x, y) => {
  if (y < 16) return x < 32 ? [...head, 255] : [0, 0, 0, 0];
  if (y < 32) return x < 16 ? [60, 70, 160, 255] : x < 40 ? [60, 160, 170, 255] : x < 56 ? [214, 170, 130, 255] : [0, 0, 0, 0];
  if (y < 48) return [0, 0, 0, 0];
  return x >= 16 && x < 32 ? [70, 80, 180, 255] : x >= 32 && x < 48 ? [200, 160, 120, 255] : [0, 0, 0, 0];
});

// Mojang's name lookup, session and texture hosts for one player. The skin's
// address uses plain http on purpose: the launcher must fetch it over https,
// and only that form is rewritten to this service.
async function startProfileService() {
  const hits = [];
  const textures = Buffer.from(JSON.stringify({
    profileId: NOTCH_ID, profileName: 'Notch',
    textures: { SKIN: { url: 'http://textures.minecraft.net/texture/notchskin' } },
  })).toString('base64');
  const routes = {
    '/services/minecraft/profile/lookup/name/Notch': () => ['application/json', JSON.stringify({ id: NOTCH_ID, name: 'Notch' })],
    ['/session/session/minecraft/profile/' + NOTCH_ID]: () => ['application/json',
      JSON.stringify({ id: NOTCH_ID, name: 'Notch', properties: [{ name: 'textures', value: textures }] })],
    '/textures/texture/notchskin': () => ['image/png', skinWithHead(HEAD.notch)],
  };
  const server = http.createServer((req, res) => {
    hits.push(req.url);
    const route = routes[req.url];
    if (!route || req.method !== 'GET') {
      res.writeHead(404, { 'Content-Type': 'application/json' }).end('{"errorMessage":"Not Found"}');
      return;
    }
    const [type, body] = route();
    res.writeHead(200, { 'Content-Type': type }).end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    hits,
    hosts: {
      'https://api.minecraftservices.com/': base + '/services/',
      'https://api.mojang.com/': base + '/mojang-api/',
      'https://sessionserver.mojang.com/': base + '/session/',
      'https://textures.minecraft.net/': base + '/textures/',
    },
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

describe('skin journey', { skip: skip ?? false, timeout: 180000 }, () => {
  let service;
  let launcher;
  let browser;
  let page;
  let errors;

  before(async () => {
    service = await startProfileService();
    launcher = await startLauncher({ endpoints: service.hosts });
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, launcher.url));
    await shellReady(page);
  });

  after(async () => {
    await browser?.close();
    await launcher?.stop();
    await service?.close();
  });

  const lastToast = () => page.evaluate(() =>
    [...document.querySelectorAll('#toasts .toast')].map((t) => [t.textContent, t.classList.contains('err')]).pop());
  const source = () => page.evaluate(() => document.getElementById('skinSource').textContent);
  const account = () => page.evaluate(() => selectedAccount().id);

  // The skin the viewer was built from: whether it is the one built, and its
  // head's colour.
  const built = () => page.evaluate(() => {
    const info = skinCache.get(selectedAccount().id);
    if (!info || !viewer.isBuilt(info)) return null;
    const c = document.createElement('canvas');
    c.width = c.height = 64;
    const ctx = c.getContext('2d');
    ctx.drawImage(info.img, 0, 0);
    return { key: viewer.key, head: [...ctx.getImageData(8, 8, 1, 1).data.slice(0, 3)] };
  });
  const builtWith = async (head) => {
    const b = await built();
    return b && b.head.join() === head.join() ? b : null;
  };

  // How many pixels of each head colour the stage shows on screen.
  async function onScreen() {
    const shot = (await page.locator('#skinStage').screenshot({ animations: 'disabled' })).toString('base64');
    return page.evaluate(async ({ shot, heads }) => {
      const bytes = Uint8Array.from(atob(shot), (ch) => ch.charCodeAt(0));
      const bmp = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const c = document.createElement('canvas');
      c.width = bmp.width;
      c.height = bmp.height;
      const ctx = c.getContext('2d');
      ctx.drawImage(bmp, 0, 0);
      const px = ctx.getImageData(0, 0, c.width, c.height).data;
      const count = {};
      for (const [name, [r, g, b]] of Object.entries(heads)) {
        let n = 0;
        for (let i = 0; i < px.length; i += 4) {
          if (Math.abs(px[i] - r) < 6 && Math.abs(px[i + 1] - g) < 6 && Math.abs(px[i + 2] - b) < 6) n++;
        }
        count[name] = n;
      }
      return count;
    }, { shot, heads: HEAD });
  }

  test('an offline player imports a skin by name, uploads a good and a bad file, and resets', async () => {
    await page.evaluate(() => go('skin'));
    await page.fill('#offName', 'Steve');
    await page.press('#offName', 'Enter');
    await until(async () => (await page.locator('#acctName').textContent()) === 'Steve', 'the new account', 15000);
    await until(async () => (await source()) === '· 默认皮肤', 'the default skin', 15000);

    // Import by name: lookup, profile and texture all answered by the fakes.
    await page.fill('#skinPlayer', ' Notch ');
    await page.click('#skinImport');
    await until(async () => (await lastToast())?.[0] === '已导入 Notch 的皮肤', 'the import toast', 15000);
    await until(async () => (await source()) === '· 自定义皮肤', 'the custom source');
    assert.equal(await page.inputValue('#skinPlayer'), '');
    assert.deepEqual(service.hits, [
      '/services/minecraft/profile/lookup/name/Notch',
      '/session/session/minecraft/profile/' + NOTCH_ID,
      '/textures/texture/notchskin',
    ]);
    await until(() => builtWith(HEAD.notch), 'the imported figure');
    const imported = await onScreen();
    assert.ok(imported.notch > 200 && imported.upload === 0, JSON.stringify(imported));
    // The service keeps where it came from.
    assert.deepEqual(await launcher.rpc('skinInfo', { id: await account() }),
      { result: { model: 'classic', source: 'custom', from: 'Notch' } });

    // The role page after the import, in every theme, passes axe.
    await prepareThemePhotos(page);
    const dir = ensureDir(SHOTS);
    for (const theme of ['sakura', 'white', 'black']) {
      await page.evaluate((th) => {
        window.__theme = th;
        S.config.theme = th;
        render();
        viewer.yaw = -28;
        viewer.pitch = -8;
        document.activeElement?.blur();
      }, theme);
      await settled(page);
      const violations = await page.evaluate(async () => {
        const r = await axe.run(document.getElementById('page-skin'), { resultTypes: ['violations'] });
        return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
      });
      assert.deepEqual(violations, [], theme);
      await page.screenshot({ path: path.join(dir, `15-role-imported-${theme}.png`) });
    }

    // A good file through the picker replaces it.
    await page.setInputFiles('#skinFile', { name: '我的皮肤.png', mimeType: 'image/png', buffer: skinWithHead(HEAD.upload) });
    await until(async () => (await lastToast())?.[0] === '皮肤已更换', 'the upload toast', 15000);
    const uploaded = await until(() => builtWith(HEAD.upload), 'the uploaded figure', 15000);
    const seen = await onScreen();
    assert.ok(seen.upload > 200 && seen.notch === 0, JSON.stringify(seen));

    // A file that is no skin: the service's message, and the skin stays.
    await page.setInputFiles('#skinFile', { name: 'photo.png', mimeType: 'image/png', buffer: png(64, 48, () => [1, 2, 3, 255]) });
    await until(async () => (await lastToast())?.[0] === '皮肤尺寸应为 64×64 或 64×32（当前 64×48）', 'the size refusal', 15000);
    assert.equal((await lastToast())[1], true, 'shown as an error');
    await page.setInputFiles('#skinFile', { name: 'notes.png', mimeType: 'image/png', buffer: Buffer.from('just text') });
    await until(async () => (await lastToast())?.[0] === '请选择 PNG 格式的皮肤文件', 'the type refusal', 15000);
    await frames(page);
    assert.deepEqual(await built(), uploaded, 'the figure is not rebuilt');
    assert.equal(await source(), '· 自定义皮肤');
    // The stored skin is still the good file.
    const res = await fetch(`http://127.0.0.1:${launcher.port}/api/skin?id=${await account()}&t=${launcher.token}`);
    assert.equal(res.headers.get('X-Skin-Source'), 'custom');
    assert.deepEqual(Buffer.from(await res.arrayBuffer()), skinWithHead(HEAD.upload));

    // Reset: back to the default skin, neither picture on the figure.
    await page.click('#skinReset');
    await until(async () => (await lastToast())?.[0] === '已恢复', 'the reset toast');
    await until(async () => (await source()) === '· 默认皮肤', 'the default source');
    await until(async () => {
      const b = await built();
      return b && b.key !== uploaded.key;
    }, 'the default figure');
    assert.deepEqual(await onScreen(), { notch: 0, upload: 0 });
    assert.ok(!existsSync(path.join(launcher.data, 'skins', (await account()) + '.png')), 'the custom file is gone');
    assert.deepEqual(errors, []);
  });
});
