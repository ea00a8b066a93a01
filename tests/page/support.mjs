// Shared pieces of the page tests: the real launcher binary in a temporary data
// folder, headless Chromium, and a loopback proxy that can cut connections.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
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
export async function startLauncher({ prepare } = {}) {
  const data = mkdtempSync(path.join(os.tmpdir(), 'qv-page-'));
  const stubs = path.join(data, 'stub-bin');
  mkdirSync(stubs);
  writeFileSync(path.join(stubs, 'xdg-open'), `#!/bin/sh\necho "$@" >> "${data}/opened.txt"\n`, { mode: 0o755 });
  writeFileSync(path.join(data, 'endpoints.json'),
    JSON.stringify({ 'https://': 'http://127.0.0.1:9/', 'http://': 'http://127.0.0.1:9/' }));
  if (prepare) prepare(data);

  // --headless: serve the page without opening the desktop window.
  const child = spawn(LAUNCHER, ['--headless'], {
    env: {
      ...process.env,
      QUILLAVEN_DATA: data,
      QUILLAVEN_ENDPOINTS: path.join(data, 'endpoints.json'),
      XDG_CONFIG_HOME: path.join(data, 'xdg-config'),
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
    client.pipe(upstream).pipe(client);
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

// The page of a running launcher, with its script errors collected.
export async function openPage(browser, url, { reducedMotion = 'no-preference', routes } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, reducedMotion });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (routes) await routes(page);
  await page.goto(url);
  return { page, context, errors };
}

// Waits until the shell has hidden its splash with the state loaded.
export function shellReady(page) {
  return page.waitForFunction(() => performance.getEntriesByName('qv-shell-ready').length > 0, null, { timeout: 10000 });
}

export function ensureDir(dir) {
  mkdirSync(dir, { recursive: true });
  return dir;
}
