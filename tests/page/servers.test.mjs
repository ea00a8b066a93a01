// The servers tab of the instance dialog in headless Chromium against the real
// launcher: real servers of the game's protocol (npm's minecraft-protocol) on
// loopback, an address nobody answers, adding and removing servers in the
// game's own servers.dat, joining a server into the fake game, hostile server
// texts, and the tab in every theme.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { SCREENSHOTS, SOURCE_DIR, ensureDir, launchBrowser, missing, openPage, prepareThemePhotos, shellReady, startLauncher, until, writeFakeGame, addSheet } from './support.mjs';

const PEERS = path.join(SOURCE_DIR, 'tests/node');
const skip = missing() ?? (existsSync(path.join(PEERS, 'node_modules/minecraft-protocol'))
  ? null : 'tests/node/node_modules is missing: run npm ci in tests/node');
const peer = createRequire(path.join(PEERS, 'package.json'));

// A 1×1 PNG as a data URL.
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const EVIL = '<img src=x onerror="window.__pwned=1">';

// A server that answers the status ping with the given description, version
// name and player names; resolves to its port.
function statusServer({ description, version, names, max = 100, favicon }) {
  const mc = peer('minecraft-protocol');
  const server = mc.createServer({
    host: '127.0.0.1', port: 0, 'online-mode': false, version: '1.20.4', maxPlayers: max, favicon,
    beforePing: (r) => {
      r.description = description;
      r.version.name = version;
      r.players.online = names.length;
      r.players.sample = names.map((name, i) => ({ name, id: '00000000-0000-0000-0000-00000000000' + i }));
      return r;
    },
  });
  return new Promise((resolve) => server.on('listening', () => resolve({ server, port: server.socketServer.address().port })));
}

