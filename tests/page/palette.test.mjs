// The command palette in headless Chromium against the real launcher: opening
// and closing keys, what it lists, ranking, the keyboard, joining a server,
// and its accessibility.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  SCREENSHOTS, ensureDir, launchBrowser, missing, openPage, prepareThemePhotos, settled, shellReady, startLauncher, until, writeInstance, addSheet } from './support.mjs';

const skip = missing();
const SHOTS = path.join(SCREENSHOTS, 'views2');
const EVIL = '<img src=x onerror="window.__pwned=1">模组服';

describe('command palette', { skip: skip ?? false }, () => {
  let launcher;
  let browser;
  let page;
  let errors;

  before(async () => {
    launcher = await startLauncher({
      prepare(data) {
        const game = path.join(data, '.minecraft');
        writeInstance(game, 'fab-1', { name: EVIL, loader: 'fabric', created: 1700000000 });
        writeInstance(game, 'van-2', { name: '原版生存', created: 1600000000 });
        writeFileSync(path.join(data, 'accounts.json'), JSON.stringify({ accounts: [{ id: 'o1', name: 'Alex', type: 'offline' }] }));
        writeFileSync(path.join(data, 'config.json'), JSON.stringify({ account: 'o1', selected: 'fab-1' }));
      },
    });
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, launcher.url));
    await shellReady(page);
    ensureDir(SHOTS);
  });

  after(async () => {
    await browser?.close();
    await launcher?.stop();
  });

  const shown = () => page.evaluate(() => [...document.querySelectorAll('#paletteList .pal-item')].map((el) => el.querySelector('b').textContent));
  const selected = () => page.evaluate(() => document.querySelector('#paletteList [aria-selected="true"] b')?.textContent);
  const isOpen = () => page.evaluate(() => document.getElementById('dlg-palette').open);
  async function type(q) {
    await page.fill('#paletteInput', q);
  }

  test('Ctrl K, Ctrl F and the side bar button open it; the same keys close it', async () => {
    await page.keyboard.press('Control+k');
    await until(isOpen, 'the palette');
    await until(() => page.evaluate(() => document.activeElement.id === 'paletteInput'), 'the focus in the input');
    await page.keyboard.press('Control+k');
    assert.equal(await isOpen(), false);
    await page.keyboard.press('Control+f');
    assert.equal(await isOpen(), true);
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(), false);
    await page.click('#searchBtn');
    assert.equal(await isOpen(), true);
    await page.keyboard.press('Escape');
  });

  test('without a query it lists the selected launch, the pages and the actions', async () => {
    await page.keyboard.press('Control+k');
    const pages = ['首页', '角色', '实例库', '资源中心', 'Minecraft Wiki', '诊断中心', '设置'];
    const modded = await shown();
    assert.deepEqual(modded, ['启动 ' + EVIL, ...pages, '新建实例', '导入整合包', '检查模组更新', '一键优化', '导出日志', '打开游戏目录']);
    assert.equal(await selected(), '启动 ' + EVIL);
    // With a vanilla instance there is no update check, so the Java rescan fits.
    const vanilla = await page.evaluate(() => {
      S.config.selected = 'van-2';
      paletteUpdate();
      const t = [...document.querySelectorAll('#paletteList .pal-item b')].map((b) => b.textContent);
      S.config.selected = 'fab-1';
      paletteUpdate();
      return t;
    });
    assert.deepEqual(vanilla, ['启动 原版生存', ...pages, '新建实例', '导入整合包', '一键优化', '导出日志', '打开游戏目录', '重新扫描 Java']);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });

  test('ranks matches and keeps the query items last', async () => {
    const cases = [
      ['sz', ['设置', '在资源中心搜索「sz」', '在 Wiki 搜索「sz」']],
      ['youhua', ['一键优化', '在资源中心搜索「youhua」', '在 Wiki 搜索「youhua」']],
      ['启动', ['启动 ' + EVIL, '启动 原版生存', '在资源中心搜索「启动」', '在 Wiki 搜索「启动」']],
      ['192.168.1.10:25565', ['加入服务器 192.168.1.10:25565', '在资源中心搜索「192.168.1.10:25565」', '在 Wiki 搜索「192.168.1.10:25565」']],
      ['mc.example.org', ['加入服务器 mc.example.org', '在资源中心搜索「mc.example.org」', '在 Wiki 搜索「mc.example.org」']],
      ['zhuti', ['切换到纯白主题', '切换到纯黑主题', '在资源中心搜索「zhuti」', '在 Wiki 搜索「zhuti」']],
    ];
    for (const [q, want] of cases) {
      await type(q);
      assert.deepEqual(await shown(), want, q);
      assert.equal(await selected(), want[0], q + ': the first item is selected');
    }
    // A name that is no address gets no join item; nor does an address without a selected instance.
    await type('not_an.address');
    assert.ok(!(await shown()).some((t) => t.startsWith('加入服务器')));
    const noInst = await page.evaluate(() => {
      S.config.selected = '';
      paletteUpdate();
      document.getElementById('paletteInput').value = '192.168.1.10';
      paletteUpdate();
      const t = [...document.querySelectorAll('#paletteList .pal-item b')].map((b) => b.textContent);
      S.config.selected = 'fab-1';
      return t;
    });
    assert.ok(!noInst.some((t) => t.startsWith('加入服务器')), noInst.join());
  });

  test('the keyboard moves round the list and runs the selected item', async () => {
    await type('');
    const n = (await shown()).length;
    await page.keyboard.press('ArrowUp');
    assert.equal(await selected(), '打开游戏目录', 'Up on the first item selects the last');
    await page.keyboard.press('ArrowDown');
    assert.equal(await selected(), '启动 ' + EVIL, 'Down on the last wraps to the first');
    for (let i = 0; i < 7; i++) await page.keyboard.press('ArrowDown');
    assert.equal(await selected(), '设置');
    const combo = await page.evaluate(() => {
      const input = document.getElementById('paletteInput');
      const active = document.getElementById(input.getAttribute('aria-activedescendant'));
      return [input.getAttribute('role'), input.getAttribute('aria-controls'), active?.getAttribute('role'), active?.textContent,
        document.getElementById('paletteCount').textContent];
    });
    assert.deepEqual(combo, ['combobox', 'paletteList', 'option', '设置页面', n + ' 个结果']);
    await page.keyboard.press('Enter');
    assert.equal(await isOpen(), false);
    assert.equal(await page.evaluate(() => curPage), 'settings');

    // Hovering selects; a click runs.
    await page.keyboard.press('Control+k');
    await type('角色');
    await page.hover('#paletteList .pal-item >> nth=0');
    await page.click('#paletteList .pal-item >> nth=0');
    assert.equal(await page.evaluate(() => curPage), 'skin');
  });

  test('an address joins the server with the selected instance', async () => {
    const sent = [];
    const onRequest = (req) => { if (req.url().endsWith('/api/launch')) sent.push(req.postDataJSON()); };
    page.on('request', onRequest);
    await page.keyboard.press('Control+k');
    await type('192.168.1.10:25565');
    await page.keyboard.press('Enter');
    await until(() => sent.length === 1, 'the launch request');
    page.off('request', onRequest);
    assert.deepEqual(sent[0], { id: 'fab-1', server: '192.168.1.10:25565' });
    assert.equal(await page.evaluate(() => curPage), 'home');
    await until(() => page.evaluate(() => [...document.querySelectorAll('#toasts .toast')].some((t) =>
      t.textContent === '启动后将直接进入 192.168.1.10:25565' || t.classList.contains('err'))), 'the answer');
  });

  test('passes axe in every theme and is photographed', async () => {
    await prepareThemePhotos(page);
    await addSheet(page, '*, *::before, *::after { transition: none !important; animation: none !important; }');
    for (const theme of ['sakura', 'white', 'black']) {
      await page.evaluate((th) => {
        hideAll();
        // The periodic refresh must not bring the stored theme back mid-photo.
        window.__theme = th;
        S.config.theme = th;
        render();
        document.querySelectorAll('#toasts .toast').forEach((el) => el.remove());
        go('home');
        togglePalette();
      }, theme);
      await type('sh');
      await page.keyboard.press('ArrowDown');
      await settled(page);
      const violations = await page.evaluate(async () => {
        const r = await axe.run(document.getElementById('dlg-palette'), { resultTypes: ['violations'] });
        return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
      });
      assert.deepEqual(violations, [], theme);
      await page.screenshot({ path: path.join(SHOTS, `palette-${theme}.png`) });
    }
    assert.deepEqual(errors, []);
  });
});
