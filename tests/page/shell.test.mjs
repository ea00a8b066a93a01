// The page shell in headless Chromium against the real launcher binary.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  SCREENSHOTS, ensureDir, frames, injectAxe, launchBrowser, missing, openPage, pageModules, settled, shellReady, startLauncher,
  until, writeInstance, addSheet } from './support.mjs';

const skip = missing();
if (skip) console.log('# page tests skipped: ' + skip);

// Names from outside that must reach the screen as text, never as markup.
const EVIL_NAME = `<img src=x onerror="window.__pwned=1">&amp; "樱" 'x'</b>`;
const EVIL_INSTANCE = `<script>window.__pwned=2</script>樱花 & "生存"`;

describe('page shell', { skip: skip ?? false }, () => {
  let launcher;
  let browser;
  let page;
  let errors;
  let setConfigKnown = false;

  before(async () => {
    launcher = await startLauncher({
      prepare(data) {
        // An account file as a Microsoft sign-in could leave it: the name is the
        // outside service's, so nothing about it is trusted.
        writeFileSync(path.join(data, 'accounts.json'), JSON.stringify({
          accounts: [{ id: 'a1b2c3', name: EVIL_NAME, type: 'msa' }],
        }));
        writeFileSync(path.join(data, 'config.json'), JSON.stringify({ account: 'a1b2c3' }));
        writeInstance(path.join(data, '.minecraft'), 'sakura-1', { name: EVIL_INSTANCE, created: 1700000000 });
        writeInstance(path.join(data, '.minecraft'), 'plain-2', { name: '第二个', created: 1600000000 });
      },
    });
    const probe = await launcher.rpc('setConfig', {});
    setConfigKnown = !String(probe.error ?? '').startsWith('未知方法');
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, launcher.url));
    await shellReady(page);
  });

  after(async () => {
    await browser?.close();
    await launcher?.stop();
  });

  test('renders the shell from the state snapshot', async () => {
    const shell = await page.evaluate(() => ({
      pages: [...document.querySelectorAll('#nav button[data-page]')].map((b) => [b.dataset.page, b.textContent.trim()]),
      sections: [...document.querySelectorAll('main > section')].map((s) => s.id),
      on: document.querySelector('#nav button.on')?.dataset.page,
      highlight: [document.getElementById('navHl').style.height, document.getElementById('navHl').style.transform,
        document.querySelector('#nav button.on').offsetHeight + 'px', 'translateY(' + document.querySelector('#nav button.on').offsetTop + 'px)'],
      about: document.getElementById('aboutVersion').textContent,
      type: document.getElementById('acctType').textContent,
      title: document.title,
      theme: document.documentElement.dataset.theme,
      splash: !!document.getElementById('splash'),
      taskbar: document.getElementById('taskbar').hidden,
    }));
    assert.deepEqual(shell.pages, [['home', '首页'], ['skin', '角色'], ['instances', '实例库'],
      ['resources', '资源中心'], ['wiki', 'Wiki'], ['diagnose', '诊断中心'], ['settings', '设置']]);
    assert.deepEqual(shell.sections, ['page-home', 'page-skin', 'page-instances', 'page-resources',
      'page-wiki', 'page-diagnose', 'page-settings']);
    assert.equal(shell.on, 'home');
    assert.deepEqual(shell.highlight.slice(0, 2), shell.highlight.slice(2), 'the highlight sits behind the current entry');
    assert.equal(shell.about, '版本 0.7.0');
    assert.equal(shell.type, '微软账户');
    assert.equal(shell.title, 'Quillaven 雀岚启动器');
    assert.equal(shell.theme, 'sakura');
    assert.equal(shell.taskbar, true);
    await until(() => page.evaluate(() => !document.getElementById('splash')), 'the splash to go');
    assert.deepEqual(errors, []);
  });

  test('a view\'s script that comes late holds the first snapshot back until it has run', async () => {
    // The modules all run before the page asks for its first snapshot, so a
    // slow view script delays the snapshot instead of missing it.
    const order = [];
    // The home view's script is held back until every other script of the page has arrived.
    const others = pageModules().filter((f) => f !== 'views_home.js');
    const { page: late, context } = await openPage(browser, launcher.url, {
      routes: async (p) => {
        const served = new Set();
        let allServed;
        const othersServed = new Promise((r) => { allServed = r; });
        p.on('requestfinished', (r) => {
          const name = new URL(r.url()).pathname.slice(1);
          if (others.includes(name)) served.add(name);
          if (served.size === others.length) allServed();
        });
        await p.route('**/api/state', async (route) => {
          order.push('state');
          await route.fulfill({ response: await route.fetch() });
        });
        await p.route('**/views_home.js', async (route) => {
          await othersServed;
          order.push('views_home.js');
          await route.continue();
        });
      },
    });
    await shellReady(late);
    const seen = await late.evaluate(() => [document.getElementById('heroName').textContent,
      document.getElementById('playBtn').textContent]);
    await context.close();
    assert.equal(order[0], 'views_home.js', order.join());
    assert.ok([EVIL_INSTANCE, '第二个'].includes(seen[0]), seen[0]);
    assert.equal(seen[1], '开始游戏');
  });

  test('texts from the back end are shown as text', async () => {
    // A view drawing the instances as rows, through the one list helper.
    await page.evaluate(() => {
      const box = document.createElement('div');
      box.id = 'testList';
      document.getElementById('home-body').append(box);
      VIEWS.home = {
        render() {
          patchList(box, (S.instances || []).map((i) => ({
            key: i.id, data: i.name,
            build: () => {
              const card = el('div', 'inst-card');
              card.title = i.name;
              card.append(el('b', '', i.name));
              return card;
            },
          })), () => el('p', '', '还没有实例'));
        },
      };
      render();
    });
    const seen = await page.evaluate(() => ({
      chip: document.getElementById('acctName').textContent,
      chipMarkup: document.getElementById('acctChip').querySelectorAll('img, b b').length,
      names: [...document.querySelectorAll('#testList b')].map((b) => b.textContent),
      titles: [...document.querySelectorAll('#testList .inst-card')].map((c) => c.title),
      scripts: document.querySelectorAll('#testList script').length,
      pwned: window.__pwned,
    }));
    assert.equal(seen.chip, EVIL_NAME);
    assert.equal(seen.chipMarkup, 0);
    assert.deepEqual(seen.names, [EVIL_INSTANCE, '第二个']);
    assert.deepEqual(seen.titles, [EVIL_INSTANCE, '第二个']);
    assert.equal(seen.scripts, 0);
    assert.equal(seen.pwned, undefined);

    // Messages and event texts go into toasts as text as well.
    const toasts = await page.evaluate(() => {
      toast('<b>粗</b> & "引号"', true);
      dispatch('installed', '<img src=x onerror="window.__pwned=3">');
      dispatch('fixed', "修好了 ' &amp;");
      return [...document.querySelectorAll('#toasts .toast')].slice(-3)
        .map((t) => [t.textContent, t.children.length]);
    });
    assert.deepEqual(toasts, [['<b>粗</b> & "引号"', 0],
      ['安装完成：<img src=x onerror="window.__pwned=3">', 0], ["修好了 ' &amp;", 0]]);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });

  test('a refresh that changes nothing replaces no element', async () => {
    // Work the page defers to idle time after start-up (the skin figure, the
    // library's cards) is not a refresh: let it finish first.
    try {
      await page.waitForFunction(() => !!document.getElementById('libCards').dataset.list && typeof viewer !== 'undefined' && !!viewer?.key,
        null, { timeout: 15000 });
    } catch (e) {
      // Say what the page had done, for a failure seen only on a loaded machine.
      const seen = await page.evaluate(() => ({
        list: document.getElementById('libCards').dataset.list ?? null,
        viewer: typeof viewer === 'undefined' ? 'none' : viewer?.key ?? null,
        instances: S?.instances?.length ?? null, page: curPage,
        play: document.getElementById('playBtn').textContent,
        toasts: [...document.querySelectorAll('#toasts .toast')].map((t) => t.textContent),
      }));
      e.message += ': ' + JSON.stringify(seen);
      throw e;
    }
    const result = await page.evaluate(async () => {
      const before = [...document.querySelectorAll('#testList > *')];
      const changes = [];
      const watch = new MutationObserver((records) => {
        for (const r of records) {
          // Toasts and the falling petals live on their own clocks, not the refresh's.
          if (r.target.closest && r.target.closest('#toasts, #petals')) continue;
          if (r.type === 'childList' || r.type === 'characterData') changes.push(r.target.id || r.target.nodeName);
        }
      });
      watch.observe(document.body, { childList: true, subtree: true, characterData: true });
      await refresh();
      await refresh();
      // What a render leaves for a frame (the highlight, the avatars) is drawn by then.
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      watch.disconnect();
      const now = [...document.querySelectorAll('#testList > *')];
      return { same: before.length === 2 && before.every((el, i) => el === now[i]), changes };
    });
    assert.ok(result.same, 'the list keeps its elements');
    assert.deepEqual(result.changes, []);
  });

  test('patchList keeps, moves, replaces and removes by key', async () => {
    const r = await page.evaluate(() => {
      const box = document.createElement('div');
      const item = (k, text) => ({ key: k, data: text, build: () => el('p', '', text) });
      const empty = () => el('i', '', '空');
      patchList(box, [item('a', 'A'), item('b', 'B'), item('c', 'C')], empty);
      const firstBuild = box.classList.contains('anim-in') && !box.querySelector('.noanim');
      const [a, b, c] = box.children;
      patchList(box, [item('c', 'C'), item('a', 'A2'), item('d', 'D')], empty);
      const kids = [...box.children];
      const out = {
        firstBuild,
        order: kids.map((k) => k.dataset.key + ':' + k.textContent),
        cKept: kids[0] === c, aReplaced: kids[1] !== a, bGone: !b.isConnected,
        laterNoAnim: kids[2].classList.contains('noanim') && !kids[0].classList.contains('noanim'),
      };
      box.append(document.createElement('span'));
      patchList(box, [item('c', 'C')], empty);
      out.strayRemoved = box.children.length === 1 && box.firstElementChild === c;
      // A row that can be brought up to date keeps its element.
      patchList(box, [{ ...item('c', 'C3'), update: (row) => { row.textContent = 'C3'; } }], empty);
      out.updatedInPlace = box.firstElementChild === c && c.textContent === 'C3';
      patchList(box, [{ ...item('c', 'C3'), update: () => { throw new Error('nothing changed'); } }], empty);
      patchList(box, [], empty);
      out.empty = [box.innerHTML, box.dataset.list];
      patchList(box, [item('e', 'E')], empty);
      out.afterEmpty = box.children.length === 1 && box.firstElementChild.classList.contains('noanim');
      // A key given twice still gets two rows, and does not shift the others.
      patchList(box, [item('x', '1'), item('x', '2'), item('y', 'Y'), item('e', 'E')], empty);
      out.odd = [...box.children].map((k) => k.dataset.key + ':' + k.textContent);
      return out;
    });
    assert.ok(r.firstBuild, 'only the first build animates');
    assert.deepEqual(r.order, ['c:C', 'a:A2', 'd:D']);
    assert.ok(r.cKept && r.aReplaced && r.bGone && r.laterNoAnim && r.strayRemoved);
    assert.ok(r.updatedInPlace, 'a changed row with an update keeps its element');
    assert.deepEqual(r.empty, ['<i>空</i>', 'empty']);
    assert.ok(r.afterEmpty, 'a list after the empty state is no first build');
    assert.deepEqual(r.odd, ['x:1', 'x\u00001:2', 'y:Y', 'e:E']);
  });

  test('formatting, storage and media URLs', async () => {
    const r = await page.evaluate(() => {
      const now = Math.floor(Date.now() / 1000);
      return {
        bytes: [0, 1536, 1048576, 1048577, 5.5 * 1048576].map(fmtBytes),
        hours: [0, 90, 3599, 3600, 5400].map(hours),
        ago: [0, now - 10, now - 1800, now - 7200, now - 3 * 86400].map(ago),
        stored: (storeSet('lastSpeed', 1234), [storeGet('lastSpeed'), localStorage.getItem('qv.lastSpeed'), storeGet('nothing')]),
        cover: coverURL('world', 'a b&c', '世界/1', 7),
        img: [imgURL('https://cdn.modrinth.com/x.png?a=1'), imgURL('https://example.org/y.png'), imgURL('http://cdn.modrinth.com/z.png')],
        skin: /^\/api\/skin\?t=[0-9a-f]{32}&id=a%2Fb&_=\d+$/.test(skinURL('a/b')),
        loaders: ['fabric', 'neoforge', '', 'liteloader'].map(loaderName),
      };
    });
    assert.deepEqual(r.bytes, ['0 KB', '2 KB', '1024 KB', '1.0 MB', '5.5 MB']);
    assert.deepEqual(r.hours, ['0 分钟', '2 分钟', '60 分钟', '1.0 小时', '1.5 小时']);
    assert.deepEqual(r.ago, ['还没玩过', '1 分钟前', '30 分钟前', '2 小时前', '3 天前']);
    assert.deepEqual(r.stored, [1234, '1234', null]);
    assert.match(r.cover, /^\/api\/cover\?t=[0-9a-f]{32}&kind=world&inst=a%20b%26c&world=%E4%B8%96%E7%95%8C%2F1&v=7$/);
    assert.match(r.img[0], /^\/api\/img\?t=[0-9a-f]{32}&u=https%3A%2F%2Fcdn\.modrinth\.com%2Fx\.png%3Fa%3D1$/);
    assert.deepEqual(r.img.slice(1), ['https://example.org/y.png', 'http://cdn.modrinth.com/z.png']);
    assert.ok(r.skin);
    assert.deepEqual(r.loaders, ['Fabric', 'NeoForge', '原版', 'liteloader']);
  });

  test('confirmTwice, segmented controls and the leaving page', async () => {
    const r = await page.evaluate(async () => {
      const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
      const btn = document.createElement('button');
      btn.textContent = '删除';
      const out = { first: confirmTwice(btn), armedText: btn.textContent };
      out.second = confirmTwice(btn);
      out.restored = btn.textContent;
      confirmTwice(btn, '真的删除？');
      out.custom = btn.textContent;
      await sleep(2600);
      out.expired = [btn.textContent, confirmTwice(btn)];

      const seg = document.createElement('div');
      seg.innerHTML = '<button data-v="">原版</button><button data-v="fabric">Fabric</button><button data-k="x">X</button>';
      out.none = segVal(seg);
      setSeg(seg, 'fabric');
      out.fabric = [segVal(seg), seg.querySelectorAll('.on').length];
      setSeg(seg, 'x');
      out.k = segVal(seg);

      go('home');
      await sleep(500);
      go('skin');
      out.leaving = document.getElementById('page-home').classList.contains('leaving');
      await sleep(600);
      out.left = document.getElementById('page-home').classList.contains('leaving');
      go('nosuch');
      out.still = curPage;
      go('home');
      return out;
    });
    assert.deepEqual(r, {
      first: false, armedText: '确认？', second: true, restored: '删除', custom: '真的删除？',
      expired: ['删除', false], none: '', fabric: ['fabric', 1], k: 'x', leaving: true, left: false, still: 'skin',
    });
  });

  test('an unreadable answer is "服务无响应" and the envelope decides', async () => {
    await page.route('**/api/state', (route) => route.fulfill({
      status: 502, contentType: 'text/html', body: '<html><body><h1>502 Bad Gateway</h1></body></html>',
    }));
    await page.route('**/api/okay', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"result":42}' }));
    const r = await page.evaluate(async () => {
      const out = {};
      try { await api('state'); } catch (e) { out.html = e.message; }
      out.okay = await api('okay');
      try { await api('nosuch'); } catch (e) { out.unknown = e.message; }
      try { await call('nosuch'); } catch (e) { out.toast = document.querySelector('#toasts .toast:last-child').textContent; }
      return out;
    });
    await page.unroute('**/api/state');
    await page.unroute('**/api/okay');
    assert.deepEqual(r, { html: '服务无响应', okay: 42, unknown: '未知方法 nosuch', toast: '未知方法 nosuch' });
  });

  test('a snapshot that arrives after a newer one is not shown', async () => {
    // The first snapshot asked for in each round is held back until the newer
    // answer is on the screen; it says what an older one would (a game still
    // running, the map still shown, the account's old name). The account chip
    // is drawn from every snapshot, whichever views an earlier test replaced.
    let calls = 0;
    let release;
    let held;
    const holdNext = () => { calls = 0; held = new Promise((r) => { release = r; }); };
    await page.exposeFunction('__releaseOlderState', () => release());
    await page.route('**/api/state', async (route) => {
      if (++calls > 1) return route.continue();
      const real = await route.fetch();
      const env = await real.json();
      env.result.running = true;
      env.result.config.hideMap = false;
      env.result.accounts[0].name = '旧名字';
      await held;
      return route.fulfill({ response: real, json: env });
    });
    holdNext();
    const r = await page.evaluate(async () => {
      const shown = () => [S.running, document.getElementById('acctName').textContent];
      const older = refresh();
      await refresh();
      const newer = shown();
      await window.__releaseOlderState();
      await older;
      return { newer, after: shown() };
    });
    assert.equal(calls, 2);
    assert.deepEqual(r, { newer: [false, EVIL_NAME], after: [false, EVIL_NAME] });

    // The newer part can be the settings that a change answered with.
    if (setConfigKnown) {
      holdNext();
      const seen = await page.evaluate(async () => {
        const older = refresh();
        await setCfg({ hideMap: true });
        await window.__releaseOlderState();
        await older;
        const out = [S.config.hideMap, document.getElementById('acctName').textContent];
        await setCfg({ hideMap: false });
        return out;
      });
      assert.deepEqual(seen, [true, EVIL_NAME]);
    }
    await page.unroute('**/api/state');
  });

  test('reload, devtools and zoom keys are blocked; Ctrl+number goes to pages', async () => {
    let navigations = 0;
    const count = (f) => { if (f === page.mainFrame()) navigations++; };
    page.on('framenavigated', count);
    await page.evaluate(() => {
      window.__marker = 1;
      window.__prevented = [];
      // Registered after the shell's own handler, so it sees its verdict.
      addEventListener('keydown', (e) => window.__prevented.push([e.key, e.ctrlKey, e.defaultPrevented]));
      addEventListener('wheel', (e) => window.__prevented.push(['wheel', e.ctrlKey, e.defaultPrevented]), { passive: false });
    });
    await page.locator('body').click({ position: { x: 700, y: 400 } });
    for (const k of ['F5', 'Control+r', 'Control+Shift+R', 'F12', 'Control+Shift+i', 'Control+p', 'Alt+ArrowLeft', 'Control+a']) {
      await page.keyboard.press(k);
    }
    await page.mouse.move(700, 400);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -200);
    await page.keyboard.up('Control');
    await until(() => page.evaluate(() => window.__prevented.some((p) => p[0] === 'wheel')), 'the wheel event');
    const r = await page.evaluate(() => ({ marker: window.__marker, prevented: window.__prevented }));
    page.off('framenavigated', count);
    assert.equal(navigations, 0);
    assert.equal(r.marker, 1, 'the page was not reloaded');
    const verdict = Object.fromEntries(r.prevented.filter((p) => p[0] !== 'Control' && p[0] !== 'Shift' && p[0] !== 'Alt')
      .map(([k, ctrl, prevented]) => [(ctrl ? 'Ctrl+' : '') + k, prevented]));
    assert.deepEqual(verdict, {
      F5: true, 'Ctrl+r': true, 'Ctrl+R': true, F12: true, 'Ctrl+i': true, 'Ctrl+p': true, ArrowLeft: true,
      'Ctrl+a': false, 'Ctrl+wheel': true,
    });

    // With the wiki on, Ctrl+5 is the wiki; switched off, the numbers close up.
    await page.keyboard.press('Control+5');
    assert.equal(await page.evaluate(() => curPage), 'wiki');
    await page.evaluate(() => { S.config.hideWiki = true; render(); });
    for (const [key, want] of [['Control+5', 'diagnose'], ['Control+6', 'settings'], ['Control+7', 'settings'], ['Control+1', 'home']]) {
      await page.keyboard.press(key);
      assert.equal(await page.evaluate(() => curPage), want, key);
    }
    await page.evaluate(() => { S.config.hideWiki = false; render(); });
  });

  test('a dropped modpack is uploaded, other files are ignored', async () => {
    const uploads = [];
    page.on('request', (req) => { if (req.url().includes('/api/upload')) uploads.push(new URL(req.url()).searchParams.get('name')); });
    // Asked for before the drop: a small upload may well be answered before
    // the first upload is seen.
    const finished = page.waitForEvent('requestfinished', { predicate: (r) => r.url().includes('/api/upload') });
    await page.evaluate(() => {
      for (const name of ['整合包 One.MRPACK', 'cover.png']) {
        const dt = new DataTransfer();
        dt.items.add(new File(['PK'], name));
        document.getElementById('main').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
      }
    });
    // Both drops start their uploads at once, so the other one would have been sent before this one ends.
    await until(() => uploads.length > 0, 'the upload');
    await finished;
    assert.deepEqual(uploads, ['整合包 One.MRPACK']);
  });

  test('the task bar follows task, stage and progress events', async () => {
    const r = await page.evaluate(() => {
      const bar = document.getElementById('taskbar');
      const seen = [];
      dispatch('task', { state: 'start', label: '启动 樱花' });
      seen.push(['launch', bar.hidden, curTask]);
      dispatch('task', { state: 'done', label: '启动 樱花' });
      dispatch('task', { state: 'start', label: '安装 1.21' });
      dispatch('stage', '下载游戏文件');
      dispatch('progress', { stage: '下载游戏文件', done: 3, total: 12, bytes: 0, speed: 2 * 1048576 + 1 });
      seen.push(['install', bar.hidden, document.getElementById('taskLabel').textContent,
        document.getElementById('taskStage').textContent, document.getElementById('taskInfo').textContent,
        document.getElementById('taskFill').style.width]);
      dispatch('progress', { stage: 'x', done: 0, total: 0, bytes: 2048, speed: 0 });
      seen.push(['nospeed', document.getElementById('taskInfo').textContent, document.getElementById('taskFill').style.width]);
      dispatch('task', { state: 'cancelled', label: '安装 1.21', error: 'x' });
      seen.push(['end', bar.hidden, curTask, document.querySelector('#toasts .toast:last-child').textContent]);
      dispatch('constructor', {});
      dispatch('__proto__', {});
      return seen;
    });
    assert.deepEqual(r, [
      ['launch', true, '启动 樱花'],
      ['install', false, '安装 1.21', '下载游戏文件', '3/12 · 2.0 MB/s', '25%'],
      ['nospeed', '0/0 · 2 KB', '0%'],
      ['end', true, null, '已取消'],
    ]);
    assert.deepEqual(errors, []);
  });

  test('the launch strip ends with "ready" or "exit" in whichever order they and "started" come', async () => {
    const r = await page.evaluate(() => {
      const seen = [];
      // The last two are a game that exits at once, before or after saying it is ready.
      for (const order of [['started', 'ready', 'exit'], ['ready', 'started', 'exit'],
        ['exit', 'started'], ['ready', 'exit', 'started']]) {
        dispatch('task', { state: 'start', label: '启动 x' });
        showStrip('检查文件', 0, '');
        for (const type of order) dispatch(type, { id: 'x', ms: 1200, code: 0, played: 1 });
        dispatch('task', { state: 'done', label: '启动 x' });
        seen.push([document.getElementById('launchStrip').hidden, document.getElementById('playBtn').hidden]);
      }
      return seen;
    });
    assert.deepEqual(r, Array(4).fill([true, false]), 'strip hidden, play button shown');
    assert.deepEqual(errors, []);
  });

  test('keyboard alone: focus is visible, Enter and Space work, Escape closes and returns focus', async () => {
    // Focus moved by the keyboard from a known place, so focus-visible applies.
    await page.evaluate(() => go('home'));
    await page.focus('#searchBtn');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Tab');
    const first = await page.evaluate(() => ({
      id: document.activeElement.id, outline: getComputedStyle(document.activeElement).outlineStyle,
    }));
    assert.equal(first.id, 'searchBtn');
    assert.notEqual(first.outline, 'none', 'focus is visible');

    // Tab reaches every entry in order, then the account chip.
    const order = [];
    const unringed = [];
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press('Tab');
      const [name, outline] = await page.evaluate(() => [document.activeElement.dataset.page || document.activeElement.id,
        getComputedStyle(document.activeElement).outlineStyle]);
      order.push(name);
      if (outline === 'none') unringed.push(name);
    }
    assert.deepEqual(order, ['home', 'skin', 'instances', 'resources', 'wiki', 'diagnose', 'settings', 'acctChip']);
    assert.deepEqual(unringed, [], 'every focused control shows its focus');

    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => curPage), 'settings');

    // The search button opens the palette; Escape closes it and focus returns.
    await page.focus('#searchBtn');
    await page.keyboard.press('Space');
    assert.equal(await page.evaluate(() => document.getElementById('dlg-palette').open), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'paletteInput');
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('dlg-palette').open, document.activeElement.id]),
      [false, 'searchBtn']);

    // Ctrl+K toggles it; Escape also hides popovers.
    await page.keyboard.press('Control+k');
    assert.equal(await page.evaluate(() => document.getElementById('dlg-palette').open), true);
    await page.keyboard.press('Control+k');
    assert.equal(await page.evaluate(() => document.getElementById('dlg-palette').open), false);
    await page.evaluate(() => togglePopover(document.getElementById('acctMenu'), document.getElementById('acctChip')));
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.getElementById('acctMenu').hidden), true);
  });

  test('a toast shows above an open dialog and the stack closes when empty', async () => {
    const r = await page.evaluate(async () => {
      document.querySelectorAll('#toasts .toast').forEach((el) => el.remove());
      toast('先来的消息');
      openDialog('dlg-palette');
      toast('对话框里的错误', true);
      // Both are in the top layer; the stack was shown again after the dialog, so it is drawn above it.
      const shown = [document.getElementById('dlg-palette').matches(':modal'),
        document.getElementById('toasts').matches(':popover-open'), document.querySelectorAll('#toasts .toast').length];
      hideAll();
      await new Promise((done) => setTimeout(done, 5800));
      return { shown, closed: !document.getElementById('toasts').matches(':popover-open') };
    });
    assert.deepEqual(r, { shown: [true, true, 2], closed: true });
  });

  test('each theme passes axe and is photographed', async () => {
    const dir = ensureDir(SCREENSHOTS);
    await page.evaluate(() => {
      // The screenshots show the shell as a player sees it: no test view, no focus ring.
      delete VIEWS.home;
      document.getElementById('testList')?.remove();
      go('settings');
      hideAll();
    });
    const sent = [];
    const onRequest = (req) => { if (req.url().endsWith('/api/setConfig')) sent.push(req.postDataJSON()); };
    page.on('request', onRequest);
    await injectAxe(page);
    // Contrast is judged on the theme's colours, not halfway through a colour
    // transition that a busy machine may not have finished drawing.
    await addSheet(page, '*, *::before, *::after { transition: none !important; }');

    for (const theme of ['white', 'black', 'sakura']) {
      const refreshed = page.waitForResponse((r) => r.url().endsWith('/api/state'));
      const atOnce = await page.evaluate((th) => {
        document.querySelector(`#themeSeg button[data-v="${th}"]`).click();
        return document.documentElement.dataset.theme;
      }, theme);
      assert.equal(atOnce, theme, 'switched at once');
      // Let the save and its refresh finish, then draw from the page's own copy,
      // which holds the theme whether or not the service could keep it.
      await refreshed;
      await until(() => page.evaluate(() => !refreshing()), 'the refresh to be drawn');
      await page.evaluate((th) => { S.config.theme = th; render(); }, theme);
      await page.evaluate(() => document.querySelectorAll('#toasts .toast').forEach((el) => el.remove()));
      const violations = await page.evaluate(async () => {
        const r = await axe.run(document, { resultTypes: ['violations'] });
        return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
      });
      assert.deepEqual(violations, [], theme);
      for (const [pageName, file] of [['home', `${theme}.png`], ['settings', `${theme}-settings.png`]]) {
        await page.evaluate((p) => { go(p); document.activeElement?.blur(); }, pageName);
        await settled(page);
        await page.screenshot({ path: path.join(dir, file) });
      }
      await page.evaluate(() => go('settings'));
    }
    page.off('request', onRequest);
    assert.deepEqual(sent, [{ theme: 'white' }, { theme: 'black' }, { theme: 'sakura' }]);
  });

  test('a picked theme is kept by the service and served with the page', async (t) => {
    if (!setConfigKnown) {
      t.skip('the service has no setConfig yet');
      return;
    }
    await page.evaluate(() => go('settings'));
    await page.click('#themeSeg button[data-v="black"]');
    await until(() => JSON.parse(readFileSync(path.join(launcher.data, 'config.json'), 'utf8')).theme === 'black',
      'config.json to hold the theme');
    // A refresh sent before the change may still answer with the old theme;
    // the next one brings the new.
    await until(async () => (await page.evaluate(() => S.config.theme)) === 'black', 'the state to hold the theme');
    const served = await (await fetch(`http://127.0.0.1:${launcher.port}/`)).text();
    assert.match(served, /<html lang="zh-CN" data-theme="black">/);
    await page.goto(launcher.url.replace('/#', '/?again#'));
    await shellReady(page);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'black');
    await page.evaluate(() => pickTheme('sakura'));
  });
});

