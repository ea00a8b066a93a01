// Shared pieces of the page tests: the real launcher binary in a temporary data
// folder, headless Chromium, and a loopback proxy that can cut connections.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import zlib from 'node:zlib';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

export const SOURCE_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const BUILD_DIR = process.env.QV_BUILD_DIR || path.join(SOURCE_DIR, 'build');
export const LAUNCHER = path.join(BUILD_DIR, 'quillaven');
export const CHROMIUM = process.env.QV_CHROMIUM || '/usr/bin/chromium';
export const SCREENSHOTS = path.join(BUILD_DIR, 'screenshots');

// Why a run cannot happen here, or null when it can.
export function missing() {
  if (!existsSync(CHROMIUM)) return `${CHROMIUM} is missing (scripts/setup.sh installs Debian's chromium)`;
  if (!existsSync(LAUNCHER)) return `${LAUNCHER} is missing: build the launcher first`;
  if (!existsSync(path.join(SOURCE_DIR, 'tests/page/node_modules/playwright-core'))) {
    return 'tests/page/node_modules is missing: run npm ci in tests/page';
  }
  return null;
}

// The flags a browser needs on a build machine run as root with no network.
export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

export async function launchBrowser() {
  const { chromium } = await import('playwright-core');
  // Playwright gives every launch a fresh temporary --user-data-dir and removes it after.
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

// A version folder the launcher lists as an instance.
export function writeInstance(gameDir, id, meta) {
  const dir = path.join(gameDir, 'versions', id);
  mkdirSync(dir, { recursive: true });
  const doc = {
    id, type: 'release', mainClass: 'net.minecraft.client.main.Main', releaseTime: '2024-06-13T08:24:03+00:00',
    libraries: [], quillaven: meta,
  };
  writeFileSync(path.join(dir, id + '.json'), JSON.stringify(doc));
}

// The real launcher with its own data folder. Nothing it does may leave the
// machine: every outside address is rewritten to a closed loopback port, and
// the opener is a stub that writes down what it was asked to open.
export async function startLauncher({ prepare, endpoints = {} } = {}) {
  const data = mkdtempSync(path.join(os.tmpdir(), 'qv-page-'));
  const stubs = path.join(data, 'stub-bin');
  mkdirSync(stubs);
  writeFileSync(path.join(stubs, 'xdg-open'), `#!/bin/sh\necho "$@" >> "${data}/opened.txt"\n`, { mode: 0o755 });
  writeFileSync(path.join(data, 'endpoints.json'),
    JSON.stringify({ ...endpoints, 'https://': 'http://127.0.0.1:9/', 'http://': 'http://127.0.0.1:9/' }));
  // Shortcuts the page makes land in the data folder, never on this machine's desktop.
  mkdirSync(path.join(data, 'xdg-config'), { recursive: true });
  mkdirSync(path.join(data, 'Desktop'));
  writeFileSync(path.join(data, 'xdg-config', 'user-dirs.dirs'), `XDG_DESKTOP_DIR="${data}/Desktop"\n`);
  if (prepare) prepare(data);

  // --headless: serve the page without opening the desktop window.
  const child = spawn(LAUNCHER, ['--headless'], {
    env: {
      ...process.env,
      QUILLAVEN_DATA: data,
      QUILLAVEN_ENDPOINTS: path.join(data, 'endpoints.json'),
      XDG_CONFIG_HOME: path.join(data, 'xdg-config'),
      XDG_DATA_HOME: path.join(data, 'xdg-data'),
      PATH: stubs + ':' + (process.env.PATH || '/usr/bin:/bin'),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stderr.resume();
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the launcher printed no address in 20 s')), 20000);
    const lines = readline.createInterface({ input: child.stdout });
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    child.once('exit', (code) => reject(new Error('the launcher ended with ' + code)));
  });
  child.stdout.resume();
  const m = /^http:\/\/127\.0\.0\.1:(\d+)\/#([0-9a-f]{32})$/.exec(url);
  if (!m) throw new Error('unexpected address line: ' + url);
  const port = Number(m[1]);
  const token = m[2];

  return {
    url, port, token, data,
    gameDir: path.join(data, '.minecraft'),
    // The whole envelope of one RPC call.
    async rpc(method, params = {}) {
      const res = await fetch(`http://127.0.0.1:${port}/api/${method}`, {
        method: 'POST', headers: { 'X-Token': token, 'Content-Type': 'application/json' }, body: JSON.stringify(params),
      });
      return JSON.parse(await res.text());
    },
    async stop() {
      if (child.exitCode === null) {
        const ended = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await Promise.race([ended, new Promise((r) => setTimeout(r, 3000))]);
        if (child.exitCode === null) child.kill('SIGKILL');
      }
      rmSync(data, { recursive: true, force: true });
    },
  };
}

// A TCP proxy in front of the launcher, so a test can cut the page's
// connections the way a dropped network would.
export async function startProxy(targetPort) {
  const sockets = new Set();
  const requests = [];
  const server = net.createServer((client) => {
    const upstream = net.connect(targetPort, '127.0.0.1');
    // Connections are kept alive, so remember the latest request on each.
    const pair = { client, upstream, request: '' };
    sockets.add(pair);
    client.on('data', (b) => {
      const text = b.toString('latin1', 0, Math.min(b.length, 200));
      if (/^(GET|POST|HEAD|PUT|DELETE|OPTIONS) /.test(text)) {
        pair.request = text;
        requests.push(text);
      }
    });
    // The launcher serves only requests addressed to its own port, so the
    // Host line the browser wrote for the proxy is put back to the launcher's.
    client.on('data', (b) => {
      upstream.write(Buffer.from(b.toString('latin1').replace(/\r\nHost: 127\.0\.0\.1:\d+\r\n/gi,
        `\r\nHost: 127.0.0.1:${targetPort}\r\n`), 'latin1'));
    });
    client.on('end', () => upstream.end());
    upstream.pipe(client);
    const drop = () => { client.destroy(); upstream.destroy(); sockets.delete(pair); };
    client.on('error', drop).on('close', drop);
    upstream.on('error', drop).on('close', drop);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    port: server.address().port,
    // How many requests whose request line starts with the prefix went through.
    count(prefix) {
      return requests.filter((r) => r.startsWith(prefix)).length;
    },
    // Cuts every open connection whose request line starts with the prefix.
    cut(prefix) {
      let n = 0;
      for (const p of [...sockets]) {
        if (p.request.startsWith(prefix)) {
          p.client.destroy();
          p.upstream.destroy();
          sockets.delete(p);
          n++;
        }
      }
      return n;
    },
    // Open connections whose request line starts with the prefix.
    open(prefix) {
      return [...sockets].filter((p) => p.request.startsWith(prefix)).length;
    },
    close() {
      for (const p of sockets) { p.client.destroy(); p.upstream.destroy(); }
      return new Promise((r) => server.close(r));
    },
  };
}

// Polls until fn returns a truthy value; fails after the time-out.
export async function until(fn, what, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The page's scripts are modules that keep their names to themselves. Tests
// reach them through one module of their own, served beside the page's: it
// imports every page module and shows each export as a read-only global of
// the same name (live, so `S` is always the current snapshot). The page
// itself never loads it.
const TEST_HOOK = '/test_hook.js';
// The page's modules, by file name.
export const pageModules = () => readdirSync(path.join(SOURCE_DIR, 'web')).filter((f) => f.endsWith('.js')).sort();

function testHookSource() {
  const mods = pageModules().filter((f) => f !== 'main.js');
  return mods.map((f, i) => `import * as m${i} from './${f}';`).join('\n') + `
for (const m of [${mods.map((f, i) => 'm' + i).join(', ')}]) {
  for (const k of Object.keys(m)) {
    // Own properties only: an id of an element shows on the window too, and the export wins over it.
    if (!Object.hasOwn(globalThis, k)) Object.defineProperty(globalThis, k, { get: () => m[k], configurable: true });
  }
}
`;
}

// Every page of the context loads the test module once its own modules have run.
export async function hookContext(context) {
  const source = testHookSource();
  await context.route((u) => u.pathname === TEST_HOOK,
    (r) => r.fulfill({ status: 200, contentType: 'text/javascript', body: source }));
  // Module scripts have all run before DOMContentLoaded.
  await context.addInitScript((hook) => {
    window.__qvHook = new Promise((done) => {
      addEventListener('DOMContentLoaded', () => done(import(hook)), { once: true });
    });
  }, TEST_HOOK);
}

// Resolves once the page's modules are reachable from page.evaluate.
export const pageHooked = (page) => page.evaluate(() => window.__qvHook.then(() => true));

// The page of a running launcher, with its script errors collected.
export async function openPage(browser, url, { reducedMotion = 'no-preference', routes } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, reducedMotion });
  await hookContext(context);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // Whatever the page's Content-Security-Policy blocks is a fault of the page.
  page.on('console', (m) => {
    if (m.type() === 'error' && m.text().includes('Content Security Policy')) errors.push(m.text());
  });
  countRequests(page);
  if (routes) await routes(page);
  await page.goto(url);
  await pageHooked(page);
  return { page, context, errors };
}

// Serves the page's scripts and styles from the source tree instead of the
// built launcher, so a benchmark can try a change without a rebuild.
export async function serveWebSource(page) {
  const dir = path.join(SOURCE_DIR, 'web');
  await page.route(/\/[a-z_]+\.(js|css)$/, (r) => {
    const name = new URL(r.request().url()).pathname.slice(1);
    r.fulfill({ status: 200, contentType: name.endsWith('.js') ? 'text/javascript' : 'text/css', body: readFileSync(path.join(dir, name)) });
  });
}

// Counts the page's requests under way (the event stream never ends, so it is left out).
function countRequests(page) {
  let pending = 0;
  const counted = (r) => !r.url().includes('/api/events');
  page.on('request', (r) => { if (counted(r)) pending++; });
  for (const ev of ['requestfinished', 'requestfailed']) page.on(ev, (r) => { if (counted(r)) pending--; });
  page.pendingRequests = () => pending;
}

// The page's next frames: whatever it scheduled for a frame has been drawn.
export const frames = (page, n = 2) => page.evaluate((k) => new Promise((ok) => {
  const step = () => (k-- > 0 ? requestAnimationFrame(step) : ok());
  step();
}), n);

// Waits until the page is still enough for a photo: no request under way, the
// pictures in view loaded, finite animations and transitions over, no page
// fading out, and two frames drawn after that.
export async function settled(page) {
  await frames(page);
  await until(() => page.pendingRequests() === 0, "the page's requests to end", 20000);
  let timer;
  // On a time-out, say which wait of the page's held on.
  const late = new Promise((_, fail) => {
    timer = setTimeout(async () => {
      const stage = await page.evaluate(() => window.__settling).catch(() => 'unknown');
      fail(new Error('the page did not settle in 20 s, waiting for ' + JSON.stringify(stage)));
    }, 20000);
  });
  const still = page.evaluate(async () => {
    const stage = (what) => { window.__settling = what; };
    // A lazy picture off screen, or in a page that is not shown, never loads.
    const shows = (e) => e.checkVisibility({ contentVisibilityAuto: true, visibilityProperty: true });
    const inView = (i) => {
      const r = i.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth && shows(i);
    };
    const loading = [...document.images].filter((i) => !i.complete && inView(i));
    stage(['pictures', ...loading.map((i) => i.src)]);
    await Promise.all(loading.map((i) => new Promise((ok) => {
      i.addEventListener('load', ok, { once: true });
      i.addEventListener('error', ok, { once: true });
    })));
    // Animations in a page that is not shown are held and never end: only what shows counts.
    const finite = (a) => a.playState === 'running' && a.effect && a.effect.getComputedTiming().endTime !== Infinity &&
      (!a.effect.target || shows(a.effect.target));
    const running = document.getAnimations().filter(finite);
    stage(['animations', ...running.map((a) => (a.animationName || a.transitionProperty) + ' ' + a.effect.target?.className)]);
    await Promise.all(running.map((a) => a.finished.catch(() => {})));
    stage(['a page fading out']);
    while (document.querySelector('.page.leaving')) await new Promise((ok) => requestAnimationFrame(ok));
    stage(['frames']);
    await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    stage(null);
  });
  try {
    await Promise.race([still, late]);
  } finally {
    clearTimeout(timer);
  }
}

// Waits until the shell has hidden its splash with the state loaded.
// Polled from here, not in the page, so a page on a test clock is seen as well.
export async function shellReady(page) {
  await until(() => page.evaluate(() => performance.getEntriesByName('qv-shell-ready').length > 0), 'the shell to be ready', 10000);
  await pageHooked(page);
}

export function ensureDir(dir) {
  mkdirSync(dir, { recursive: true });
  return dir;
}

// The fake outside services as a program: the version manifest for one game
// version, and the loaders' services for it. `hosts` maps the real hosts onto it.
export async function startUpstream(game, { modrinth, port = 0 } = {}) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'qv-up-'));
  // The vanilla version runs the fake game; its files come from the upstream.
  const jar = readFileSync(FAKE_GAME_JAR);
  const sha1 = (b) => createHash('sha1').update(b).digest('hex');
  mkdirSync(path.join(dir, 'data'));
  copyFileSync(FAKE_GAME_JAR, path.join(dir, 'data', 'client.jar'));
  const index = JSON.stringify({ objects: {} });
  const doc = JSON.parse(fakeGameDocument(game));
  doc.downloads = { client: { url: 'https://piston-data.mojang.com/fake/client.jar', sha1: sha1(jar), size: jar.length } };
  doc.assetIndex = { id: game, url: 'https://piston-meta.mojang.com/fake/index.json', sha1: sha1(index), size: index.length, totalSize: 0 };
  doc.assets = game;
  const docText = JSON.stringify(doc);
  const manifest = {
    latest: { release: game, snapshot: '99w99a' },
    versions: [
      { id: '99w99a', type: 'snapshot', url: 'https://piston-meta.mojang.com/v1/99w99a.json', releaseTime: '2030-01-01T00:00:00+00:00', sha1: '' },
      { id: game, type: 'release', url: 'https://piston-meta.mojang.com/v1/' + game + '.json', releaseTime: '2023-06-12T13:25:51+00:00', sha1: '' },
      { id: 'b1.7.3', type: 'old_beta', url: 'https://piston-meta.mojang.com/v1/b1.7.3.json', releaseTime: '2011-07-08T00:00:00+00:00', sha1: '' },
    ],
  };
  manifest.versions[1].sha1 = sha1(docText);
  writeFileSync(path.join(dir, 'up.json'), JSON.stringify({
    port, modrinth,
    dirs: { '/data/fake/': path.join(dir, 'data') },
    put: {
      '/meta/mc/game/version_manifest_v2.json': JSON.stringify(manifest),
      ['/meta/v1/' + game + '.json']: docText,
      '/meta/fake/index.json': index,
    },
  }));
  const child = spawn(path.join(BUILD_DIR, 'tests/fakes/fake_upstream'), ['--loaders', game, '--config', path.join(dir, 'up.json')],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const base = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('fake_upstream printed no address')), 20000);
    readline.createInterface({ input: child.stdout }).once('line', (line) => { clearTimeout(timer); resolve(line.trim()); });
    child.once('exit', (code) => reject(new Error('fake_upstream ended with ' + code)));
  });
  child.stdout.resume();
  const hosts = {
    'https://piston-meta.mojang.com/': base + '/meta/',
    'https://piston-data.mojang.com/': base + '/data/',
    'https://libraries.minecraft.net/': base + '/libs/',
    'https://resources.download.minecraft.net/': base + '/assets/',
    'https://meta.fabricmc.net/': base + '/fabric-meta/',
    'https://maven.fabricmc.net/': base + '/fabric-maven/',
    'https://meta.quiltmc.org/': base + '/quilt-meta/',
    'https://maven.quiltmc.org/': base + '/quilt-maven/',
    'https://maven.minecraftforge.net/': base + '/forge-maven/',
    'https://files.minecraftforge.net/': base + '/forge-files/',
    'https://maven.neoforged.net/': base + '/neoforge-maven/',
    'https://repo1.maven.org/': base + '/central/',
    'https://api.modrinth.com/': base + '/',
    'https://cdn.modrinth.com/': base + '/',
    'https://mod.mcimirror.top/': base + '/mirror/',
  };
  return {
    base, hosts,
    port: Number(new URL(base).port),
    stop() {
      child.kill('SIGTERM');
      rmSync(dir, { recursive: true, force: true });
      return new Promise((r) => (child.exitCode === null ? child.once('exit', r) : r()));
    },
  };
}

