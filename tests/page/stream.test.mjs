// The page's event stream against the real launcher, through a proxy that
// cuts the stream as a dropped connection would.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, missing, openPage, shellReady, startLauncher, startProxy, until, writeInstance } from './support.mjs';

const skip = missing();

describe('event stream', { skip: skip ?? false }, () => {
  let launcher;
  let proxy;
  let browser;
  let page;
  let errors;

  before(async () => {
    launcher = await startLauncher({
      prepare(data) {
        writeInstance(data + '/.minecraft', 'inst-a', { name: '樱花生存', created: 1700000000 });
      },
    });
    assert.equal((await launcher.rpc('addOffline', { name: 'Steve' })).error, undefined);
    proxy = await startProxy(launcher.port);
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, `http://127.0.0.1:${proxy.port}/#${launcher.token}`));
    await shellReady(page);
  });

  after(async () => {
    await browser?.close();
    await proxy?.close();
    await launcher?.stop();
  });

  test('a cut stream reconnects after about 1.5 s and later events are handled', async () => {
    await until(() => proxy.open('GET /api/events') === 1, 'the first stream');
    const before = proxy.count('GET /api/events');
    const cutAt = Date.now();
    assert.equal(proxy.cut('GET /api/events'), 1);
    await until(() => proxy.count('GET /api/events') > before && proxy.open('GET /api/events') === 1, 'the stream to reconnect', 8000);
    const gap = Date.now() - cutAt;
    assert.ok(gap >= 1400 && gap < 5000, `reconnected after ${gap} ms`);

    // A real launch that fails at its Java step: task start, stages, task error.
    const states = [];
    page.on('request', (req) => { if (req.url().endsWith('/api/state')) states.push(Date.now()); });
    await page.evaluate(() => { window.__barShown = false; new MutationObserver(() => { if (!document.getElementById('taskbar').hidden) window.__barShown = true; }).observe(document.getElementById('taskbar'), { attributes: true }); });
    const answer = await page.evaluate(() => api('launch', { id: 'inst-a' }).then(() => 'ok', (e) => e.message));
    assert.equal(answer, 'ok');
    const toastText = await until(() => page.evaluate(() => document.querySelector('#toasts .toast.err')?.textContent), 'the error toast', 15000);
    assert.match(toastText, /^获取 Java 运行时列表失败：/);
    await until(() => states.length > 0, 'the refresh after the task');
    const r = await page.evaluate(() => ({ curTask, barShown: window.__barShown, stage: curStage }));
    assert.deepEqual(r, { curTask: null, barShown: false, stage: r.stage });
    assert.ok(r.stage.length > 0, 'stages arrived');
    assert.deepEqual(errors, []);
  });
});
