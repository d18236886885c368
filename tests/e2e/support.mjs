// Shared helpers of the browser tests: Debian's Chromium, headless, driven by
// playwright-core, with every page error and console error collected.
import { chromium } from 'playwright-core';
import { mkdtempSync, writeFileSync, rmSync, chmodSync, existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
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

// Starts the real executable in the browser shell with a clean home and
// data folder; resolves once it printed its address. With `asNobody`, a
// root test run starts it as the user "nobody", for whom permission bits
// apply (the home folder is then opened to it).
export async function startApp(extraEnv = {}, { asNobody = false } = {}) {
  const home = tempDir();
  const env = {
    ...process.env, HOME: home.dir, APPDATA: join(home.dir, 'appdata'), TARNWELL_UI: 'browser',
    // No ad service unless a test brings its own: the page then makes no request.
    TARNWELL_OPEN_BROWSER: '0', TARNWELL_SERVICE_URL: '', ...extraEnv,
  };
  const nobody = asNobody && process.getuid() === 0;
  if (nobody) chmodSync(home.dir, 0o777);
  const argv = nobody ? ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups', '--', process.env.TARNWELL_EXE]
    : [process.env.TARNWELL_EXE];
  const child = spawn(argv[0], argv.slice(1), { env, stdio: ['ignore', 'pipe', 'pipe'] });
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
  return {
    child, home, url: line, port: Number(url.port), secret, stderr: () => stderr,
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

// Calls a command the way the page's bridge does.
export async function call(app, cmd, args = {}) {
  const r = await http(app.port, {
    method: 'POST', path: '/ipc/' + encodeURIComponent(cmd),
    headers: { 'X-Tarnwell-Secret': app.secret, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  return { status: r.status, text: r.body.toString('utf8') };
}

// Collects the frames of the event stream.
export function events(app) {
  const seen = [];
  let res;
  const opened = new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: app.port, path: '/events',
      headers: { 'X-Tarnwell-Secret': app.secret } }, r => {
      res = r;
      let buf = '';
      r.setEncoding('utf8');
      r.on('data', d => {
        buf += d;
        for (let at; (at = buf.indexOf('\n\n')) >= 0;) {
          const frame = buf.slice(0, at);
          buf = buf.slice(at + 2);
          const name = /^event: (.*)$/m.exec(frame), data = /^data: (.*)$/m.exec(frame);
          if (name && data) seen.push({ event: name[1], payload: JSON.parse(data[1]) });
        }
        resolve();
      });
    });
    req.on('error', reject);
    req.end();
  });
  return { seen, opened, close: () => res && res.destroy() };
}

export async function until(check, ms = 10000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise(r => setTimeout(r, 10));
  }
}

// Starts the app with a fake default handler that records the address the
// app asks it to open; resolves with the app and that address.
export async function startAppWithOpener(extraEnv = {}) {
  const bin = tempDir();
  const record = join(bin.dir, 'args');
  writeFileSync(join(bin.dir, 'xdg-open'), `#!/bin/sh\nprintf '%s' "$1" > "${record}"\n`);
  chmodSync(join(bin.dir, 'xdg-open'), 0o755);
  const app = await startApp({ TARNWELL_OPEN_BROWSER: '1', PATH: `${bin.dir}:${process.env.PATH}`, ...extraEnv });
  await until(() => existsSync(record) && readFileSync(record, 'utf8').length > 0);
  const stop = app.stop;
  app.stop = async signal => { const code = await stop(signal); bin.remove(); return code; };
  return { app, opened: readFileSync(record, 'utf8') };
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