// A loopback port that nobody listens on.
async function closedPort() {
  const s = net.createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

describe('servers tab', { skip: skip ?? false, timeout: 300000 }, () => {
  let launcher;
  let browser;
  let page;
  let errors;
  const servers = [];
  let good;
  let hostile;
  let dead;

  before(async () => {
    const g = await statusServer({
      description: { text: '§lHi§aThere\n§#ff8800second §nline' },
      version: '§cPaper §r1.20.4',
      names: ['Alex', '<b>Steve</b>', 'bell\u0007\u202emal'],
      favicon: PNG,
    });
    const h = await statusServer({
      description: EVIL + '§4红色\u0000\u001b[31m',
      version: '<i>1.20</i>',
      names: [EVIL],
      max: 20,
      favicon: PNG,
    });
    servers.push(g.server, h.server);
    good = '127.0.0.1:' + g.port;
    hostile = '127.0.0.1:' + h.port;
    dead = '127.0.0.1:' + (await closedPort());

    launcher = await startLauncher({
      prepare(data) {
        const game = path.join(data, '.minecraft');
        writeFakeGame(game, '1.20.1');
        writeFakeGame(game, '1.12.2');
        writeFileSync(path.join(data, 'accounts.json'), JSON.stringify({ accounts: [{ id: 'o1', name: 'Alex', type: 'offline' }] }));
        writeFileSync(path.join(data, 'config.json'), JSON.stringify({ account: 'o1', selected: '1.12.2', isolation: true }));
      },
    });
    for (const [name, ip] of [['樱花服', good], [EVIL, hostile], ['没人的服', dead]]) {
      assert.deepEqual(await launcher.rpc('addServer', { instance: '1.20.1', name, ip }), { result: null });
    }
    // The game keeps the icon of a server it has seen; the row shows it.
    const nbt = peer('prismarine-nbt');
    const file = path.join(launcher.gameDir, 'versions', '1.20.1', 'servers.dat');
    const list = nbt.parseUncompressed(readFileSync(file));
    list.value.servers.value.value[2].icon = nbt.string(PNG.slice('data:image/png;base64,'.length));
    writeFileSync(file, nbt.writeUncompressed(list));
    browser = await launchBrowser();
    ({ page, errors } = await openPage(browser, launcher.url, { reducedMotion: 'reduce' }));
    await shellReady(page);
  });

  after(async () => {
    await launcher?.rpc('kill').catch(() => {});
    await browser?.close();
    await launcher?.stop();
    for (const s of servers) s.close();
  });

  const serversDat = (id) => {
    const nbt = peer('prismarine-nbt');
    const file = path.join(launcher.gameDir, 'versions', id, 'servers.dat');
    if (!existsSync(file)) return [];
    return nbt.simplify(nbt.parseUncompressed(readFileSync(file))).servers.map((s) => [s.name, s.ip]);
  };

  async function openServersTab(id) {
    await page.evaluate(async (inst) => {
      // The dialog's close event, which forgets the instance, comes a while
      // after close(); let it pass before opening again.
      const d = document.getElementById('dlg-inst');
      const closed = d.open ? new Promise((r) => d.addEventListener('close', r, { once: true })) : null;
      hideAll();
      await closed;
      await openInst(inst);
      document.querySelector('#instTabs button[data-v="server"]').click();
    }, id);
  }

  // What a row shows, once its ping has come back.
  const row = (ip) => page.evaluate((key) => {
    const r = [...document.querySelectorAll('#tabList .srv-row')].find((e) => e.dataset.key === key);
    if (!r) return null;
    const bars = r.querySelector('.bars');
    return {
      down: r.classList.contains('down'),
      name: r.querySelector('.srv-title').textContent,
      status: r.querySelector('.srv-status').textContent,
      tooltip: r.querySelector('.srv-status').title,
      lit: bars ? Number(bars.dataset.lit) : 0,
      motd: [...r.querySelectorAll('.motd span')].map((s) => {
        const cs = getComputedStyle(s);
        return [s.textContent, cs.color, cs.fontWeight === '700', cs.textDecorationLine];
      }),
      motdText: r.querySelector('.motd').textContent,
      motdElements: r.querySelectorAll('.motd *:not(span):not(br)').length,
      version: r.querySelector('.srv-ver')?.textContent ?? '',
      icon: r.querySelector('.srv-icon').getAttribute('src'),
    };
  }, ip);
  const settled = (ip) => until(async () => {
    const r = await row(ip);
    return r && r.status !== '正在连接…' && r;
  }, 'the ping of ' + ip, 20000);

  test('pings every server at once: colours, players, signal bars, and the reason for an unreachable one', async () => {
    // A favicon that is not a PNG data URL must not be used, even if the service passed one on.
    await page.route('**/api/pingServer', async (route) => {
      const res = await route.fetch();
      const body = await res.json();
      if (route.request().postDataJSON().addr === hostile && body.result) body.result.favicon = 'data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=';
      await route.fulfill({ response: res, json: body });
    });
    const pinged = [];
    const onRequest = (r) => { if (r.url().endsWith('/api/pingServer')) pinged.push(r.postDataJSON().addr); };
    page.on('request', onRequest);
    await openServersTab('1.20.1');
    // Every ping is sent before any row has its answer.
    await until(() => pinged.length === 3, 'three pings');
    page.off('request', onRequest);
    assert.deepEqual(pinged.sort(), [good, hostile, dead].sort());

    const g = await settled(good);
    assert.equal(g.down, false);
    assert.equal(g.name, '樱花服');
    assert.equal(g.status, '3 / 100');
    assert.equal(g.tooltip, 'Alex、<b>Steve</b>、bellmal');
    assert.ok(g.lit >= 4, 'a loopback ping lights most bars: ' + g.lit);
    assert.deepEqual(g.motd, [
      ['Hi', 'rgb(170, 170, 170)', true, 'none'],
      ['There', 'rgb(85, 255, 85)', false, 'none'],
      ['second ', 'rgb(255, 136, 0)', false, 'none'],
      ['line', 'rgb(255, 136, 0)', false, 'underline'],
    ]);
    assert.equal(g.version, 'Paper 1.20.4');
    assert.equal(g.icon, PNG, 'the favicon stands in for a missing stored icon');

    const h = await settled(hostile);
    assert.equal(h.name, EVIL);
    assert.equal(h.motdText, EVIL + '红色[31m', 'markup shows as text, control characters are dropped');
    assert.equal(h.motdElements, 0);
    assert.equal(h.version, '<i>1.20</i>');
    assert.equal(h.tooltip, EVIL);
    assert.match(h.icon, /^thumb\d\.jpg$/, 'an SVG favicon is not used');

    const d = await settled(dead);
    assert.deepEqual([d.down, d.status, d.lit, d.motdText, d.icon], [true, '无法连接', 0, dead, PNG]);

    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.evaluate(() => document.querySelectorAll('img[src="x"]').length), 0);
    await page.unroute('**/api/pingServer');
  });

  test('MOTD codes, favicons and signal bars follow the rules', async () => {
    const r = await page.evaluate(() => {
      const spans = (t) => {
        const box = document.createElement('div');
        box.append(motdNodes(t));
        document.body.append(box);
        const out = [...box.children].map((s) => [s.textContent, s.style.color, s.className]);
        box.remove();
        return out;
      };
      return {
        motd: [
          spans('§lHi§aThere'),
          spans('§6§lGold§rplain§o§mx§#00FF00y'),
          spans('§kmagic§zkept'),
        ],
        bars: [0, 79, 80, 149, 150, 299, 300, 599, 600, 5000].map(signalBars),
        favicons: [
          'data:image/png;base64,AAAA', 'data:image/jpeg;base64,/9j/', 'data:image/png;base64,AA"><img src=x>',
          'javascript:alert(1)', 'data:image/png;base64,' + 'A'.repeat(204800), '', null,
        ].map((f) => srvFavicon(f) !== ''),
      };
    });
    assert.deepEqual(r.motd, [
      [['Hi', '', 'mc-bold'], ['There', 'rgb(85, 255, 85)', '']],
      [['Gold', 'rgb(255, 170, 0)', 'mc-bold'], ['plain', '', ''], ['x', '', 'mc-italic mc-strike'], ['y', 'rgb(0, 255, 0)', '']],
      [['magic§zkept', '', '']],
    ]);
    assert.deepEqual(r.bars, [5, 5, 4, 4, 3, 3, 2, 2, 1, 1]);
    assert.deepEqual(r.favicons, [true, false, false, false, false, false, false]);
  });

  test('adds and removes servers in the game\'s own list', async () => {
    await openServersTab('1.20.1');
    await until(() => row(good), 'the rows');
    // An empty address only puts the focus on the address field.
    await page.fill('#tabTools .srv-name', '新服');
    await page.click('#tabTools .btn.primary');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('srv-addr')), true);
    // A bad address: the service's message.
    await page.fill('#tabTools .srv-addr', 'bad host');
    await page.press('#tabTools .srv-addr', 'Enter');
    await until(async () => (await page.locator('#toasts .toast.err').allTextContents()).some((t) => t.startsWith('服务器地址不正确')), 'the error toast');
    assert.equal(serversDat('1.20.1').length, 3);

    await page.fill('#tabTools .srv-name', '  新服  ');
    await page.fill('#tabTools .srv-addr', ' play.example.org:25570 ');
    await page.press('#tabTools .srv-addr', 'Enter');
    await until(() => row('play.example.org:25570'), 'the new row');
    assert.ok((await page.locator('#toasts .toast:not(.err)').allTextContents()).includes('已添加，游戏的多人游戏列表里也能看到'));
    assert.deepEqual(serversDat('1.20.1').at(-1), ['新服', 'play.example.org:25570']);

    // Removing takes two clicks; the first only arms the button.
    const del = '#tabList .srv-row[data-key="play.example.org:25570"] .srv-del';
    await page.click(del);
    assert.equal(await page.textContent(del), '删?');
    assert.equal(serversDat('1.20.1').length, 4);
    await page.click(del);
    await until(async () => !(await row('play.example.org:25570')), 'the row to go');
    assert.deepEqual(serversDat('1.20.1').map((s) => s[1]), [good, hostile, dead]);

    // A list that is empty says how to fill it.
    await openServersTab('1.12.2');
    await until(() => page.evaluate(() => document.querySelector('#tabList .empty')?.textContent), 'the empty text');
    assert.equal(await page.textContent('#tabList .empty'), '还没有服务器。在上面添加一个，或在游戏的「多人游戏」里添加，这里会同步显示。');
  });

  // The game's log lines after the last launch, once the fake game has ended.
  async function gameArgs(flag) {
    await until(async () => {
      const logs = (await launcher.rpc('logs')).result || [];
      return logs.some((l) => l.includes('[fakegame] arg ' + flag)) && logs.some((l) => l.includes('[fakegame] echo done'));
    }, 'the fake game to start with ' + flag, 90000);
    await until(async () => !(await launcher.rpc('state')).result.running, 'the fake game to end', 30000);
    const logs = (await launcher.rpc('logs')).result || [];
    return logs.filter((l) => l.includes('[fakegame] arg ')).map((l) => l.slice(l.indexOf('[fakegame] arg ') + 15));
  }
  const argAfter = (args, flag) => args.slice(args.indexOf(flag), args.indexOf(flag) + 2);

  test('joins a server from its row and from the palette', async () => {
    await openServersTab('1.20.1');
    await settled(good);
    await page.click(`#tabList .srv-row[data-key="${good}"] button:text("加入")`);
    await until(async () => (await page.locator('#toasts .toast').allTextContents()).includes('启动后将直接进入 ' + good), 'the join toast');
    assert.deepEqual(await page.evaluate(() => [curPage, document.getElementById('dlg-inst').open]), ['home', false]);
    // A 1.20 game takes the address as a quick-play target.
    assert.deepEqual(argAfter(await gameArgs('--quickPlayMultiplayer'), '--quickPlayMultiplayer'), ['--quickPlayMultiplayer', good]);

    // The palette joins with the selected instance; an older game gets host and port.
    await page.evaluate(async () => { await api('select', { id: '1.12.2' }); await refresh(); });
    await page.keyboard.press('Control+k');
    await page.fill('#paletteInput', good);
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.getElementById('dlg-palette').open), false);
    const args = await gameArgs('--server');
    assert.deepEqual(argAfter(args, '--server'), ['--server', '127.0.0.1']);
    assert.deepEqual(argAfter(args, '--port'), ['--port', good.split(':')[1]]);
    assert.ok(!args.includes('--quickPlayMultiplayer'));
  });

  test('the tab in every theme: photographed and axe-clean', async () => {
    await prepareThemePhotos(page);
    await addSheet(page, '*, *::before, *::after { transition: none !important; animation: none !important; }');
    const dir = ensureDir(path.join(SCREENSHOTS, 'views'));
    for (const theme of ['sakura', 'white', 'black']) {
      await page.evaluate((th) => {
        window.__theme = th;
        S.config.theme = th;
        render();
        document.querySelectorAll('#toasts .toast').forEach((el) => el.remove());
      }, theme);
      await openServersTab('1.20.1');
      await settled(good);
      await settled(hostile);
      await settled(dead);
      await page.evaluate(() => document.activeElement?.blur());
      const violations = await page.evaluate(async () => {
        const r = await axe.run(document.getElementById('dlg-inst'), { resultTypes: ['violations'] });
        return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
      });
      await page.screenshot({ path: path.join(dir, `servers-${theme}.png`) });
      assert.deepEqual(violations, [], theme);
    }
    assert.deepEqual(errors, []);
  });
});
