// Saved scans opened through the page's button in the browser shell:
// Tarnwell's own result and the exports of ncdu and gdu show what a live scan of the same
// tree shows, and a broken file leaves the result on show alone. Space by
// file type, its filter of the largest files, and the switch to disk usage.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, statSync, truncateSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { execFileSync } from 'node:child_process';
import { launchBrowser, openAppPage, startApp, tempDir, commandAnswered, resultSettled } from './support.mjs';

const MiB = 1048576;
const artifacts = process.env.TARNWELL_ARTIFACTS || join(dirname(process.env.TARNWELL_EXE), 'artifacts');
let browser, tmp, tree, files;

function put(path, size, fill) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, Buffer.alloc(size, fill));
}

before(async () => {
  browser = await launchBrowser();
  tmp = tempDir();
  tree = join(tmp.dir, 'tree');
  put(join(tree, 'docs/a.pdf'), 300000, 'a');
  put(join(tree, 'docs/b.PDF'), 200000, 'b');
  put(join(tree, 'docs/notes.txt'), 5000, 'c');
  put(join(tree, 'src/main.c'), 1200, 'd');
  put(join(tree, 'src/lib/util.c'), 800, 'e');
  put(join(tree, 'README'), 3000, 'f');
  put(join(tree, '.bashrc'), 100, 'g');
  // Large on paper, next to nothing on disk.
  writeFileSync(join(tree, 'disk.img'), '');
  truncateSync(join(tree, 'disk.img'), 50 * MiB);

  files = join(tmp.dir, 'saved');
  // A subfolder shows when the dialog has come to this folder.
  mkdirSync(join(files, 'older'), { recursive: true });
  execFileSync(process.env.TARNWELL_EXE, ['--dump', tree, '--dump-file', join(files, 'tarnwell.json')]);
  execFileSync('ncdu', ['-0', '-e', '-o', join(files, 'ncdu.json'), tree]);
  execFileSync('gdu', ['-n', '-p', '-o', join(files, 'gdu.json'), tree]);
  const own = readFileSync(join(files, 'tarnwell.json'));
  writeFileSync(join(files, 'cut.json'), own.subarray(0, own.length >> 1));
  writeFileSync(join(files, 'foreign.json'), '{"name": "not a scan", "items": [1, 2, 3]}\n');
});

after(async () => {
  await browser.close();
  tmp.remove();
});

const cards = page => page.$$eval('#cards .card', cs => cs.map(c =>
  [c.querySelector('.k').textContent, c.querySelector('.v').textContent]).filter(([k]) => k !== '耗时'));
const rows = (page, boxId) => page.$$eval(`#${boxId} tr`, trs => trs.filter(tr => tr.querySelector('td'))
  .map(tr => [...tr.querySelectorAll('td')].map(td => td.textContent)));
const cells = page => page.$$eval('#map g.cell', gs => gs.map(g => [g.dataset.path, g.querySelector('title').textContent]));
const statusLine = page => page.evaluate(() => [document.getElementById('status').textContent,
  document.getElementById('status').className]);
const isCommand = name => c => c.cmd === name;

// Scans the fixture tree from the page and waits until it has settled.
async function scanTree(page, root = tree) {
  await page.fill('#root', root);
  const scanned = commandAnswered(page, isCommand('scan_path'));
  await page.click('#btn-scan');
  await scanned;
  await page.waitForFunction(() => !document.getElementById('btn-scan').disabled);
  await resultSettled(page);
}

// Opens `name` from the saved scans through the button and the in-page
// dialog, and waits until the page has settled.
async function openFile(page, name) {
  await page.click('#btn-open');
  await page.waitForSelector('.tw-dlg-filename');
  assert.equal(await page.textContent('.tw-dlg-title'), '打开扫描文件');
  // The first listing in, as a user would see it, before typing a path over it.
  await page.waitForFunction(() => document.querySelector('.tw-dlg-path').value !== '');
  await page.fill('.tw-dlg-path', files);
  await page.press('.tw-dlg-path', 'Enter');
  await page.waitForSelector('.tw-dlg-list li[data-name="older"]');
  await page.fill('.tw-dlg-filename', name);
  const answered = commandAnswered(page, isCommand('open_scan_file'));
  await page.click('.tw-dlg-ok');
  await answered;
  await page.waitForFunction(() => !document.getElementById('btn-open').disabled);
}