// The fake game as an installed version: its document and its jar.
export const FAKE_GAME_JAR = path.join(BUILD_DIR, 'tests/fakes/game/fake-client.jar');
export function fakeGameDocument(id, javaMajor = 17) {
  const game = ['--username', '${auth_player_name}', '--version', '${version_name}', '--gameDir', '${game_directory}',
    '--assetsDir', '${assets_root}', '--assetIndex', '${assets_index_name}', '--uuid', '${auth_uuid}',
    '--accessToken', '${auth_access_token}', '--userType', '${user_type}', '--versionType', '${version_type}'];
  const jvm = ['-Djava.library.path=${natives_directory}', '-Dminecraft.launcher.brand=${launcher_name}', '-cp', '${classpath}'];
  return JSON.stringify({
    id, type: 'release', mainClass: 'net.minecraft.client.main.Main',
    javaVersion: { component: 'java-runtime-gamma', majorVersion: javaMajor }, libraries: [], arguments: { game, jvm },
  });
}
export function writeFakeGame(gameDir, id, javaMajor = 17) {
  const dir = path.join(gameDir, 'versions', id);
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, id + '.json'), fakeGameDocument(id, javaMajor));
  copyFileSync(FAKE_GAME_JAR, path.join(dir, id + '.jar'));
}

