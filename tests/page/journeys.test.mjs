// A player's day in the page, against the real launcher, the fake outside
// services and the fake game: every step is a click or a key press.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, missing, mrpack, openPage, shellReady, startLauncher, startUpstream, until, FAKE_GAME_JAR } from './support.mjs';

const skip = missing() ?? (existsSync(FAKE_GAME_JAR) ? null : 'the fake game was not built (it needs a JDK)');
if (skip) console.log('# journeys skipped: ' + skip);

const GAME = '1.20.1';
// The fake catalogue: Sodium needs Fabric API. `newer` adds Sodium's next versions, oldest first.
const mod = (id, title, number, file, deps = []) => ({
  id, slug: id.toLowerCase(), title, type: 'mod', categories: ['fabric'], downloads: 123456, description: title + ' 的说明',
  versions: [{ id: id + '-' + number, number, gameVersions: [GAME], loaders: ['fabric'],
    files: [{ filename: file, content: title + ' ' + number }], dependencies: deps.map((d) => ({ projectId: d })) }],
});
const catalogue = (...newer) => {
  const sodium = mod('SODIUM01', 'Sodium', '0.5.3', 'sodium-0.5.3.jar', ['FABAPI01']);
  for (const n of newer) sodium.versions.unshift(mod('SODIUM01', 'Sodium', n, 'sodium-' + n + '.jar', ['FABAPI01']).versions[0]);
  return [sodium, mod('FABAPI01', 'Fabric API', '0.92.0', 'fabric-api-0.92.0.jar'), mod('LITHIUM1', 'Lithium', '0.11.2', 'lithium-0.11.2.jar')];
};

