// Shared helpers of the browser tests: Debian's Chromium, headless, driven by
// playwright-core, with every page error and console error collected.
import { chromium } from 'playwright-core';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, chmodSync, existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { execFileSync } from 'node:child_process';

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// A page whose script errors and console errors end up in `errors`.
export async function openPage(browser, url) {
  const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
  const errors = [];
  page.on('pageerror', e => errors.push(String(e)));
  page.on('console', m => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(url);
  return { page, errors };
}

// The app's page in a browser context of its own (or `context`), its
// bridge watched and every script and console error collected in `errors`;
// resolves once the page has connected to the program. `mapView`
// 'folders' picks the one-level folder map over the nested map.
export async function openAppPage(browser, url, { viewport = { width: 1200, height: 900 }, init, context, ms = 30000, mapView } = {}) {
  const ctx = context || await browser.newContext({ viewport });
  const page = await ctx.newPage();
  watchBridge(page);
  const errors = [];
  page.on('pageerror', e => errors.push(String(e)));
  page.on('console', m => { if (m.type() === 'error') errors.push(m.text()); });
  if (init) await page.addInitScript(init);
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('就绪 · 引擎已连接'),
    null, { timeout: ms });
  if (mapView) await page.evaluate(view => setMapView(view), mapView);
  return { page, errors, ctx };
}

// Writes a fixture file, making its folders.
export function put(path, content) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, content);
}

