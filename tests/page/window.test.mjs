// The frameless-window controls, with a stand-in for the desktop window's bridge.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, missing, openPage, shellReady, startLauncher, until } from './support.mjs';

const skip = missing();

describe('window controls', { skip: skip ?? false }, () => {
  let launcher;
  let browser;
  let page;
  let context;

  before(async () => {
    launcher = await startLauncher();
    browser = await launchBrowser();
    ({ page, context } = await openPage(browser, launcher.url, {
      routes: (p) => p.addInitScript(() => {
        // The bridge answers whether the window is maximised, as the desktop window does.
        window.__ops = [];
        let maxed = false;
        window.qvWindow = async (op) => {
          window.__ops.push(op);
          if (op === 'max') maxed = !maxed;
          return maxed;
        };
        // The compositing bridge answers whether compositing is on now.
        window.__compositing = [];
        window.qvCompositing = async (on) => {
          window.__compositing.push(on);
          return on;
        };
      }),
    }));
    await shellReady(page);
  });

  after(async () => {
    await context?.close();
    await browser?.close();
    await launcher?.stop();
  });

  const ops = () => page.evaluate(() => window.__ops.splice(0));

  test('the title bar and edges show and forward to the bridge', async () => {
    assert.deepEqual(await ops(), ['state']);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('frameless')), true);
    assert.equal(await page.isVisible('#titlebar'), true);
    assert.equal(await page.evaluate(() => document.querySelector('.shell').getBoundingClientRect().top), 34);

    await page.click('[data-win="min"]');
    await page.click('[data-win="max"]');
    assert.deepEqual(await ops(), ['min', 'max']);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('maxed')), true);
    assert.equal(await page.isVisible('[data-rz="t"]'), false, 'edges hide while maximised');
    await page.click('[data-win="max"]');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('maxed')), false);
    await ops();

    // Presses on edges and drag areas; buttons inside a drag area are not drags.
    const box = (sel) => page.locator(sel).boundingBox();
    const press = async (sel, dx = 0.5, dy = 0.5) => {
      const b = await box(sel);
      await page.mouse.move(b.x + b.width * dx, b.y + b.height * dy);
      await page.mouse.down();
      await page.mouse.up();
    };
    await press('[data-rz="br"]');
    await press('[data-rz="l"]');
    await press('.brand', 0.9, 0.5);
    await press('#page-home .page-head', 0.8, 0.5);
    await press('[data-win="min"]');
    await page.dblclick('#titlebar .tb-title');
    assert.deepEqual(await ops(), ['br', 'l', 'drag', 'drag', 'min', 'drag', 'drag', 'max']);
  });

  test('the context menu appears only over text fields and selectable text', async () => {
    const r = await page.evaluate(() => {
      const field = document.getElementById('paletteInput');
      const seed = document.createElement('code');
      seed.className = 'selectable';
      seed.textContent = '-1234567890';
      document.getElementById('home-body').append(seed);
      const menu = (el) => !el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
      const out = [menu(document.getElementById('nav')), menu(field), menu(seed)];
      seed.remove();
      return out;
    });
    assert.deepEqual(r, [true, false, false]);
  });

  test('the role page asks for compositing while it shows and lets go once it has faded out', async () => {
    const calls = () => page.evaluate(() => window.__compositing.splice(0));
    assert.deepEqual(await calls(), [], 'the home page needs none');
    await page.evaluate(() => go('skin'));
    assert.deepEqual(await calls(), [true]);
    // Away and straight back within the fade: the figure never loses its
    // depth. The home page's own fade ends after the release would have come.
    await page.evaluate(() => {
      go('home');
      go('skin');
    });
    await until(() => page.evaluate(() => !document.getElementById('page-home').classList.contains('leaving')), 'the fade');
    assert.deepEqual(await calls(), []);
    await page.evaluate(() => go('settings'));
    await until(() => page.evaluate(() => window.__compositing.length > 0), 'the release');
    assert.deepEqual(await calls(), [false]);
    await page.evaluate(() => go('home'));
    await until(() => page.evaluate(() => !document.getElementById('page-settings').classList.contains('leaving')), 'the fade');
    assert.deepEqual(await calls(), [], 'nothing to let go of');
  });
});
