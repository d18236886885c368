// The Windows build's browser shell under Wine, driven in headless Chromium
// through the page's core flow: a scan, drilling into the treemap, a CSV
// export through the in-page save dialog. tools/test_windows runs it with
// TARNWELL_WINDOWS_EXE set, inside its Wine prefix.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { launchBrowser, openAppPage, tempDir, commandAnswered, put } from './support.mjs';

const exe = process.env.TARNWELL_WINDOWS_EXE;
const skip = !exe ? 'the Windows build under Wine: run by tools/test_windows'
  : spawnSync('wine', ['--version']).status !== 0 ? 'Wine is not installed' : false;

const MiB = 1048576;
// Wine's drive Z: is the host's root.
const win = p => 'Z:' + p.replaceAll('/', '\\');
const unix = p => execFileSync('winepath', ['-u', p], { encoding: 'utf8' }).trim();

let browser, tmp;

before(async () => {
  if (skip) return;
  browser = await launchBrowser();
  tmp = tempDir();
});

after(async () => {
  if (skip) return;
  await browser.close();
  tmp.remove();
});

// Starts tarnwell.exe in the browser shell on any free port; resolves once
// it printed its address. It ends by itself once no page has been
// connected for `pageWait` ms.
async function startWindowsApp(pageWait) {
  const env = {
    ...process.env, TARNWELL_UI: 'browser', TARNWELL_OPEN_BROWSER: '0', TARNWELL_PORT: '0',
    TARNWELL_SERVICE_URL: '', TARNWELL_PAGE_WAIT_MS: String(pageWait),
  };
  const child = spawn('wine', [exe], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', d => { stderr += d; });
  const exited = once(child, 'exit');
  const lines = createInterface({ input: child.stdout });
  const [line] = await Promise.race([
    once(lines, 'line'),
    exited.then(([code]) => { throw new Error(`exited with ${code}: ${stderr}`); }),
  ]);
  let code;
  exited.then(([c]) => { code = c; });
  return {
    url: line.trim(),
    // The exit code once it ended by itself, or undefined after `ms`.
    async ended(ms) {
      let timer;
      await Promise.race([exited, new Promise(r => { timer = setTimeout(r, ms); })]);
      clearTimeout(timer);
      return code;
    },
    async stop() {
      if (code === undefined) child.kill('SIGTERM');
      await exited;
    },
  };
}

const statusText = page => page.textContent('#status');
const crumbs = page => page.$$eval('#crumb a', as => as.map(a => [a.textContent, a.dataset.path]));
const cellPaths = page => page.$$eval('#map g.cell', gs => gs.map(g => [g.dataset.path, g.classList.contains('drill')]));
const cell = (page, path) => page.locator(`#map g.cell[data-path="${path.replaceAll('\\', '\\\\')}"]`);

async function statusMatches(page, pattern) {
  await page.waitForFunction(r => new RegExp(r).test(document.getElementById('status').textContent),
    pattern.source, { timeout: 30000 }).catch(() => {});
  assert.match(await statusText(page), pattern);
}

test('scan, drill down and back, export CSV against tarnwell.exe; closing the page ends it', { skip }, async () => {
  const s = join(tmp.dir, 'scan');
  put(join(s, 'dups/a1.bin'), Buffer.alloc(MiB, 'a'));
  put(join(s, 'dups/sub/a2.bin'), Buffer.alloc(MiB, 'a'));
  put(join(s, 'deep/l2/blob.bin'), Buffer.alloc(3 * MiB, 'c'));
  put(join(s, '文档/report.pdf'), Buffer.alloc(300000, 'f'));
  put(join(s, 'readme.md'), Buffer.alloc(1000, 'i'));
  const root = win(s);

  const app = await startWindowsApp(5000);
  const ctx = await browser.newContext({ viewport: { width: 1200, height: 900 } });
  try {
    const { page, errors } = await openAppPage(browser, app.url, { context: ctx, mapView: 'folders' });

    await page.fill('#mindup', '1');
    await page.fill('#root', root);
    const answered = commandAnswered(page, c => /^scan_paths?$/.test(c.cmd), 60000);
    await page.click('#btn-scan');
    await answered;
    await statusMatches(page, /^扫描完成：5 文件，5\.3 MB/);
    const cards = await page.$$eval('#cards .card', cs => cs.map(c =>
      [c.querySelector('.k').textContent, c.querySelector('.v').textContent]));
    assert.deepEqual(cards.slice(0, 5), [['已统计', '5.3 MB'], ['文件', '5'], ['目录', '6'],
      ['重复可释放', '1.0 MB'], ['读取失败', '0']]);

    // Paths are the system's: "\" between names, the drive first.
    assert.deepEqual(await crumbs(page), [['scan', root]]);
    assert.deepEqual(await cellPaths(page), [[`${root}\\deep`, true], [`${root}\\dups`, true],
      [`${root}\\文档`, true], [root, false]]);
    await cell(page, `${root}\\deep`).click();
    await cell(page, `${root}\\deep\\l2`).click();
    assert.deepEqual(await crumbs(page), [['scan', root], ['deep', `${root}\\deep`], ['l2', `${root}\\deep\\l2`]]);
    await page.locator('#crumb a').first().click();
    assert.deepEqual(await crumbs(page), [['scan', root]]);

    await page.click('#btn-csv');
    await page.waitForSelector('.tw-dlg-filename');
    // The default path is split by the system's rule into folder and name.
    assert.match(await page.inputValue('.tw-dlg-filename'), /^tarnwell-\d{8}-\d{6}\.csv$/);
    // A name with a separator or a drive would leave the folder.
    for (const bad of ['a\\b.csv', 'C:b.csv']) {
      await page.fill('.tw-dlg-filename', bad);
      await page.click('.tw-dlg-ok');
      assert.equal(await page.textContent('.tw-dlg-err'), '请输入文件名');
    }
    // The user's folder of the Wine prefix outlives the test: a name of its own.
    const name = `table-${process.pid}-${Date.now()}.csv`;
    await page.fill('.tw-dlg-filename', name);
    await page.click('.tw-dlg-ok');
    await statusMatches(page, new RegExp(`^已导出到：[A-Z]:\\\\.*\\\\${name.replaceAll('.', '\\.')}$`));
    const saved = unix((await statusText(page)).slice('已导出到：'.length));
    const csv = readFileSync(saved, 'utf8');
    rmSync(saved);
    assert.ok(csv.startsWith('type,path,size_bytes,size_human'), csv.slice(0, 80));
    assert.ok(csv.includes(`${root}\\文档\\report.pdf`));
    assert.ok(csv.includes(`${root}\\dups\\sub\\a2.bin`));
    assert.deepEqual(errors, []);

    // A reload leaves it running; closing the last page ends it.
    await page.reload();
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('就绪 · 引擎已连接'),
      null, { timeout: 30000 });
    await ctx.close();
    assert.equal(await app.ended(20000), 0);
  } finally {
    await ctx.close();
    await app.stop();
  }
});

