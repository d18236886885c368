// The page in headless Chromium through the browser shell of the real
// executable: policy, bridge, and the shell's dialogs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, existsSync, writeFileSync, readdirSync, chmodSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { pathToFileURL } from 'node:url';
import { createServer } from 'node:net';
import { once } from 'node:events';
import { launchBrowser, openPage, startApp, startAppWithOpener, tempDir, call, watchBridge, commandAnswered } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

test('the page loads under its policy; invoke reaches the backend; inline handlers do not run', async () => {
  const dir = tempDir();
  const probe = join(dir.dir, 'probe.txt');
  const app = await startApp({ TARNWELL_PROBE_FILE: probe });
  try {
    const { page, errors } = await openPage(browser, app.url);
    assert.equal(await page.title(), 'Tarnwell - 磁盘空间体检');
    assert.equal(await page.evaluate(() => window.__TARNWELL_IPC__.invoke('probe', { tag: 'from-page' })), null);
    assert.equal(readFileSync(probe, 'utf8'), 'from-page');
    const failure = await page.evaluate(() => window.__TARNWELL_IPC__.invoke('scan_path', { root: '/nope/x', opts: { top_n: 1, dup_min_mb: 1, no_dup: true } }).catch(e => 'rejected: ' + e));
    assert.equal(failure, 'rejected: 路径不存在: /nope/x');
    assert.deepEqual(errors, []);

    const ran = await page.evaluate(async () => {
      window.hit = false;
      const b = document.createElement('button');
      b.setAttribute('onclick', 'window.hit = true');
      document.body.append(b);
      b.click();
      await new Promise(r => setTimeout(r, 100));
      return window.hit;
    });
    assert.equal(ran, false);
    assert.ok(errors.some(e => /Content Security Policy/.test(e)), 'the blocked handler is reported as a violation');
  } finally {
    assert.equal(await app.stop(), 0);
    dir.remove();
  }
});

// The page asks for its scans' trees in rows and makes the nodes again:
// what it holds is the answer in nodes, for one root and for several.
test('a tab too busy to prove the secret in time at its start connects on its own and loads what it keeps', async () => {
  const dir = tempDir();
  const app = await startApp();
  const page = await browser.newPage();
  try {
    await call(app, 'save_page_state', { paths: [dir.dir] });
    // The first connection's messages reach the page only after the
    // server's few seconds for the proof are over, as in a tab that starts
    // on a busy machine; later connections are left alone.
    await page.addInitScript(() => {
      const Native = window.WebSocket;
      window.sockets = 0;
      window.WebSocket = function (...args) {
        const socket = new Native(...args);
        if (++window.sockets === 1) {
          socket.addEventListener('message', e => {
            e.stopImmediatePropagation();
            setTimeout(() => socket.onmessage && socket.onmessage(new MessageEvent('message', { data: e.data })), 6000);
          });
        }
        return socket;
      };
      window.WebSocket.prototype = Native.prototype;
      window.WebSocket.OPEN = Native.OPEN;
    });
    watchBridge(page);
    const platformAnswered = commandAnswered(page, c => c.cmd === 'platform_info');
    await page.goto(app.url);
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('就绪 · 引擎已连接'),
      null, { timeout: 30000 });
    // Both commands of the start were answered: the system's description,
    // and the path history.
    assert.equal((await platformAnswered).ok, true);
    assert.equal(await page.inputValue('#root'), dir.dir);
    assert.equal(await page.evaluate(() => window.sockets), 2);
  } finally {
    await page.close();
    assert.equal(await app.stop(), 0);
    dir.remove();
  }
});