export function tempDir() {
  const dir = mkdtempSync(join(tmpdir(), 'tarnwell-e2e-'));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// A directory node for a hand-made result.
export function dirNode(path, name, size, children = []) {
  return { path, name, size, files: 0, dirs: 0, modified: 0, error: null, children };
}

export function result(tree, extra = {}) {
  return {
    root: tree.path, tree, top_files: [], duplicates: [], files: 0, dirs: 1, errors: 0,
    elapsed_ms: 0, skipped_large: 0, cancelled: false, ...extra,
  };
}

// Writes the HTML report of `res` through the backend's export command.
export function makeReport(dir, res, name = 'report.html') {
  const input = join(dir, name + '.json');
  const out = join(dir, name);
  writeFileSync(input, JSON.stringify(res));
  execFileSync(process.env.TARNWELL_MAKE_REPORT, [input, 'html', out]);
  return out;
}

import { spawn } from 'node:child_process';
import { request } from 'node:http';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { openTab, hostOf } from './ws.mjs';
import { EventEmitter } from 'node:events';

// Starts the real executable in the browser shell with a clean home and
// data folder; resolves once it printed its address. With `asNobody`, a
// root test run starts it as the user "nobody", for whom permission bits
// apply (the home folder is then opened to it).
export async function startApp(extraEnv = {}, { asNobody = false, args = [] } = {}) {
  const home = tempDir();
  const env = {
    ...process.env, HOME: home.dir, APPDATA: join(home.dir, 'appdata'), TARNWELL_UI: 'browser',
    // No ad service unless a test brings its own: the page then makes no request.
    // Any free port, so that tests in parallel leave the user's own port alone.
    TARNWELL_OPEN_BROWSER: '0', TARNWELL_SERVICE_URL: '', TARNWELL_PORT: '0', ...extraEnv,
  };
  for (const [name, value] of Object.entries(env)) if (value === undefined) delete env[name];
  const nobody = asNobody && process.getuid() === 0;
  if (nobody) chmodSync(home.dir, 0o777);
  const argv = nobody ? ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups', '--', process.env.TARNWELL_EXE]
    : [process.env.TARNWELL_EXE];
  const child = spawn(argv[0], argv.slice(1).concat(args), { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', d => { stderr += d; });
  const lines = createInterface({ input: child.stdout });
  const [line] = await Promise.race([
    once(lines, 'line'),
    once(child, 'exit').then(([code]) => { throw new Error(`exited with ${code}: ${stderr}`); }),
  ]);
  const url = new URL(line);
  const secret = new URLSearchParams(url.hash.slice(1)).get('token');
  const exited = once(child, 'exit');
  hostOf.set(Number(url.port), url.host);
  return {
    child, home, env, url: line, port: Number(url.port), secret, host: url.host, origin: url.origin, stderr: () => stderr,
    async stop(signal = 'SIGTERM') {
      child.kill(signal);
      const [code] = await exited;
      home.remove();
      return code;
    },
  };
}

// One HTTP request with full control over the headers.
export function http(port, { method = 'GET', path = '/', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    headers = { Host: hostOf.get(port) ?? `127.0.0.1:${port}`, ...headers };
    for (const [name, value] of Object.entries(headers)) if (value === undefined) delete headers[name];
    const req = request({ host: '127.0.0.1', port, method, path, headers }, res => {
      const chunks = [];
      res.on('data', c => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// Calls a command the way the page's bridge does, in a tab of its own.
export async function call(app, cmd, args = {}) {
  const tab = await openTab(app);
  try {
    return await tab.call(cmd, args);
  } finally {
    tab.close();
  }
}

export async function until(check, ms = 10000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise(r => setTimeout(r, 10));
  }
}

// Starts the app with a stand-in default handler that records what the app
// asks it to open (the hand-over file) and copies it before it goes;
// resolves with the app, the path opened, the file's content, its mode and
// its folder's mode.
export async function startAppWithOpener(extraEnv = {}) {
  const bin = tempDir();
  const record = join(bin.dir, 'args');
  writeFileSync(join(bin.dir, 'xdg-open'),
    '#!/bin/sh\n' +
    `stat -c %a "$1" > "${record}.mode"\nstat -c %a "$(dirname "$1")" > "${record}.dirmode"\n` +
    `cp "$1" "${record}.page"\nprintf '%s' "$1" > "${record}"\n` +
    // A moment more, as a browser would take, so that the command lines of
    // the programs at work can be looked at.
    'sleep 1\n');
  chmodSync(join(bin.dir, 'xdg-open'), 0o755);
  const app = await startApp({ TARNWELL_OPEN_BROWSER: '1', PATH: `${bin.dir}:${process.env.PATH}`, ...extraEnv });
  await until(() => existsSync(record) && readFileSync(record, 'utf8').length > 0);
  // The printed address leaves the secret out: it is in the hand-over page.
  app.secret = new URL(/href="([^"]+)"/.exec(readFileSync(record + '.page', 'utf8'))[1]).hash.slice('#token='.length);
  const stop = app.stop;
  app.stop = async signal => { const code = await stop(signal); bin.remove(); return code; };
  return {
    app, opened: readFileSync(record, 'utf8'), page: readFileSync(record + '.page', 'utf8'),
    mode: readFileSync(record + '.mode', 'utf8').trim(), dirMode: readFileSync(record + '.dirmode', 'utf8').trim(),
  };
}

// A folder of stand-in programs, name → body of a shell script, to be put
// first on PATH so that the app starts nothing real.
export function fakePrograms(programs) {
  const bin = tempDir();
  for (const [name, body] of Object.entries(programs)) {
    writeFileSync(join(bin.dir, name), '#!/bin/sh\n' + body + '\n');
    chmodSync(join(bin.dir, name), 0o755);
  }
  return bin;
}

// The bridge's commands as a page sends them over its tab's connection, and
// their answers: { id, cmd, args } when sent, { id, cmd, ok, text } when
// answered. watchBridge must see the page before it loads.
const bridges = new WeakMap();

export function watchBridge(page) {
  const events = new EventEmitter();
  const names = new Map();
  page.on('websocket', ws => {
    ws.on('framesent', ({ payload }) => {
      const text = String(payload), cut = text.indexOf('\n');
      if (cut < 0 || text[0] !== '{') return;
      const { id, cmd } = JSON.parse(text.slice(0, cut));
      names.set(id, cmd);
      events.emit('sent', { id, cmd, args: JSON.parse(text.slice(cut + 1)) });
    });
    ws.on('framereceived', ({ payload }) => {
      const text = String(payload), cut = text.indexOf('\n');
      const head = (cut < 0 ? text : text.slice(0, cut)).split(' ');
      if (head[0] !== 'reply') return;
      const id = Number(head[1]);
      events.emit('answered', { id, cmd: names.get(id), ok: head[2] === 'ok', text: text.slice(cut + 1) });
    });
  });
  bridges.set(page, events);
}

// Every command sent from the page from now on.
export function onCommand(page, handler) {
  bridges.get(page).on('sent', handler);
}

function nextOf(page, kind, match, ms) {
  const events = bridges.get(page);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { events.off(kind, seen); reject(new Error(`no command ${kind} in time`)); }, ms);
    function seen(c) {
      if (!match(c)) return;
      clearTimeout(timer);
      events.off(kind, seen);
      resolve(c);
    }
    events.on(kind, seen);
  });
}

// Waits until a result on show is whole: its folder list, which moves the
// sections below it, has come.
export const resultSettled = page => page.waitForFunction(() => {
  const r = document.getElementById('results');
  return r.hidden || r.getAttribute('aria-busy') !== 'true';
});

// The next command that `match` accepts, when it is sent or answered.
export const commandSent = (page, match, ms = 30000) => nextOf(page, 'sent', match, ms);
export const commandAnswered = (page, match, ms = 30000) => nextOf(page, 'answered', match, ms);
