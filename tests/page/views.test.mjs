// Every view and dialog in each theme: photographed, checked with axe-core,
// reached by keyboard, and fed hostile text from every source.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  SCREENSHOTS, ensureDir, injectAxe, launchBrowser, missing, openPage, settled, shellReady, startLauncher, until, writeInstance, addSheet } from './support.mjs';

const skip = missing();
if (skip) console.log('# view tests skipped: ' + skip);

// Markup that would run if any view inserted outside text as HTML.
const EVIL = (n) => `<img src=x onerror="window.__pwned=${n}">`;
const ICON = 'https://cdn.modrinth.com/data/abc/icon.png';

// Answers for the methods whose back end may not be built yet, so the views
// are drawn with content; each text holds the hostile markup.
const FAKE = {
  content: (p) => (p.kind === 'shader' ? null : [
    { name: 'sodium', file: 'sodium.jar', enabled: true, size: 812000 },
    { name: 'lithium', file: 'lithium.jar.disabled', enabled: false, size: 420000 },
    { name: 'evil', file: 'evil.jar', enabled: true, size: 1000 },
  ]),
  contentInfo: (p) => ({ offline: false, items: p.kind === 'shader' ? [] : [
    { name: 'sodium', file: 'sodium.jar', enabled: true, size: 812000, title: '钠 Sodium', version: '0.5.3', icon: ICON },
    { name: 'lithium', file: 'lithium.jar.disabled', enabled: false, size: 420000, title: '锂 Lithium', version: '0.11.2' },
    { name: 'evil', file: 'evil.jar', enabled: true, size: 1000, title: EVIL(3) + '模组', version: EVIL(4) },
  ] }),
  checkUpdates: () => [{ file: 'sodium.jar', title: '钠 Sodium', from: '0.5.3', to: '0.5.8', project: 'AANobbMI' }],
  search: (p) => ({ total_hits: 3, hits: [
    { project_id: 'AANobbMI', title: '钠 Sodium', description: '现代的渲染引擎，大幅提升帧率', author: 'jellysquid3', downloads: 123456789, categories: ['fabric', 'quilt', 'optimization'], icon_url: ICON },
    { project_id: 'P7dR8mSH', title: 'Fabric API', description: '核心库', author: 'modmuss50', downloads: 12345, categories: ['fabric'] },
    { project_id: 'evil', title: EVIL(5), description: EVIL(6), author: EVIL(7), downloads: 9999, categories: ['forge'], icon_url: ICON },
  ].slice(0, p.offset ? 0 : 3) }),
  optimizeState: () => ({ supported: true, sticky: true }),
  logs: () => ['[12:00:01] [main/INFO]: Setting user: Steve', '[12:00:02] [main/WARN]: 缺少声音文件',
    '[12:00:03] [main/ERROR]: ' + EVIL(8), 'Caused by: java.lang.IllegalStateException'],
  javaList: () => [{ path: '/usr/lib/jvm/java-17-openjdk-amd64/bin/java', home: '/usr/lib/jvm/java-17-openjdk-amd64', version: '17.0.15', major: 17, bits64: true, vendor: '', managed: false },
    { path: '/data/runtime/java-runtime-delta/bin/java', home: '', version: '21.0.3', major: 21, bits64: true, vendor: '', managed: true }],
};
const DIAGNOSIS = {
  title: 'Java 版本太旧' + EVIL(9), detail: '这个实例需要 Java 17，' + EVIL(10),
  evidence: 'java.lang.UnsupportedClassVersionError: ' + EVIL(11), fix: 'java', fixLabel: '下载 Java 17 并重试', fixArg: '17', report: '/tmp/crash.txt',
  suspects: [{ name: '钠 Sodium', file: 'sodium.jar', id: 'sodium' }, { name: EVIL(12), file: EVIL(13) + '.jar' }],
};