test('a browser that never comes ends it too', { skip }, async () => {
  const app = await startWindowsApp(500);
  try {
    assert.equal(await app.ended(20000), 0);
  } finally {
    await app.stop();
  }
});

test('the drives that exist, with their space, in the quick links and above the picker\'s drive roots', { skip }, async () => {
  const app = await startWindowsApp(5000);
  const ctx = await browser.newContext({ viewport: { width: 1200, height: 900 } });
  try {
    const { page, errors } = await openAppPage(browser, app.url, { context: ctx, mapView: 'folders' });
    const info = await page.evaluate(() => window.__TARNWELL_IPC__.invoke('platform_info'));
    // Wine's C: and Z: (the host's root) at least.
    assert.ok(info.volumes.includes('C:\\') && info.volumes.includes('Z:\\'), JSON.stringify(info.volumes));
    await page.waitForSelector('#pathhints a.ql[data-path="Z:\\\\"]');
    const links = await page.$$eval('#pathhints a.ql[data-path]', as => as.map(a => [a.dataset.path, a.textContent]));
    assert.deepEqual(links.map(([path]) => path), info.volumes);
    const c = links.find(([path]) => path === 'C:\\')[1];
    assert.match(c, /^C:\\（已用 [\d.]+ [KMGT]?B · 可用 [\d.]+ [KMGT]?B）$/);

    // From the home folder up to C:\, then the drives.
    await page.click('#btn-pick');
    await page.waitForFunction(() => /^C:\\./.test(document.querySelector('.tw-dlg-path').value));
    for (let i = 0; i < 10 && await page.inputValue('.tw-dlg-path') !== 'C:\\'; i++) {
      const before = await page.inputValue('.tw-dlg-path');
      await page.click('.tw-dlg-up');
      await page.waitForFunction(b => document.querySelector('.tw-dlg-path').value !== b, before);
    }
    assert.equal(await page.inputValue('.tw-dlg-path'), 'C:\\');
    await page.click('.tw-dlg-up');
    await page.waitForSelector('.tw-dlg-list li.tw-drive');
    assert.deepEqual(await page.$$eval('.tw-dlg-list li', lis => lis.map(li => li.dataset.name)), info.volumes);
    assert.match(await page.textContent('.tw-dlg-list li[data-name="C:\\\\"]'), /^C:\\已用 .+ · 可用 .+$/);
    await page.dblclick('.tw-dlg-list li[data-name="Z:\\\\"]');
    await page.waitForFunction(() => document.querySelector('.tw-dlg-path').value === 'Z:\\');
    await page.keyboard.press('Escape');
    assert.deepEqual(errors, []);
  } finally {
    await ctx.close();
    await app.stop();
  }
});