test('each kind of scan file opens as the live scan of its tree; a broken one leaves the result alone', async () => {
  const app = await startApp();
  try {
    const { page, errors, ctx } = await openAppPage(browser, app.url, { viewport: { width: 1200, height: 1400 }, mapView: 'folders' });

    await scanTree(page);
    const live = { cards: await cards(page), types: await rows(page, 'typebox'), top: await rows(page, 'topbox'), cells: await cells(page) };
    assert.deepEqual(live.cards, [['已统计', '50.5 MB'], ['文件', '8'], ['目录', '4'], ['重复可释放', '0 B'], ['读取失败', '0']]);
    assert.deepEqual(live.types, [
      ['.img', '50.0 MB', '99.0%', '1'], ['.pdf', '488 KB', '0.9%', '2'], ['.txt', '4.9 KB', '0.0%', '1'],
      ['(无扩展名)', '3.0 KB', '0.0%', '2'], ['.c', '2.0 KB', '0.0%', '2']]);

    for (const name of ['tarnwell.json', 'ncdu.json', 'gdu.json']) {
      // Something else on show first, so that the file's result is seen replacing it.
      await page.evaluate(() => renderResult({ ...LAST, files: 0, types: [] }));
      await openFile(page, name);
      const [text, cls] = await statusLine(page);
      assert.equal(cls, '', text);
      assert.match(text, new RegExp('^已打开扫描文件 ' + join(files, name) + '：8 文件，50\\.5 MB'));
      assert.deepEqual(await cards(page), live.cards, name);
      assert.deepEqual(await rows(page, 'typebox'), live.types, name);
      assert.deepEqual(await rows(page, 'topbox'), live.top, name);
      assert.deepEqual(await cells(page), live.cells, name);
    }

    // What was opened exports like a scan, its file types included.
    await page.click('#btn-html');
    await page.waitForFunction(() => (document.querySelector('.tw-dlg-path') || {}).value);
    await page.fill('.tw-dlg-filename', 'opened.html');
    await page.click('.tw-dlg-ok');
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('已导出到：'));
    const report = readFileSync(join(app.home.dir, 'opened.html'), 'utf8');
    assert.match(report, /<h2>文件类型<\/h2>/);

    // Neither a cut file nor a foreign one replaces what is on show.
    const before = { cards: await cards(page), top: await rows(page, 'topbox') };
    for (const [name, why] of [['cut.json', /at line \d+ column \d+$/], ['foreign.json', /missing field `root` at line 2 column 1$/]]) {
      await openFile(page, name);
      const [text, cls] = await statusLine(page);
      assert.equal(cls, 'err', text);
      assert.match(text, /^打开失败：/);
      assert.match(text, why);
      assert.deepEqual(await cards(page), before.cards, name);
      assert.deepEqual(await rows(page, 'topbox'), before.top, name);
    }
    assert.deepEqual(errors, []);
    await ctx.close();
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

test('a type\'s row narrows the largest files to it; the disk-usage switch redraws cards, types and files', async () => {
  const app = await startApp();
  try {
    const { page, ctx } = await openAppPage(browser, app.url, { viewport: { width: 1200, height: 1400 }, mapView: 'folders' });
    await scanTree(page);
    const names = async () => (await rows(page, 'topbox')).map(r => r[1]);
    assert.equal((await names()).length, 8);

    await page.click('#typebox tr.typerow[data-ext="pdf"]');
    assert.deepEqual(await names(), ['a.pdf', 'b.PDF']);
    assert.equal(await page.getAttribute('#typebox tr.typerow[data-ext="pdf"] .typebtn', 'aria-pressed'), 'true');
    mkdirSync(artifacts, { recursive: true });
    await page.locator('#typesec').screenshot({ path: join(artifacts, 'file-types.png') });
    await page.click('#typebox tr.typerow[data-ext=""]');
    assert.deepEqual((await names()).sort(), ['.bashrc', 'README']);
    await page.click('#typebox tr.typerow[data-ext=""]');
    assert.equal((await names()).length, 8);

    // On disk the sparse image takes next to nothing.
    const allocated = ['docs/a.pdf', 'docs/b.PDF', 'docs/notes.txt', 'src/main.c', 'src/lib/util.c', 'README', '.bashrc',
      'disk.img'].reduce((sum, p) => sum + statSync(join(tree, p)).blocks * 512, 0);
    await page.click('#mode-disk');
    assert.equal(await page.getAttribute('#mode-disk', 'aria-pressed'), 'true');
    const shownTotal = (await cards(page))[0];
    const allocatedText = await page.evaluate(n => hsize(n), allocated);
    assert.deepEqual(shownTotal, ['已统计', allocatedText]);
    // The status line gives the same size.
    assert.ok((await statusLine(page))[0].startsWith(`扫描完成：8 文件，${allocatedText}（占用空间） · `));
    assert.notEqual((await rows(page, 'typebox'))[0][0], '.img');
    assert.notEqual((await names())[0], 'disk.img');
    await page.click('#mode-size');
    assert.deepEqual((await cards(page))[0], ['已统计', '50.5 MB']);
    assert.ok((await statusLine(page))[0].startsWith('扫描完成：8 文件，50.5 MB · '));
    assert.equal((await names())[0], 'disk.img');
    await ctx.close();
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

test('a tree of sparse files takes 0 bytes on disk, and the disk-usage switch shows just that', async () => {
  const sparse = join(tmp.dir, 'sparse');
  mkdirSync(sparse, { recursive: true });
  writeFileSync(join(sparse, 'vm.img'), '');
  truncateSync(join(sparse, 'vm.img'), 100 * MiB);
  const app = await startApp();
  try {
    const { page, ctx } = await openAppPage(browser, app.url, { mapView: 'folders' });
    await scanTree(page, sparse);
    assert.equal(await page.isDisabled('#mode-disk'), false);
    await page.click('#mode-disk');
    assert.equal(await page.getAttribute('#mode-disk', 'aria-pressed'), 'true');
    assert.deepEqual((await cards(page))[0], ['已统计', '0 B']);
    assert.ok((await statusLine(page))[0].startsWith('扫描完成：1 文件，0 B（占用空间） · '));
    await ctx.close();
  } finally {
    assert.equal(await app.stop(), 0);
  }
});