// A modpack file: a stored (uncompressed) zip holding modrinth.index.json.
export function mrpack(name, game, loader = { 'fabric-loader': '0.16.10' }) {
  const index = Buffer.from(JSON.stringify({
    formatVersion: 1, game: 'minecraft', versionId: '1.0', name, files: [], dependencies: { minecraft: game, ...loader },
  }));
  const fileName = Buffer.from('modrinth.index.json');
  const crc = zlib.crc32(index);
  const local = Buffer.alloc(30);
  local.writeUInt32LE(0x04034b50, 0); local.writeUInt16LE(20, 4); local.writeUInt32LE(crc, 14);
  local.writeUInt32LE(index.length, 18); local.writeUInt32LE(index.length, 22); local.writeUInt16LE(fileName.length, 26);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0); central.writeUInt16LE(20, 4); central.writeUInt16LE(20, 6); central.writeUInt32LE(crc, 16);
  central.writeUInt32LE(index.length, 20); central.writeUInt32LE(index.length, 24); central.writeUInt16LE(fileName.length, 28);
  const localSize = local.length + fileName.length + index.length;
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(1, 8); end.writeUInt16LE(1, 10);
  end.writeUInt32LE(central.length + fileName.length, 12); end.writeUInt32LE(localSize, 16);
  return Buffer.concat([local, fileName, index, central, fileName, end]);
}

// axe-core in the page, as a file of the page's own origin: the page allows
// no inline scripts.
export async function injectAxe(page) {
  const { default: axe } = await import('axe-core');
  await page.route((u) => u.pathname === '/axe_test.js',
    (r) => r.fulfill({ status: 200, contentType: 'text/javascript', body: axe.source }));
  await page.addScriptTag({ url: '/axe_test.js' });
}

// Adds a style sheet to the page through the style object model: the page's
// policy refuses <style> elements it does not know.
export async function addSheet(page, css) {
  await page.evaluate((text) => {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(text);
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  }, css);
}

// Readies a page for photos in each theme: axe-core injected, and a state
// answer that keeps the theme the test set in window.__theme, so the periodic
// refresh cannot bring the stored theme back mid-photo.
export async function prepareThemePhotos(page) {
  await injectAxe(page);
  await page.route(/\/api\/state$/, async (route) => {
    const res = await route.fetch();
    const env = await res.json();
    const theme = await page.evaluate(() => window.__theme).catch(() => undefined);
    if (theme && env.result && env.result.config) env.result.config.theme = theme;
    await route.fulfill({ response: res, body: JSON.stringify(env) });
  });
}