describe('journeys', { skip: skip ?? false, timeout: 600000 }, () => {
  let upstream;
  let launcher;
  let browser;
  let page;
  let errors;

  before(async () => {
    upstream = await startUpstream(GAME, { modrinth: catalogue() });
    launcher = await startLauncher({
      endpoints: upstream.hosts,
      prepare(data) {
        writeFileSync(path.join(data, 'config.json'), JSON.stringify({ source: 'official', threads: 8 }));
      },
    });
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, launcher.url, { reducedMotion: 'reduce' }));
    await shellReady(page);
  });

  after(async () => {
    await launcher?.rpc('kill').catch(() => {});
    await browser?.close();
    await launcher?.stop();
    upstream?.stop();
  });

  const text = (sel) => page.locator(sel).first().textContent();
  // Stops the running game with the play button and waits for the page to
  // say so; a failure tells what the page and the service believed.
  async function stopGame() {
    await page.click('#playBtn');
    try {
      await until(async () => (await text('#playBtn')) === '开始游戏', 'the game to end', 30000);
    } catch (e) {
      const seen = await page.evaluate(() => ({
        running: S.running, curTask, launching, strip: !document.getElementById('launchStrip').hidden,
        toasts: [...document.querySelectorAll('#toasts .toast')].map((t) => t.textContent),
      }));
      seen.service = (await launcher.rpc('state')).result?.running;
      e.message += ': ' + JSON.stringify(seen);
      throw e;
    }
  }

  test('1: a fresh start creates a Fabric instance from the play button', async () => {
    assert.equal(await text('#heroName'), '还没有实例');
    assert.equal(await text('#playBtn'), '新建实例');
    await page.click('#playBtn');
    await until(() => page.evaluate(() => document.getElementById('dlg-new').open), 'the new-instance dialog');
    await until(() => page.evaluate(() => document.getElementById('newGame').value === '1.20.1'), 'the version list', 20000);
    // Only releases, the latest marked; snapshots only when asked for.
    assert.deepEqual(await page.$$eval('#newGame option', (o) => o.map((x) => x.textContent)), ['1.20.1（最新）']);
    await page.check('#newSnap');
    assert.deepEqual(await page.$$eval('#newGame option', (o) => o.map((x) => x.textContent)), ['99w99a（快照）', '1.20.1（最新）']);
    await page.uncheck('#newSnap');

    await page.click('#newLoader button[data-v="fabric"]');
    await until(() => page.evaluate(() => document.getElementById('newLv').value === '0.16.10'), 'the Fabric versions', 20000);
    // The task bar shows while the instance is made.
    await page.evaluate(() => {
      window.__taskbarSeen = false;
      new MutationObserver(() => { if (!document.getElementById('taskbar').hidden) window.__taskbarSeen = true; })
        .observe(document.getElementById('taskbar'), { attributes: true });
    });
    await page.click('#newGo');
    await until(() => page.evaluate(() => !document.getElementById('dlg-new').open), 'the dialog to close', 20000);
    await until(() => page.evaluate(() => [...document.querySelectorAll('#recentCards .inst-card .name')]
      .some((n) => n.textContent === '1.20.1-Fabric')), 'the Fabric card', 120000);
    assert.equal(await page.evaluate(() => window.__taskbarSeen), true);
    await until(async () => (await text('#heroName')) === '1.20.1-Fabric', 'the hero to name it', 20000);
    assert.match(await text('#heroMeta'), /^Minecraft 1\.20\.1 · Fabric/);
  });

  test('2: play without an account, add Steve, follow the launch, read the log, stop the game', async () => {
    const id = await page.evaluate(() => S.config.selected);
    // The fake game prints a few lines, says it is ready and keeps running.
    const behaviour = 'lines=12\nready.after=4\nforever=true\n';
    writeFileSync(path.join(launcher.gameDir, 'versions', id, 'fakegame.properties'), behaviour);
    writeFileSync(path.join(launcher.gameDir, 'fakegame.properties'), behaviour);

    await page.click('#nav button[data-page="home"]');
    await page.click('#playBtn');
    await until(() => page.evaluate(() => document.getElementById('page-skin').classList.contains('on')), 'the role page');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'offName');
    assert.ok((await page.locator('#toasts .toast.err').allTextContents()).includes('先添加一个账户再开始游戏'));
    await page.keyboard.type('Steve');
    await page.keyboard.press('Enter');
    await until(async () => (await page.locator('#acctList .acct-row b').allTextContents()).includes('Steve'), 'Steve in the list');
    assert.equal(await text('#acctName'), 'Steve');

    await page.click('#nav button[data-page="home"]');
    await page.evaluate(() => {
      window.__stages = [];
      new MutationObserver(() => window.__stages.push(document.getElementById('stripStage').textContent))
        .observe(document.getElementById('launchStrip'), { subtree: true, childList: true, characterData: true });
    });
    await page.click('#playBtn');
    await until(() => page.evaluate(() => S && S.running), 'the game to run', 120000);
    await until(async () => (await text('#playBtn')) === '结束游戏', 'the stop button', 60000);
    const stages = await page.evaluate(() => window.__stages);
    assert.ok(stages.includes('检查文件'), 'the strip started: ' + stages.join(' | '));
    assert.ok(stages.length >= 2, 'the strip went through stages: ' + stages.join(' | '));

    await page.click('#nav button[data-page="diagnose"]');
    await until(() => page.evaluate(() => document.getElementById('logView').textContent.includes('[fakegame]')), 'the game log', 30000);
    await page.click('#nav button[data-page="home"]');
    await stopGame();
    assert.deepEqual(errors, []);
  });

  test('3: a crash is explained on the diagnose page, its repair runs, the next launch starts', async (t) => {
    const probe = await launcher.rpc('fix', { action: '' });
    if (String(probe.error ?? '').startsWith('未知方法')) {
      t.skip('the service has no fix method yet');
      return;
    }
    const id = await page.evaluate(() => S.config.selected);
    const crash = 'crash.text=java.lang.UnsupportedClassVersionError: a/B has been compiled by a more recent version of the Java Runtime ' +
      '(class file version 61.0), this version of the Java Runtime only recognizes class file versions up to 52.0\nexit=1\n';
    const behaviourFiles = [path.join(launcher.gameDir, 'versions', id, 'fakegame.properties'), path.join(launcher.gameDir, 'fakegame.properties')];
    for (const f of behaviourFiles) writeFileSync(f, crash);
    await page.click('#nav button[data-page="home"]');
    await page.click('#playBtn');
    await until(() => page.evaluate(() => document.getElementById('page-diagnose').classList.contains('on')), 'the diagnose page', 120000);
    await until(async () => (await page.locator('#dxCard h2').textContent()) === 'Java 版本太旧', 'the explanation', 20000);
    assert.equal(await text('#dxFix'), '一键切换到 Java 17');
    for (const f of behaviourFiles) writeFileSync(f, 'lines=6\nready.after=2\nforever=true\n');
    await page.click('#dxFix');
    await until(() => page.evaluate(() => [...document.querySelectorAll('#toasts .toast')].some((x) => x.textContent.includes('切换到 Java 17'))),
      'the repair to finish', 180000);
    await page.click('#nav button[data-page="home"]');
    await page.click('#playBtn');
    await until(async () => (await text('#playBtn')) === '结束游戏', 'the next launch', 120000);
    await stopGame();
  });

  test('4: resource centre: search, install with a dependency, switch off, update one', async () => {
    const searches = [];
    // A search's answer, whole, in the page's hands.
    const answer = (q) => page.waitForEvent('requestfinished',
      { predicate: (r) => r.url().endsWith('/api/search') && r.postDataJSON()?.query === q, timeout: 30000 });
    await page.route(/\/api\/search$/, async (route) => {
      const q = route.request().postDataJSON().query;
      searches.push(q);
      // The first answer comes late: only once the newer search has been answered.
      if (q === 'lithium') await answer('sodium').catch(() => {});
      await route.continue();
    });
    await page.click('#nav button[data-page="resources"]');
    await until(() => page.evaluate(() => document.querySelectorAll('#resList .res-row:not(.skeleton)').length === 3), 'the first results', 30000);
    searches.length = 0;
    const answers = Promise.all([answer('lithium'), answer('sodium')]);
    await page.fill('#resQuery', 'lithium');
    await page.press('#resQuery', 'Enter');
    await page.click('#resQuery');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('sodium', { delay: 40 });
    await until(() => searches.length === 2, 'the debounced search', 10000);
    // Judge once both answers have reached the page, the newer one is drawn,
    // and the page has had a frame more to (wrongly) draw the late one.
    await answers;
    const titlesNow = () => page.$$eval('#resList .res-row b', (b) => b.map((x) => x.textContent));
    await until(async () => (await titlesNow()).join() === 'Sodium', 'the newer results', 10000);
    await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 0))));
    assert.deepEqual(searches, ['lithium', 'sodium'], 'typing searched once, after the last key');
    const titles = await titlesNow();
    assert.deepEqual(titles, ['Sodium'], 'the late answer was dropped');
    await page.unroute(/\/api\/search$/);

    await page.click('#resList [data-install="SODIUM01"]');
    await until(async () => (await text('#resList [data-install="SODIUM01"]')) === '安装中…', 'the button to say so');
    await until(() => page.evaluate(() => [...document.querySelectorAll('#toasts .toast')].some((t) => t.textContent.startsWith('安装完成'))),
      'the installation', 60000);

    await page.click('#nav button[data-page="instances"]');
    await page.click('#libCards .inst-card[data-inst="1.20.1-Fabric"]');
    await page.click('#instTabs button[data-v="mod"]');
    const rows = () => page.$$eval('#tabList .c-row', (r) => r.map((x) => [x.querySelector('b').textContent, x.classList.contains('off')]));
    await until(async () => JSON.stringify(await rows()) === JSON.stringify([['Fabric API', false], ['Sodium', false]]), 'both mods by title', 30000);

    await page.click('#tabList .c-row:nth-child(1) .switch');
    await until(async () => JSON.stringify(await rows()) === JSON.stringify([['Fabric API', true], ['Sodium', false]]), 'Fabric API off', 15000);

    // The catalogue gets Sodium 0.5.8.
    const port = upstream.port;
    await upstream.stop();
    upstream = await startUpstream(GAME, { modrinth: catalogue('0.5.8'), port });
    await page.click('#tabTools button:last-child');
    await until(async () => (await page.locator('#tabList [data-update]').count()) === 1, 'one update', 30000);
    assert.equal(await text('#tabList [data-update]'), '更新到 0.5.8');
    await page.click('#tabList [data-update]');
    await until(() => page.evaluate(() => [...document.querySelectorAll('#tabList .c-row small')].some((s) => s.textContent.startsWith('0.5.8'))),
      'Sodium 0.5.8 in the list', 60000);
    await page.keyboard.press('Escape');
    assert.deepEqual(errors, []);
  });

  test('4b: backup and undo of an update', async () => {
    const port = upstream.port;
    await upstream.stop();
    upstream = await startUpstream(GAME, { modrinth: catalogue('0.5.8', '0.6.0'), port });
    await page.click('#nav button[data-page="instances"]');
    await page.click('#libCards .inst-card[data-inst="1.20.1-Fabric"]');
    await page.click('#instTabs button[data-v="mod"]');
    await page.click('#tabTools button:last-child');
    await until(async () => (await page.locator('#tabTools button', { hasText: '全部更新' }).count()) === 1, 'the update-all button', 30000);
    await page.click('#tabTools button:has-text("全部更新")');
    const version = () => page.evaluate(() => [...document.querySelectorAll('#tabList .c-row small')].map((s) => s.textContent).find((t) => /^0\.[56]/.test(t)) ?? '');
    await until(async () => (await version()).startsWith('0.6.0'), 'Sodium 0.6.0 in the list', 60000);
    // The toast offers the undo too, but the open dialog keeps it out of reach.
    const undo = page.locator('#tabTools button', { hasText: '撤销更新' });
    await undo.waitFor({ timeout: 10000 });
    // By keyboard alone.
    await undo.focus();
    await page.keyboard.press('Enter');
    await until(() => page.evaluate(() => [...document.querySelectorAll('#toasts .toast')].some((t) => t.textContent.startsWith('已撤销更新'))),
      'the undo', 60000).catch(async (e) => {
      e.message += ': ' + JSON.stringify(await page.evaluate(() => [document.activeElement?.outerHTML, ...[...document.querySelectorAll('#toasts .toast')].map((t) => t.textContent)]));
      throw e;
    });
    await until(async () => (await version()).startsWith('0.5.8'), 'Sodium 0.5.8 back in the list', 30000);
    await page.keyboard.press('Escape');
    assert.deepEqual(errors, []);
  });

  test('5: a modpack imported by the file picker and by a drop', async () => {
    const dir = launcher.data;
    const picked = path.join(dir, '樱花整合包.mrpack');
    writeFileSync(picked, mrpack('樱花整合包', GAME));
    await page.click('#nav button[data-page="instances"]');
    await page.setInputFiles('#packPick', picked);
    await until(() => page.evaluate(() => [...document.querySelectorAll('#toasts .toast')].some((t) => t.textContent === '正在导入 樱花整合包.mrpack')), 'the import toast');
    const cardNamed = (name) => page.evaluate((n) => [...document.querySelectorAll('#libCards .inst-card .name')].some((x) => x.textContent === n), name);
    await until(() => cardNamed('樱花整合包'), 'the picked pack as an instance', 120000);
    assert.equal(await page.$eval('#packPick', (i) => i.value), '', 'the picker is reset');

    const bytes = mrpack('拖进来的整合包', GAME).toString('base64');
    await page.evaluate((b64) => {
      const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([data], '拖进来的整合包.mrpack'));
      document.getElementById('libCards').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, bytes);
    await until(() => cardNamed('拖进来的整合包'), 'the dropped pack as an instance', 120000);
    assert.deepEqual(errors, []);
  });

  test('6: settings are kept over a reload', async () => {
    await page.click('#nav button[data-page="settings"]');
    await page.click('#memAuto');
    await until(() => page.evaluate(() => !document.getElementById('memSlider').disabled), 'the memory slider');
    await page.$eval('#memSlider', (s) => {
      s.value = '3072';
      s.dispatchEvent(new Event('input'));
      s.dispatchEvent(new Event('change'));
    });
    await page.click('#javaMode button[data-v="manual"]');
    await page.click('#sourceSeg button[data-v="bmclapi"]');
    await page.click('#themeSeg button[data-v="black"]');
    await page.fill('[data-cfg="jvmArgs"]', '-XX:+UseG1GC');
    await page.press('[data-cfg="jvmArgs"]', 'Tab');
    await until(() => {
      const c = JSON.parse(readFileSync(path.join(launcher.data, 'config.json'), 'utf8'));
      return c.memoryMB === 3072 && c.javaMode === 'manual' && c.source === 'bmclapi' && c.theme === 'black' && c.jvmArgs === '-XX:+UseG1GC';
    }, 'config.json to hold every change', 10000);

    await page.reload();
    await shellReady(page);
    await page.click('#nav button[data-page="settings"]');
    const shown = await page.evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      auto: document.getElementById('memAuto').checked,
      mem: document.getElementById('memVal').textContent,
      java: segVal(document.getElementById('javaMode')),
      pathShown: !document.getElementById('javaPathRow').hidden,
      source: segVal(document.getElementById('sourceSeg')),
      jvm: document.querySelector('[data-cfg="jvmArgs"]').value,
    }));
    assert.deepEqual(shown, { theme: 'black', auto: false, mem: '3072 MB', java: 'manual', pathShown: true, source: 'bmclapi', jvm: '-XX:+UseG1GC' });
    await page.click('#nav button[data-page="home"]');
    assert.equal(await text('#tileSource'), 'BMCLAPI');
  });
});