describe('page shell without the service', { skip: skip ?? false }, () => {
  let launcher;
  let browser;

  before(async () => {
    launcher = await startLauncher();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await launcher?.stop();
  });

  for (const [what, suffix] of [['a missing token', '/'], ['a wrong token', '/#0123456789abcdef0123456789abcdef']]) {
    test(`${what} shows "无法连接本地服务：" and keeps the shell`, async () => {
      const { page, context, errors } = await openPage(browser, `http://127.0.0.1:${launcher.port}${suffix}`);
      await page.waitForSelector('#toasts .toast.err');
      await shellReady(page);
      const r = await page.evaluate(() => ({
        toast: document.querySelector('#toasts .toast.err').textContent,
        nav: document.querySelectorAll('#nav button').length,
        splash: !!document.getElementById('splash') && !document.getElementById('splash').classList.contains('done'),
        stream: eventSource,
      }));
      await context.close();
      assert.deepEqual(r, { toast: '无法连接本地服务：服务无响应', nav: 7, splash: false, stream: null });
      assert.deepEqual(errors, []);
    });
  }

  test('reduced motion: no splash, no petals, no moving blobs', async () => {
    const { page, context, errors } = await openPage(browser, launcher.url, { reducedMotion: 'reduce' });
    await shellReady(page);
    // Everything that starts the petals (a timer after start-up, the focus, a
    // shown window) asks them now; none may start them.
    await page.evaluate(() => {
      updatePetals();
      dispatchEvent(new Event('focus'));
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await frames(page);
    const r = await page.evaluate(() => ({
      splash: !!document.getElementById('splash'),
      petals: petals.running,
      blobAnimation: getComputedStyle(document.querySelector('.blobs i')).animationName,
      pageTransition: getComputedStyle(document.getElementById('page-home')).transitionDuration,
    }));
    await context.close();
    assert.deepEqual(r, { splash: false, petals: false, blobAnimation: 'none', pageTransition: '0s' });
    assert.deepEqual(errors, []);
  });

  test('petals fall in sakura only', async () => {
    const { page, context } = await openPage(browser, launcher.url);
    await shellReady(page);
    await page.bringToFront();
    await until(() => page.evaluate(() => petals.running), 'the petals to start');
    const count = await page.evaluate(() => petals.list.length);
    await page.evaluate(() => { S.config.theme = 'white'; render(); });
    await until(() => page.evaluate(() => !petals.running), 'the petals to stop');
    await context.close();
    assert.equal(count, 9);
  });

  test('petals rest while a game runs and fall again once it has ended', async () => {
    const { page, context } = await openPage(browser, launcher.url);
    await shellReady(page);
    await page.bringToFront();
    await until(() => page.evaluate(() => petals.running), 'the petals to start');
    await page.evaluate(() => { S.running = true; });
    await until(() => page.evaluate(() => !petals.running && !document.getElementById('petals').classList.contains('on')), 'the petals to rest');
    // The player comes back to the launcher after the game.
    await page.evaluate(() => { S.running = false; dispatchEvent(new Event('focus')); });
    await until(() => page.evaluate(() => petals.running), 'the petals to fall again');
    await context.close();
  });
});