test('a scan answered in rows is the same result as the one in nodes', async () => {
  const dir = tempDir();
  const app = await startApp();
  try {
    for (const [path, size] of [['a/b/f1', 5], ['a/b/f2', 5], ['a/c 名字/f3', 7], ['a/locked/f4', 1], ['d/f5', 3]]) {
      mkdirSync(dirname(join(dir.dir, path)), { recursive: true });
      writeFileSync(join(dir.dir, path), 'x'.repeat(size));
    }
    chmodSync(join(dir.dir, 'a/locked'), 0);
    const { page, errors } = await openPage(browser, app.url);
    const opts = { top_n: 5, dup_min_mb: 0, no_dup: false };
    const both = (cmd, args) => page.evaluate(async ([cmd, args]) => {
      const ipc = window.__TARNWELL_IPC__;
      const plain = await ipc.invoke(cmd, args);
      const answer = await ipc.invoke(cmd, { ...args, tree: 'rows' });
      const inRows = Array.isArray(answer.tree.rows);
      const rows = unpackResult(answer);
      for (const r of [plain, rows]) delete r.elapsed_ms;
      return [plain, rows, inRows];
    }, [cmd, args]);
    for (const [cmd, args] of [['scan_path', { root: join(dir.dir, 'a'), opts }],
      ['scan_paths', { roots: [join(dir.dir, 'a'), join(dir.dir, 'd')], opts }]]) {
      const [plain, rows, inRows] = await both(cmd, args);
      assert.ok(inRows && plain.tree.children.length > 0, cmd);
      assert.deepEqual(rows, plain, cmd);
    }
    assert.deepEqual(errors, []);
  } finally {
    chmodSync(join(dir.dir, 'a/locked'), 0o755);
    assert.equal(await app.stop(), 0);
    dir.remove();
  }
});

