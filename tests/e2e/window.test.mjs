// The native window under Xvfb: its geometry and title, the page in it with
// no policy violation, the bridge from the page (probe and a scan with its
// progress events), a screen that is not blank, and a clean close.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { once } from 'node:events';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { tempDir, until } from './support.mjs';
import { inspectPage } from './inspector.mjs';
import { haveXvfb, startXvfb } from './xvfb.mjs';
import { grabScreen, distinctColours, toPng } from './xwd.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const exe = process.env.TARNWELL_EXE;

function windowBuilt() {
  const r = spawnSync(exe, [], { env: { ...process.env, DISPLAY: '', WAYLAND_DISPLAY: '', TARNWELL_UI: 'window' }, encoding: 'utf8' });
  return !/no window shell/.test(r.stderr);
}

async function freePort() {
  const server = createServer().listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  return port;
}

const step = what => process.env.TARNWELL_TEST_TRACE && console.error(new Date().toISOString(), what);
const x = (display, cmd, args) =>
  execFileSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', timeout: 20000 });

test('the window', { timeout: 120000, skip: !haveXvfb ? 'Xvfb, xdotool, xprop or xwd missing' : !windowBuilt() ? 'built without the window shell' : false }, async () => {
  const xvfb = await startXvfb();
  const home = tempDir();
  const probe = join(home.dir, 'probe.txt');
  const data = join(home.dir, 'data');
  mkdirSync(join(data, 'photos'), { recursive: true });
  for (let i = 0; i < 50; i++) writeFileSync(join(data, 'photos', `p${i}.jpg`), Buffer.alloc(1000 + i));
  const inspectorPort = await freePort();
  const env = {
    ...process.env, DISPLAY: xvfb.display, WAYLAND_DISPLAY: '', TARNWELL_UI: '', HOME: home.dir,
    APPDATA: join(home.dir, 'appdata'), TARNWELL_PROBE_FILE: probe, TARNWELL_SERVICE_URL: '',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1', TARNWELL_CONSOLE: '1',
    WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}`,
  };
  const app = spawn(exe, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '', stderr = '';
  app.stdout.on('data', d => { stdout += d; });
  app.stderr.on('data', d => { stderr += d; });
  const exited = once(app, 'exit');
  let page;
  try {
    step('xvfb ' + xvfb.display);
    const wid = x(xvfb.display, 'xdotool', ['search', '--sync', '--name', '^Tarnwell - 磁盘空间体检$']).trim().split('\n')[0];
    assert.match(x(xvfb.display, 'xprop', ['-id', wid, '_NET_WM_NAME']), /= "Tarnwell - 磁盘空间体检"/);
    const geometry = x(xvfb.display, 'xdotool', ['getwindowgeometry', wid]);
    assert.match(geometry, /Geometry: 1120x760/);
    assert.match(geometry, /Position: 240,120/);  // centred on the 1600×1000 screen
    const hints = x(xvfb.display, 'xprop', ['-id', wid, 'WM_NORMAL_HINTS']);
    assert.match(hints, /program specified minimum size: 800 by 600/);
    assert.match(x(xvfb.display, 'xprop', ['-id', wid, '_NET_WM_ICON']), /Icon \(32 x 32\)/);

    await until(() => {
      try {
        execFileSync('curl', ['-sf', '-m', '2', `http://127.0.0.1:${inspectorPort}/`]);
        return true;
      } catch (e) {
        return false;
      }
    }, 20000);
    step('inspector up');
    page = await inspectPage(inspectorPort, 'tarnwell://app/');
    step('page inspected');
    const status = () => page.evaluate("document.getElementById('status').textContent");
    const end = Date.now() + 20000;
    while (!(await status()).startsWith('就绪 ·') && Date.now() < end) await new Promise(r => setTimeout(r, 100));
    assert.match(await status(), /^就绪 · 引擎已连接/);
    assert.equal(await page.evaluate("window.location.href"), 'tarnwell://app/');

    // The bridge from the page.
    await page.evaluate("window.__TARNWELL_IPC__.invoke('probe', { tag: '窗口 probe' })");
    assert.equal(readFileSync(probe, 'utf8'), '窗口 probe');
    await page.evaluate("window.__TARNWELL_IPC__.invoke('Probe', {}).catch(e => window.rejected = e)");
    assert.equal(await page.evaluate('window.rejected'), 'Command Probe not found');

    // A scan typed into the page, with its progress events.
    await page.evaluate("window.seen = []; window.__TARNWELL_IPC__.listen('scan-progress', e => window.seen.push(e.payload))");
    x(xvfb.display, 'xdotool', ['mousemove', '--window', wid, '300', '80', 'click', '1']);
    x(xvfb.display, 'xdotool', ['type', '--delay', '5', data]);
    x(xvfb.display, 'xdotool', ['key', 'Return']);
    const scanEnd = Date.now() + 20000;
    while (!(await status()).startsWith('扫描完成') && Date.now() < scanEnd) await new Promise(r => setTimeout(r, 100));
    assert.equal(await status(), '扫描完成：50 文件，50.0 KB · 右键条目可定位到文件管理器');
    // The page asks for the tree in rows and makes its nodes again.
    assert.deepEqual(await page.evaluate("JSON.stringify([LAST.tree.path, LAST.tree.children.map(c => [c.path, c.name, c.files])])"),
      JSON.stringify([data, [[join(data, 'photos'), 'photos', 50]]]));
    await page.evaluate(`window.__TARNWELL_IPC__.invoke('scan_path', { root: ${JSON.stringify(data)},
      opts: { top_n: 1, dup_min_mb: 4, no_dup: true }, tree: 'rows' })
      .then(r => { window.rows = JSON.stringify(r.tree.rows.slice(0, 3)); }, e => { window.rows = 'failed: ' + e; })`);
    const rowsEnd = Date.now() + 10000;
    while (!(await page.evaluate('window.rows')) && Date.now() < rowsEnd) await new Promise(r => setTimeout(r, 50));
    assert.equal(await page.evaluate('window.rows'), JSON.stringify(['data', 50 * 1000 + 49 * 50 / 2, 50]));
    const seen = await page.evaluate('window.seen');
    assert.ok(seen.length >= 2, JSON.stringify(seen));
    const quiet = { folder: '', bytes_hashed: 0, bytes_to_hash: 0 };
    assert.deepEqual(seen[0], { files: 0, dirs: 0, phase: 'walking', ...quiet });
    assert.deepEqual(seen.at(-1), { files: 50, dirs: 2, phase: 'done', ...quiet });

    // A later start hands its folder over and ends; the window's page scans it.
    const photos = join(data, 'photos');
    const later = spawnSync(exe, [photos], { env, encoding: 'utf8', timeout: 20000 });
    assert.equal(later.status, 0, later.stderr);
    const handedEnd = Date.now() + 20000;
    const scanned = () => page.evaluate(`document.getElementById('root').value === ${JSON.stringify(photos)} &&
      !!LAST && LAST.tree.path === ${JSON.stringify(photos)}`);
    while (!(await scanned()) && Date.now() < handedEnd) await new Promise(r => setTimeout(r, 100));
    assert.ok(await scanned(), 'the handed-over folder is scanned');

    const screen = grabScreen(xvfb.display);
    const artifacts = join(dirname(exe), 'artifacts');
    mkdirSync(artifacts, { recursive: true });
    writeFileSync(join(artifacts, 'window.png'), toPng(screen));
    assert.ok(distinctColours(screen) > 50, 'the window shows more than a blank screen');

    page.close();
    page = null;
    execFileSync('python3', [join(here, 'close_window.py'), wid], { env: { ...process.env, DISPLAY: xvfb.display } });
    let timer;
    const [code] = await Promise.race([exited, new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error('no exit after close')), 15000);
    })]);
    clearTimeout(timer);
    assert.equal(code, 0);
    assert.equal(stdout, '');
    assert.doesNotMatch(stderr, /\[page (error|warn)\]/);
  } finally {
    if (page) page.close();
    if (app.exitCode === null) app.kill();
    xvfb.stop();
    home.remove();
  }
});