async function fakeBackEnd(page) {
  await page.route(/\/api\/(content|contentInfo|checkUpdates|search|optimizeState|logs|javaList)$/, async (route) => {
    const name = new URL(route.request().url()).pathname.split('/').pop();
    const params = route.request().postDataJSON() ?? {};
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ result: FAKE[name](params) }) });
  });
  // A crash explanation whose texts carry the hostile markup.
  await page.route(/\/api\/state$/, async (route) => {
    const res = await route.fetch();
    const env = await res.json();
    if (env.result && globalThis.__withDiagnosis) env.result.diagnosis = DIAGNOSIS;
    // Instances written by hand name no loader; give the first one Fabric for the views.
    for (const i of (env.result && env.result.instances) || []) {
      if (i.id === 'sakura-fabric') Object.assign(i, { loader: 'fabric', game: '1.20.1', mods: 3 });
      if (i.id === 'forge-3') Object.assign(i, { loader: 'forge', game: '1.20.1' });
    }
    await route.fulfill({ response: res, body: JSON.stringify(env) });
  });
}

describe('views', { skip: skip ?? false, timeout: 600000 }, () => {
  let launcher;
  let browser;
  let page;
  let errors;

  before(async () => {
    globalThis.__withDiagnosis = true;
    launcher = await startLauncher({
      prepare(data) {
        writeFileSync(path.join(data, 'accounts.json'), JSON.stringify({ accounts: [
          { id: 'a1', name: EVIL(1), type: 'msa' }, { id: 'a2', name: 'Steve', type: 'offline' }] }));
        writeFileSync(path.join(data, 'config.json'), JSON.stringify({ account: 'a2', selected: 'sakura-fabric' }));
        const game = path.join(data, '.minecraft');
        writeInstance(game, 'sakura-fabric', { name: EVIL(2) + '樱花生存', created: 1700000300, pack: 'Fabulously Optimized', playTime: 7200 });
        writeInstance(game, 'vanilla-2', { name: '原版测试', created: 1700000200 });
        writeInstance(game, 'forge-3', { name: '机械动力', created: 1700000100 });
      },
    });
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, launcher.url, { reducedMotion: 'reduce', routes: fakeBackEnd }));
    await shellReady(page);
  });

  after(async () => {
    await page?.unrouteAll({ behavior: 'ignoreErrors' });
    await browser?.close();
    await launcher?.stop();
  });

  test('pure rules: thumbnails, counts, memory, Forge labels', async () => {
    const r = await page.evaluate(() => ({
      thumbs: ['a', 'ab', 'sakura-fabric', '樱花'].map(thumbIndex),
      counts: [9999, 12345, 123456789].map(fmtCount),
      forge: forgeLabel('1.20.1-47.2.0', '1.20.1'),
      mem: memoryTile({ memTotal: 16384, memFree: 3000, autoMem: 2048, autoMemModded: 4096,
        config: { memoryMB: 0, selected: 'm' }, instances: [{ id: 'm', loader: 'fabric' }] }),
      noMem: memoryTile({ memTotal: 0 }),
    }));
    // h = (h*31 + code) mod 2^32, then mod 4.
    const expect = (s) => { let h = 0; for (const c of s) h = (h * 31 + c.charCodeAt(0)) % 4294967296; return h % 4; };
    assert.deepEqual(r.thumbs, ['a', 'ab', 'sakura-fabric', '樱花'].map(expect));
    assert.deepEqual(r.counts, ['9999', '1.2 万', '1.2 亿']);
    assert.equal(r.forge, '47.2.0');
    assert.equal(r.mem.sub, '游戏将分配 4.0 GB（自动），空闲内存不够，建议关掉一些程序');
    assert.equal(r.mem.game, '18.3%', 'the coloured part is only as wide as the free memory');
    assert.equal(r.noMem, null);
  });

  test('the log keeps its last 4000 lines, styles them, and leaves a reader where they are', async () => {
    // The lines as a reader sees them: [text, style], whatever elements hold them.
    const lines = () => page.evaluate(() => [...document.getElementById('logView').children].flatMap((chunk) =>
      [...chunk.childNodes].flatMap((n) => n.textContent.split('\n').slice(0, -1).map((t) => [t, n.className ?? '']))));
    const ends = (ls) => [ls.length, ls[0][0], ls.at(-1)[0]];
    await page.evaluate(() => go('diagnose'));
    await until(async () => (await lines()).length === 4, 'the loaded log');
    assert.deepEqual((await lines()).map(([, st]) => st), ['', 'l-warn', 'l-err', 'l-err']);
    const frames = () => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok()))));

    await page.evaluate(() => appendLogLines(Array.from({ length: 5000 }, (_, i) => 'line ' + i), false));
    await frames();
    assert.deepEqual(ends(await lines()), [4000, 'line 1000', 'line 4999']);
    const view = await page.evaluate(() => {
      const v = document.getElementById('logView');
      return { atEnd: v.scrollHeight - v.scrollTop - v.clientHeight <= 30, elements: v.querySelectorAll('*').length };
    });
    assert.equal(view.atEnd, true, 'a reader at the end follows new lines');
    assert.ok(view.elements <= 400, `a flood makes blocks of lines, not an element per line (${view.elements} for 4000)`);

    // One more line trims the oldest inside a block of lines; a reader scrolled up stays put.
    await page.evaluate(() => { document.getElementById('logView').scrollTop = 100; appendLogLines(['more', '[Quillaven] 已启动'], false); });
    await frames();
    const after = await lines();
    assert.deepEqual(ends(after), [4000, 'line 1002', '[Quillaven] 已启动']);
    assert.equal(after.at(-1)[1], 'l-own');
    assert.equal(await page.evaluate(() => document.getElementById('logView').scrollTop), 100);
    await page.evaluate(() => VIEWS.diagnose.enter());
  });

  test('lines that come while the log loads show once and in order, whichever way the race goes', async () => {
    const shown = () => page.evaluate(() => document.getElementById('logView').textContent.split('\n').slice(0, -1));
    const frames = () => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok()))));
    const loaded = ['g1', 'g2', 'g3', 'g4'];
    const own = '[Quillaven] 已启动 · 1.00 s';
    const cases = [
      // Logged before the answer, sent as events after it left.
      { during: ['g3', 'g4', 'g5'], after: ['g6'], want: [...loaded, 'g5', 'g6'] },
      // The service's last batch, still pending when it answered, comes after the load.
      { during: [], after: ['g3', 'g4', 'g5'], want: [...loaded, 'g5'] },
      // Logged while the answer travelled: only ever an event.
      { during: ['g5'], after: ['g6'], want: [...loaded, 'g5', 'g6'] },
      // A new game after the launcher's own line may log what the last one did.
      { during: [], after: [own, 'g1', 'g2'], want: [...loaded, own, 'g1', 'g2'] },
    ];
    for (const c of cases) {
      let release;
      const held = new Promise((ok) => { release = ok; });
      const answer = async (route) => {
        await held;
        await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ result: loaded }) });
      };
      await page.route(/\/api\/logs$/, answer);
      const send = (lines) => page.evaluate((ls) => {
        for (const l of ls) {
          if (l.startsWith('[Quillaven]')) appendLogLines([l], true);
          else dispatch('logs', [l]);
        }
      }, lines);
      await page.evaluate(() => { window.logLoading = VIEWS.diagnose.enter(); });
      await send(c.during);
      release();
      await page.evaluate(() => window.logLoading);
      await send(c.after);
      await frames();
      assert.deepEqual(await shown(), c.want, JSON.stringify(c));
      await page.unroute(/\/api\/logs$/, answer);
    }
    await page.evaluate(() => VIEWS.diagnose.enter());
  });

  test('every view and dialog in each theme: photographed, axe-clean, nothing hostile runs', async () => {
    const dir = ensureDir(path.join(SCREENSHOTS, 'views'));
    await injectAxe(page);
    await addSheet(page, '*, *::before, *::after { transition: none !important; animation: none !important; }');

    const shots = [
      ['01-home', () => { go('home'); }],
      ['02-home-instance-menu', () => { go('home'); document.getElementById('instSwitch').click(); }],
      ['03-account-menu', () => { document.getElementById('acctChip').click(); }],
      ['04-role-accounts', () => { go('skin'); }],
      ['05-library', () => { go('instances'); }],
      ['06-new-instance', () => { openNewInstance(); }],
      ['07-instance-mods', async () => {
        await openInst('sakura-fabric');
        document.querySelector('#instTabs button[data-v="mod"]').click();
        // The tab draws the plain list, then again with the identified titles.
        const list = document.getElementById('tabList');
        await new Promise((ok) => {
          const named = () => list.textContent.includes('钠 Sodium');
          if (named()) return ok();
          const watch = new MutationObserver(() => { if (named()) { watch.disconnect(); ok(); } });
          watch.observe(list, { childList: true, subtree: true, characterData: true });
        });
        document.querySelector('#tabTools .tools-right button:last-child').click();
      }],
      ['08-instance-empty-shaders', async () => {
        await openInst('sakura-fabric');
        document.querySelector('#instTabs button[data-v="shader"]').click();
      }],
      ['08b-instance-settings', async () => {
        await openInst('sakura-fabric');
        document.querySelector('#instTabs button[data-v="settings"]').click();
      }],
      ['09-resources', () => { go('resources'); searchRes(true); }],
      ['10-wiki', () => { go('wiki'); }],
      ['11-diagnose', () => { go('diagnose'); }],
      ['12-settings', () => { go('settings'); document.getElementById('page-settings').scrollTop = 0; }],
      ['13-settings-java', () => { go('settings'); document.getElementById('card-java').scrollIntoView(); }],
      ['14-settings-download', () => { go('settings'); document.getElementById('card-about').scrollIntoView(); }],
    ];
    const icons = [];
    page.on('request', (r) => { if (r.url().includes('modrinth')) icons.push(r.url()); });
    const problems = [];
    for (const [ti, theme] of ['sakura', 'white', 'black'].entries()) {
      await page.evaluate(async (th) => { await setCfg({ theme: th }); }, theme);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      for (const [name, show] of shots) {
        await page.evaluate(() => { hideAll(); document.querySelectorAll('#toasts .toast').forEach((t) => t.remove()); });
        await page.evaluate(`(${show.toString()})()`);
        await settled(page);
        await page.evaluate(() => { if (!document.querySelector('dialog[open], .popover:not([hidden])')) document.activeElement?.blur(); });
        await page.screenshot({ path: path.join(dir, `${ti + 1}-${theme}-${name}.png`) });
        const v = await page.evaluate(async () => {
          const r = await axe.run(document, { resultTypes: ['violations'] });
          return r.violations.filter((x) => x.impact === 'serious' || x.impact === 'critical')
            .map((x) => x.id + ': ' + x.nodes.map((n) => n.target.join(' ')).join(', '));
        });
        if (v.length) problems.push(`${theme} ${name}: ${v.join(' | ')}`);
      }
    }
    await page.evaluate(() => hideAll());
    assert.deepEqual(problems, []);

    // The hostile texts are on screen as text, and none of them ran.
    const seen = await page.evaluate(() => ({
      pwned: window.__pwned, img: document.querySelectorAll('img[src="x"]').length,
      name: document.getElementById('heroName').textContent,
    }));
    assert.deepEqual(seen, { pwned: undefined, img: 0, name: '<img src=x onerror="window.__pwned=2">樱花生存' });
    // Catalogue pictures only ever load through the image proxy.
    assert.ok(icons.length > 0);
    for (const u of icons) assert.match(u, /^http:\/\/127\.0\.0\.1:\d+\/api\/img\?/);
    assert.deepEqual(errors, []);
  });

  test('keyboard alone: menus, dialogs that trap and return focus', async () => {
    await page.evaluate(() => { hideAll(); go('home'); document.getElementById('instSwitch').focus(); });
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.closest('#instMenu') !== null), true);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.getElementById('instMenu').hidden), true);

    await page.evaluate(() => document.querySelector('#recentCards .inst-card').focus());
    await page.keyboard.press('Enter');
    await until(() => page.evaluate(() => document.getElementById('dlg-inst').open), 'the instance dialog');
    // Round the dialog's controls and past its end: no control outside it ever
    // takes the focus (the document itself may, where the browser hands the
    // focus to its own bar before coming back).
    const controls = await page.evaluate(() => [...document.getElementById('dlg-inst')
      .querySelectorAll('button, input, select, textarea, a[href], [tabindex]')]
      .filter((e) => !e.disabled && e.tabIndex >= 0 && e.getClientRects().length).length);
    for (let i = 0; i < controls + 2; i++) {
      await page.keyboard.press('Tab');
      const where = await page.evaluate(() => {
        const a = document.activeElement;
        return a === document.body ? 'document' : document.getElementById('dlg-inst').contains(a) ? 'dialog' : a.outerHTML.slice(0, 60);
      });
      assert.ok(where === 'dialog' || where === 'document', `focus stays in the dialog: ${where}`);
    }
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.getElementById('dlg-inst').contains(document.activeElement)), true, 'focus stays in the dialog');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('inst-card')), true, 'focus goes back to the card');

    // The settings reached by Tab: every control has a name.
    await page.evaluate(() => go('settings'));
    const unnamed = await page.evaluate(() => [...document.querySelectorAll('#page-settings input, #page-settings button, #page-settings select')]
      .filter((c) => !c.labels?.length && !c.getAttribute('aria-label') && !c.textContent.trim() && !c.closest('[hidden]'))
      .map((c) => c.outerHTML.slice(0, 80)));
    assert.deepEqual(unnamed, []);
  });

  test('rename in place: blanks or the same name restore it without a call, a new name is saved', async () => {
    const sent = [];
    await page.route(/\/api\/renameInstance$/, (route) => { sent.push(route.request().postDataJSON()); route.continue(); });
    // Earlier screens answer the state with their own instances; start from
    // the service's own.
    await page.evaluate(() => refresh());
    await until(() => page.evaluate(() => findInst('vanilla-2')?.name === '原版测试'), 'the service state');
    await page.evaluate(() => { hideAll(); openInst('vanilla-2'); });
    await until(() => page.evaluate(() => document.getElementById('dlg-inst').open), 'the dialog');
    for (const typed of ['   ', '原版测试']) {
      await page.click('#instRename');
      await page.keyboard.press('Control+A');
      await page.keyboard.type(typed);
      await page.keyboard.press('Enter');
      await until(async () => (await page.textContent('#instTitle')) === '原版测试', 'the old name back');
    }
    await page.click('#instRename');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('新的名字');
    await page.keyboard.press('Enter');
    await until(() => sent.length === 1, 'the rename');
    assert.deepEqual(sent, [{ id: 'vanilla-2', name: '新的名字' }]);
    await until(() => page.evaluate(() => findInst('vanilla-2')?.name === '新的名字'), 'the new name in the state');
    await page.keyboard.press('Escape');
  });

  test('the repair button calls fix with the diagnosis and the selected instance', async () => {
    const sent = [];
    await page.route(/\/api\/fix$/, (route) => {
      sent.push(route.request().postDataJSON());
      route.fulfill({ contentType: 'application/json', body: '{"result":null}' });
    });
    await page.evaluate(() => { hideAll(); go('diagnose'); });
    await page.click('#dxFix');
    await until(() => sent.length === 1, 'the fix call');
    const selected = await page.evaluate(() => S.config.selected);
    assert.deepEqual(sent[0], { action: 'java', arg: '17', instance: selected });
    // "log" has no repair button; "mods" opens the instance dialog.
    const r = await page.evaluate(() => {
      drawDiagnosis({ title: 't', detail: 'd', fix: 'log', fixLabel: 'x' });
      const none = !document.getElementById('dxFix');
      drawDiagnosis({ title: 't', detail: 'd', fix: 'mods', fixLabel: '管理模组' });
      document.getElementById('dxFix').click();
      return { none, dialog: document.getElementById('dlg-inst').open };
    });
    assert.deepEqual(r, { none: true, dialog: true });
  });

  test('switching a mod off for a crash offers the launch again once all is well', async () => {
    await page.evaluate(() => closeDialog(document.getElementById('dlg-inst')));
    const launched = [];
    await page.route(/\/api\/fix$/, (route) => route.fulfill({ contentType: 'application/json', body: '{"result":null}' }));
    await page.route(/\/api\/launch$/, (route) => {
      launched.push(route.request().postDataJSON());
      route.fulfill({ contentType: 'application/json', body: '{"result":null}' });
    });
    await page.evaluate(() => {
      hideAll();
      go('diagnose');
      drawDiagnosis({ title: '模组出错导致崩溃', detail: 'd', fix: 'disable', fixArg: 'bad.jar', fixLabel: '停用 Bad' });
    });
    await page.click('#dxFix');
    // The repair cleared the diagnosis: once its answer is in, the page that
    // shows all is well offers the launch.
    await until(() => page.evaluate(() => {
      drawDiagnosis(null);
      return !!document.getElementById('dxRelaunch');
    }), 'the launch offer');
    assert.equal(await page.locator('#dxRelaunch').textContent(), '重新启动游戏');
    await page.click('#dxRelaunch');
    await until(() => launched.length === 1, 'the launch');
    assert.equal(await page.evaluate(() => !!document.getElementById('dxRelaunch')), false);
    await page.unroute(/\/api\/launch$/);
  });

  test('suspect mods are listed as text under the diagnosis, with the icons of identified jars', async () => {
    await page.evaluate(() => { hideAll(); go('diagnose'); drawDiagnosis(S.diagnosis); });
    await until(() => page.evaluate(() => !!document.querySelector('#dxCard .dx-suspects img.ic')), 'the identified icon');
    const r = await page.evaluate(() => ({
      rows: [...document.querySelectorAll('#dxCard .dx-suspects li')].map((li) => [li.querySelector('b').textContent, li.querySelector('small').textContent]),
      icons: [...document.querySelectorAll('#dxCard .dx-suspects li')].map((li) => li.querySelector('img') ? 'img' : 'none'),
      label: document.querySelector('#dxCard .dx-suspects ul').getAttribute('aria-labelledby'),
      heading: document.getElementById('dxSuspectsHead').textContent,
      pwned: window.__pwned,
    }));
    assert.deepEqual(r, {
      rows: [['钠 Sodium', 'sodium.jar'], ['<img src=x onerror="window.__pwned=12">', '<img src=x onerror="window.__pwned=13">.jar']],
      icons: ['img', 'none'], label: 'dxSuspectsHead', heading: '可能有关的模组', pwned: undefined,
    });
    // A jar the catalogue does not know shows the name and version it gives itself.
    const row = await page.evaluate(() => {
      const box = document.createElement('div');
      box.append(contentRow({ name: 'private', file: 'private.jar', enabled: true, size: 2048, modName: '私有调整 <b>', modVersion: '0.3' }, null));
      return [box.querySelector('b').textContent, box.querySelector('small').textContent];
    });
    assert.equal(row[0], '私有调整 <b>');
    assert.match(row[1], /^0\.3 · private\.jar · /);
  });

  test('the wiki page lays the desktop window pane and hides it under dialogs', async () => {
    const { page: wp, context } = await openPage(browser, launcher.url, { reducedMotion: 'reduce', routes: async (p) => {
      await p.addInitScript(() => {
        window.__pane = [];
        window.qvPane = (...a) => { window.__pane.push(a); return Promise.resolve(null); };
      });
    } });
    try {
      await shellReady(wp);
      await wp.evaluate(() => go('wiki'));
      const last = () => wp.evaluate(() => window.__pane.at(-1));
      await until(async () => (await last())?.[1] === 'show', 'the pane shown');
      const rect = await wp.evaluate(() => {
        const r = document.getElementById('wikiHost').getBoundingClientRect();
        return [r.left, r.top, r.width, r.height].map((n) => Math.round(n * devicePixelRatio));
      });
      assert.deepEqual((await last()).slice(0, 6), ['wiki', 'show', ...rect]);
      assert.equal(await wp.evaluate(() => document.getElementById('wikiFallback').hidden), true);

      await wp.evaluate(() => openNewInstance());
      await until(async () => (await last())[1] === 'hide', 'the pane hidden under the dialog');
      await wp.keyboard.press('Escape');
      await until(async () => (await last())[1] === 'show', 'the pane back');
      assert.deepEqual((await last()).slice(2, 6), rect);

      await wp.click('#wikiChips button[data-title="附魔"]');
      assert.deepEqual(await last(), ['wiki', 'nav', 0, 0, 0, 0, 'https://zh.minecraft.wiki/w/' + encodeURIComponent('附魔')]);
      await wp.evaluate(() => onPaneLoc('wiki', 'https://zh.minecraft.wiki/w/x', '附魔 - Minecraft Wiki，最详细的官方我的世界百科'));
      assert.equal(await wp.textContent('#wikiTitle'), '附魔');
      await wp.fill('#wikiQuery', '末影龙');
      await wp.press('#wikiQuery', 'Enter');
      assert.deepEqual((await last()).slice(1), ['nav', 0, 0, 0, 0, 'https://zh.minecraft.wiki/?search=' + encodeURIComponent('末影龙')]);
    } finally {
      await context.close();
    }
  });
});