test('the folder dialog returns two folders picked with keyboard and mouse', async () => {
  const app = await startApp();
  try {
    for (const name of ['gamma', 'alpha', 'Beta', '.hidden']) mkdirSync(join(app.home.dir, name, 'inner'), { recursive: true });
    const { page, errors } = await openPage(browser, app.url);
    const picked = page.evaluate(() => window.__TARNWELL_IPC__.invoke('plugin:dialog|open',
      { options: { directory: true, multiple: true, title: '选择要扫描的文件夹' } }));
    await page.waitForSelector('.tw-dlg-list li[role=option]');
    assert.equal(await page.textContent('.tw-dlg-title'), '选择要扫描的文件夹');
    const names = () => page.$$eval('.tw-dlg-list li', lis => lis.map(li => li.textContent));
    assert.deepEqual(await names(), ['alpha', 'appdata', 'Beta', 'gamma'].filter(n => existsSync(join(app.home.dir, n))));
    // Hidden folders come last when shown.
    await page.check('.tw-dlg-hidden');
    assert.equal((await names()).at(-1), '.hidden');
    await page.uncheck('.tw-dlg-hidden');

    // Keyboard: into gamma and back out, then pick alpha with Space.
    await page.focus('.tw-dlg-list');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('.tw-dlg-path').value.endsWith('/gamma'));
    await page.keyboard.press('Backspace');
    await page.waitForFunction(() => !document.querySelector('.tw-dlg-path').value.endsWith('/gamma'));
    await page.keyboard.press('Home');
    await page.keyboard.press(' ');
    // Mouse: Beta.
    await page.click('.tw-dlg-list li[data-name="Beta"]');
    await page.click('.tw-dlg-ok');
    assert.deepEqual(await picked, [join(app.home.dir, 'alpha'), join(app.home.dir, 'Beta')]);
    assert.equal(await page.$('.tw-dlg'), null);

    const cancelled = page.evaluate(() => window.__TARNWELL_IPC__.invoke('plugin:dialog|open', { options: { directory: true, multiple: true } }));
    await page.waitForSelector('.tw-dlg-list li[role=option]');
    await page.keyboard.press('Escape');
    assert.equal(await cancelled, null);
    assert.deepEqual(errors, []);
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

test('the save dialog returns the folder joined with the typed name', async () => {
  const app = await startApp();
  try {
    mkdirSync(join(app.home.dir, 'reports'));
    const { page, errors } = await openPage(browser, app.url);
    const saved = page.evaluate(() => window.__TARNWELL_IPC__.invoke('plugin:dialog|save', {
      options: { title: '导出 HTML 报告', defaultPath: 'tarnwell-report.html', filters: [{ name: 'HTML', extensions: ['html'] }] },
    }));
    await page.waitForSelector('.tw-dlg-list li[data-name="reports"]');
    assert.equal(await page.inputValue('.tw-dlg-filename'), 'tarnwell-report.html');
    await page.dblclick('.tw-dlg-list li[data-name="reports"]');
    await page.waitForFunction(() => document.querySelector('.tw-dlg-path').value.endsWith('/reports'));
    await page.fill('.tw-dlg-filename', 'mine.html');
    await page.press('.tw-dlg-filename', 'Enter');
    assert.equal(await saved, join(app.home.dir, 'reports', 'mine.html'));
    assert.deepEqual(errors, []);
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

// The command lines of every process that can be read now.
function commandLines() {
  const out = [];
  for (const pid of readdirSync('/proc').filter(n => /^\d+$/.test(n))) {
    try {
      out.push(readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' '));
    } catch (e) { /* gone meanwhile */ }
  }
  return out;
}

test('the browser the program opens gets the secret from a private file, never from a command line', async () => {
  const runtime = tempDir();
  chmodSync(runtime.dir, 0o700);
  const { app, opened, page: handover, mode } = await startAppWithOpener({ XDG_RUNTIME_DIR: runtime.dir });
  try {
    // While the stand-in opener runs, no process shows the secret.
    let sawOpener = false;
    for (const end = Date.now() + 800; Date.now() < end;) {
      const lines = commandLines();
      assert.ok(!lines.some(l => l.includes(app.secret)), 'a command line holds the secret');
      sawOpener ||= lines.some(l => l.includes(opened));
      await new Promise(r => setTimeout(r, 20));
    }
    assert.ok(sawOpener, 'the opener was seen at work');
    assert.equal(dirname(opened), runtime.dir);
    assert.equal(mode, '600');
    // The secret travels in the fragment of this run's own address, and the
    // printed address leaves it out, as the browser was opened with it.
    assert.match(app.secret, /^[0-9a-f]{64}$/);
    assert.ok(handover.includes(`href="${app.origin}/open#token=${app.secret}"`));
    assert.match(app.origin, /^http:\/\/tw[0-9a-f]{32}\.localhost:\d+$/);
    assert.equal(app.url, app.origin + '/');

    const { page, errors } = await openPage(browser, pathToFileURL(opened).href);
    await page.waitForURL(`${app.origin}/`);
    assert.equal(typeof await page.evaluate(() => window.__TARNWELL_IPC__.invoke('home_dir')), 'string');
    const cdp = await page.context().newCDPSession(page);
    const { entries } = await cdp.send('Page.getNavigationHistory');
    for (const entry of entries) assert.ok(!entry.url.includes(app.secret), entry.url);
    assert.equal(await page.evaluate(() => document.querySelector('meta[name="tarnwell-secret"]')), null);
    assert.equal(existsSync(opened), false, 'the file goes once it was used');
    // A reload keeps the tab connected.
    await page.reload();
    assert.equal(typeof await page.evaluate(() => window.__TARNWELL_IPC__.invoke('home_dir')), 'string');
    assert.deepEqual(errors, []);
  } finally {
    assert.equal(await app.stop(), 0);
    runtime.remove();
  }

  // Without a runtime folder: a private folder of its own, gone at the end.
  const fallback = await startAppWithOpener({ XDG_RUNTIME_DIR: undefined });
  assert.equal(fallback.mode, '600');
  assert.equal(fallback.dirMode, '700');
  assert.equal(await fallback.app.stop(), 0);
  assert.equal(existsSync(dirname(fallback.opened)), false);
});

test('the printed address leaves the secret neither in the address bar nor in the history', async () => {
  const app = await startApp();
  try {
    const { page, errors } = await openPage(browser, app.url);
    assert.equal(typeof await page.evaluate(() => window.__TARNWELL_IPC__.invoke('home_dir')), 'string');
    assert.equal(page.url(), `${app.origin}/`);
    const cdp = await page.context().newCDPSession(page);
    const { entries } = await cdp.send('Page.getNavigationHistory');
    for (const entry of entries) assert.ok(!entry.url.includes(app.secret), entry.url);
    assert.deepEqual(errors, []);
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

test('the save dialog lists files too and asks before replacing one', async () => {
  const app = await startApp();
  try {
    const reports = join(app.home.dir, 'reports');
    mkdirSync(reports);
    writeFileSync(join(reports, 'old.html'), 'old');
    writeFileSync(join(reports, 'notes.txt'), 'other type');
    // A folder whose name is not UTF-8 is listed the way the scan names it.
    mkdirSync(Buffer.concat([Buffer.from(reports + '/bad-'), Buffer.from([0xff])]));
    const { page, errors } = await openPage(browser, app.url);
    const saved = page.evaluate(() => window.__TARNWELL_IPC__.invoke('plugin:dialog|save', {
      options: { title: '导出 HTML 报告', defaultPath: 'new.html', filters: [{ name: 'HTML', extensions: ['html'] }] },
    }));
    await page.waitForSelector('.tw-dlg-list li[data-name="reports"]');
    await page.dblclick('.tw-dlg-list li[data-name="reports"]');
    await page.waitForFunction(() => document.querySelector('.tw-dlg-path').value.endsWith('/reports'));
    const names = await page.$$eval('.tw-dlg-list li', lis => lis.map(li => li.textContent));
    assert.deepEqual(names, ['bad-\uFFFD', 'old.html']);

    await page.click('.tw-dlg-list li[data-name="old.html"]');
    assert.equal(await page.inputValue('.tw-dlg-filename'), 'old.html');
    await page.click('.tw-dlg-ok');
    assert.equal(await page.textContent('.tw-dlg-ask-text'), '文件“old.html”已存在。要替换它吗？');
    await page.click('.tw-dlg-keep');
    assert.equal(await page.isVisible('.tw-dlg-ask'), false);
    assert.notEqual(await page.$('.tw-dlg'), null, 'the dialog stays open');
    await page.click('.tw-dlg-ok');
    await page.click('.tw-dlg-replace');
    assert.equal(await saved, join(reports, 'old.html'));
    assert.deepEqual(errors, []);
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

test("without TARNWELL_PORT the port is the user's own; each run has an origin of its own, and the path history survives a restart", async () => {
  const own = 21000 + (process.getuid() % 8000);
  const scanned = tempDir();
  const state = tempDir();
  const context = await browser.newContext();
  const ports = [], origins = [];
  try {
    for (let run = 0; run < 2; run++) {
      const app = await startApp({ TARNWELL_PORT: undefined, APPDATA: state.dir });
      ports.push(app.port);
      origins.push(app.origin);
      try {
        const page = await context.newPage();
        await page.goto(app.url);
        await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('就绪'));
        if (run === 0) {
          await page.fill('#root', scanned.dir);
          await page.click('#btn-scan');
          await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('扫描完成'));
        } else {
          assert.equal(await page.inputValue('#root'), scanned.dir, 'the history of the first run');
        }
        await page.close();
      } finally {
        assert.equal(await app.stop(), 0);
      }
    }
    assert.equal(ports[0], ports[1]);
    assert.notEqual(origins[0], origins[1]);
    // The history is the program's, in its state folder.
    assert.deepEqual(JSON.parse(readFileSync(join(state.dir, 'Tarnwell', 'page_state.json'), 'utf8')), { paths: [scanned.dir] });
    assert.ok(ports[0] >= own && ports[0] < own + 8, `${ports[0]} is one of the user's ports`);

    // Another program on that port: the next one, every time.
    const other = createServer().listen(ports[0], '127.0.0.1');
    await once(other, 'listening');
    try {
      const taken = [];
      for (let run = 0; run < 2; run++) {
        const app = await startApp({ TARNWELL_PORT: undefined });
        taken.push(app.port);
        assert.equal(await app.stop(), 0);
      }
      assert.equal(taken[0], taken[1]);
      assert.ok(taken[0] > ports[0] && taken[0] < own + 8);
    } finally {
      other.close();
    }
  } finally {
    await context.close();
    scanned.remove();
    state.remove();
  }
});
