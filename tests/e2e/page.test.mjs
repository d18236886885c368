// The real page in headless Chromium, served by the browser shell of the
// real executable, driven like a person would: paths, scans of fixture
// folders, the result view, the context menu and the exports.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync, rmSync, truncateSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { launchBrowser, openAppPage, startApp, tempDir, until, fakePrograms, onCommand, commandSent, commandAnswered, dirNode, result, put, resultSettled } from './support.mjs';

const MiB = 1048576;
const READY = '就绪 · 引擎已连接。选择/输入路径后点「开始扫描」。全程只读。';
const PALETTE = ['#3b82f6', '#10b981', '#f59e0b', '#ef4444', '#8b5cf6', '#06b6d4',
  '#84cc16', '#f97316', '#ec4899', '#64748b', '#14b8a6', '#a855f7'];
const artifacts = process.env.TARNWELL_ARTIFACTS || join(dirname(process.env.TARNWELL_EXE), 'artifacts');

let browser, tmp;
// Fixture folders, made once.
const fx = {};

before(async () => {
  browser = await launchBrowser();
  tmp = tempDir();

  // The main tree: two duplicate groups (4 × 1 MiB, 3 × 2 MiB), a chain of
  // folders three levels deep, two folders with 22- and 23-character names.
  const s = fx.scan = join(tmp.dir, 'scan');
  fx.groupA = [join(s, 'dups/a1.bin'), join(s, 'dups/a2.bin'), join(s, 'dups/sub/a3.bin'), join(s, 'dups/sub/a4.bin')];
  fx.groupB = [join(s, 'dups/b1.bin'), join(s, 'dups/sub/b2.bin'), join(s, 'dups/sub/b3.bin')];
  for (const p of fx.groupA) put(p, Buffer.alloc(MiB, 'a'));
  for (const p of fx.groupB) put(p, Buffer.alloc(2 * MiB, 'b'));
  put(join(s, 'deep/l2/l3/l4/blob.bin'), Buffer.alloc(3 * MiB + 5, 'c'));
  fx.name22 = 'abcdefghijklmnopqrstuv';
  fx.name23 = 'abcdefghijklmnopqrstuvw';
  put(join(s, fx.name22, 'v22.dat'), Buffer.alloc(2500000, 'd'));
  put(join(s, fx.name23, 'w23.dat'), Buffer.alloc(2400000, 'e'));
  put(join(s, 'docs/report.pdf'), Buffer.alloc(300000, 'f'));
  put(join(s, 'docs/notes.txt'), Buffer.alloc(120000, 'g'));
  put(join(s, 'docs/zeta.log'), Buffer.alloc(90000, 'h'));
  put(join(s, 'readme.md'), Buffer.alloc(1000, 'i'));
  fx.sizes = {
    'a1.bin': MiB, 'a2.bin': MiB, 'a3.bin': MiB, 'a4.bin': MiB, 'b1.bin': 2 * MiB, 'b2.bin': 2 * MiB,
    'b3.bin': 2 * MiB, 'blob.bin': 3 * MiB + 5, 'v22.dat': 2500000, 'w23.dat': 2400000,
    'report.pdf': 300000, 'notes.txt': 120000, 'zeta.log': 90000, 'readme.md': 1000,
  };

  // Treemap layouts: one folder per case, one subfolder per child.
  const cases = join(tmp.dir, 'cases');
  const children = (name, sizes) => sizes.forEach((size, i) =>
    put(join(cases, name, 'c' + String(i).padStart(3, '0'), 'f'), Buffer.alloc(size, 'x')));
  children('four', [1000, 1000, 1000, 1000]);
  children('split', [5000, 3000, 2000]);
  children('thirteen', Array.from({ length: 13 }, (_, i) => 2000 - i * 50));
  children('hundred', Array.from({ length: 100 }, (_, i) => 1000 + i));
  fx.cases = cases;

  // Twelve small roots for a several-root scan.
  fx.multi = Array.from({ length: 12 }, (_, i) => join(tmp.dir, 'multi', 'p' + String(i + 1).padStart(2, '0')));
  fx.multi.forEach((p, i) => put(join(p, 'f'), Buffer.alloc(100 * (13 - i), 'm')));

  // A scan that takes seconds: 1,200 small files, then four identical sparse
  // files of 500 MiB to hash.
  fx.big = join(tmp.dir, 'big');
  for (let d = 0; d < 20; d++) {
    mkdirSync(join(fx.big, 'd' + d), { recursive: true });
    for (let f = 0; f < 60; f++) writeFileSync(join(fx.big, 'd' + d, 'f' + f), '0123456789');
  }
  mkdirSync(join(fx.big, 'sparse'));
  for (let i = 0; i < 4; i++) {
    writeFileSync(join(fx.big, 'sparse', 'z' + i), '');
    truncateSync(join(fx.big, 'sparse', 'z' + i), 500 * MiB);
  }
});

after(async () => {
  await browser.close();
  tmp.remove();
});

// A fresh browser context on the app's page, with every script error,
// console error and policy violation collected; resolves once the page has
// finished its start-up.
function open(app, { init, context } = {}) {
  return openAppPage(browser, app.url, { init, context, mapView: 'folders' });
}

// Runs `body` on the page of a freshly started app; afterwards the page
// must have logged no error and the app must stop cleanly.
async function withPage({ env } = {}, body) {
  const app = await startApp(env);
  try {
    const opened = await open(app);
    await body({ app, ...opened });
    assert.deepEqual(opened.errors, []);
    await opened.ctx.close();
  } finally {
    assert.equal(await app.stop(), 0);
  }
}

const status = page => page.evaluate(() => {
  const s = document.getElementById('status');
  return [s.textContent, s.className];
});

// Waits for the status line to read `text` (a string or a pattern), then
// checks it together with its class.
async function statusIs(page, text, cls = '') {
  const want = typeof text === 'string' ? { s: text } : { r: text.source };
  await page.waitForFunction(w => {
    const t = document.getElementById('status').textContent;
    return w.s !== undefined ? t === w.s : new RegExp(w.r).test(t);
  }, want, { timeout: 8000 }).catch(() => {});
  const [t, c] = await status(page);
  if (typeof text === 'string') assert.equal(t, text); else assert.match(t, text);
  assert.equal(c, cls);
}

const isScanCommand = c => /^scan_paths?$/.test(c.cmd);

// Puts `paths` in the box, starts the scan and waits until it has settled.
async function scan(page, paths, { key = false } = {}) {
  await page.fill('#root', paths.join('\n'));
  const answered = commandAnswered(page, isScanCommand);
  if (key) await page.press('#root', 'Enter'); else await page.click('#btn-scan');
  await answered;
  await page.waitForFunction(() => !document.getElementById('btn-scan').disabled);
  await resultSettled(page);
}

const box = page => page.inputValue('#root');
// The path history as the program keeps it, once the page's saves are in.
const history = page => page.evaluate(async () => {
  await historySaved;
  return JSON.stringify((await invoke('load_page_state')).paths);
});
const cards = page => page.$$eval('#cards .card', cs => cs.map(c =>
  [c.querySelector('.k').textContent, c.querySelector('.v').textContent]));
const crumbs = page => page.$$eval('#crumb a', as => as.map(a => [a.textContent, a.dataset.path]));
const cells = page => page.$$eval('#map g.cell', gs => gs.map(g => {
  const r = g.querySelector('rect');
  const text = sel => (g.querySelector(sel) || {}).textContent;
  return {
    path: g.dataset.path, drill: g.classList.contains('drill'), fill: r.getAttribute('fill'),
    rect: ['x', 'y', 'width', 'height'].map(a => Math.round(Number(r.getAttribute(a)) * 1e6) / 1e6),
    lbl: text('text.lbl'), sz: text('text.sz'), title: text('title'),
  };
}));
const cell = (page, path) => page.locator(`#map g.cell[data-path="${path}"]`);
const rows = (page, boxId) => page.$$eval(`#${boxId} tr`, trs => trs.filter(tr => tr.querySelector('td'))
  .map(tr => [...tr.querySelectorAll('td')].map(td => td.textContent)));
const arrows = (page, boxId) => page.$$eval(`#${boxId} th.sortable`, ths => Object.fromEntries(ths.map(th =>
  [th.dataset.key, (th.querySelector('.arrow') || { textContent: '' }).textContent])));

// Records every state the status line, progress bar and buttons pass
// through, so that short-lived states can be checked afterwards.
function recordStates(page) {
  return page.evaluate(() => {
    const $ = id => document.getElementById(id);
    const shown = el => !!(el.offsetWidth || el.offsetHeight || el.getClientRects().length);
    window.__states = [];
    const snap = () => {
      const fill = $('bar').firstElementChild;
      const s = {
        text: $('status').textContent, cls: $('status').className, width: fill ? fill.style.width : null,
        bar: $('bar').classList.contains('on'), indet: $('bar').classList.contains('indet'), results: shown($('results')),
        scan: $('btn-scan').disabled, stop: $('btn-stop').disabled, stopText: $('btn-stop').textContent,
      };
      const last = window.__states.at(-1);
      if (!last || JSON.stringify(last) !== JSON.stringify(s)) window.__states.push(s);
    };
    const watch = { subtree: true, childList: true, characterData: true, attributes: true };
    for (const id of ['status', 'bar', 'btn-scan', 'btn-stop', 'results']) new MutationObserver(snap).observe($(id), watch);
  });
}
const states = page => page.evaluate(() => window.__states);

test('before any scan: idle buttons, no result, a scan or an export without input is refused', () => withPage({}, async ({ app, page, ctx }) => {
  assert.equal(await page.title(), 'Tarnwell - 磁盘空间体检');
  assert.deepEqual(await status(page), [READY, '']);
  assert.deepEqual(await page.evaluate(() => {
    const $ = id => document.getElementById(id);
    return [$('btn-scan').disabled, $('btn-stop').disabled, $('btn-stop').textContent, $('bar').classList.contains('on')];
  }), [false, true, '停止', false]);
  assert.equal(await page.isVisible('#results'), false);

  const sent = [];
  onCommand(page, c => {
    if (/^(scan_paths?|export_report)$/.test(c.cmd)) sent.push(c.cmd);
  });
  await page.fill('#root', '  \n \n');
  await page.press('#root', 'Enter');
  await statusIs(page, '请输入路径', 'err');
  for (const button of ['#btn-html', '#btn-csv']) {
    await page.evaluate(() => { document.getElementById('status').textContent = ''; });
    await page.click(button);
    await statusIs(page, '请先扫描', 'err');
    await page.waitForTimeout(200);
    assert.equal(await page.$('.tw-dlg'), null, 'no save dialog before a result exists');
  }
  assert.deepEqual(sent, []);
}));

test('paths enter the box by quick links and the folder picker, merged and de-duplicated, and come back from history', async () => {
  const app = await startApp();
  try {
    const home = app.home.dir;
    mkdirSync(join(home, 'alpha'));
    mkdirSync(join(home, 'beta'));
    const { page, errors, ctx } = await open(app);
    const info = await page.evaluate(() => window.__TARNWELL_IPC__.invoke('platform_info'));
    await page.waitForSelector('#pathhints a.ql[data-home="1"]');
    assert.deepEqual(await page.$$eval('#pathhints a.ql', as => as.map(a => [a.textContent, a.dataset.path || null])),
      [['/', '/'], ...info.volumes.map(v => [v, v]), ['用户目录', null]]);

    // Quick links add their path to what the box holds.
    await page.click('#pathhints a.ql[data-path="/"]');
    await statusIs(page, '已追加 1 个路径（当前 1 个，已自动去重）。');
    await page.evaluate(() => { document.getElementById('status').textContent = ''; });
    await page.click('#pathhints a.ql[data-path="/"]');
    await statusIs(page, '路径已存在，未重复添加（已自动去重）。');
    assert.equal(await box(page), '/');
    await page.click('#pathhints a.ql[data-home="1"]');
    await statusIs(page, '已追加 1 个路径（当前 2 个，已自动去重）。');
    assert.equal(await box(page), '/\n' + home);

    // The folder picker: two folders chosen with the mouse, then a cancel.
    await page.click('#btn-pick');
    await page.waitForSelector('.tw-dlg-list li[data-name="alpha"]');
    assert.equal(await page.textContent('.tw-dlg-title'), '选择要扫描的文件夹');
    await page.click('.tw-dlg-list li[data-name="alpha"]');
    await page.click('.tw-dlg-list li[data-name="beta"]');
    await page.click('.tw-dlg-ok');
    const four = ['/', home, join(home, 'alpha'), join(home, 'beta')];
    await statusIs(page, '已追加 2 个路径（当前 4 个，已自动去重）。');
    assert.equal(await box(page), four.join('\n'));
    assert.deepEqual(JSON.parse(await history(page)), four);
    await page.click('#btn-pick');
    await page.waitForSelector('.tw-dlg-cancel');
    await page.click('.tw-dlg-cancel');
    await page.waitForSelector('.tw-dlg', { state: 'detached' });
    assert.equal(await box(page), four.join('\n'));
    await statusIs(page, '已追加 2 个路径（当前 4 个，已自动去重）。');

    // A box that already held duplicate lines: the merged list can be no
    // longer than the old line count.
    for (const [lines, after, text] of [
      ['/tmp/a\n/tmp/a', '/tmp/a\n/', '路径已存在，未重复添加（已自动去重）。'],
      ['/tmp/a\n/tmp/a/\n/tmp/a', '/tmp/a\n/', 'unchanged'],
    ]) {
      await page.fill('#root', lines);
      await page.evaluate(() => { document.getElementById('status').textContent = 'unchanged'; });
      await page.click('#pathhints a.ql[data-path="/"]');
      await page.waitForFunction(a => document.getElementById('root').value === a, after);
      await statusIs(page, text);
    }

    // De-duplication: trailing slashes and surrounding spaces do not make a
    // new path, letter case does; the first form seen is kept.
    await page.fill('#root', ['/tmp/a', '/tmp/a/', '  /tmp/a  ', '/tmp/A', '', '/', '/tmp/a//', 'rel/x', 'rel/x/'].join('\n'));
    await page.click('#btn-dedup');
    const kept = ['/tmp/a', '/tmp/A', '/', 'rel/x'];
    await statusIs(page, '已去重：8 → 4 个路径。');
    assert.equal(await box(page), kept.join('\n'));
    assert.deepEqual(JSON.parse(await history(page)), kept);

    // Clearing empties the box only; the next page load brings the history back.
    await page.click('#btn-clearpath');
    assert.equal(await box(page), '');
    assert.deepEqual(JSON.parse(await history(page)), kept);
    await statusIs(page, '已去重：8 → 4 个路径。');
    const again = await open(app, { context: ctx });
    assert.equal(await box(again.page), kept.join('\n'));
    assert.deepEqual(again.errors, []);
    assert.deepEqual(errors, []);
    await ctx.close();
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

test('Enter scans what was typed, Shift+Enter adds a line; several roots; history keeps the first ten', () => withPage({}, async ({ app, page, ctx }) => {
  const docs = join(fx.scan, 'docs');
  // A file as a root passes the check, but cannot be listed.
  const file = join(docs, 'report.pdf');
  await page.focus('#root');
  await page.keyboard.type(docs);
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type(file);
  const sent = commandSent(page, isScanCommand);
  const answered = commandAnswered(page, isScanCommand);
  await page.keyboard.press('Enter');
  const request = await sent;
  assert.equal(request.cmd, 'scan_paths');
  assert.deepEqual(request.args.roots, [docs, file]);
  await answered;
  assert.equal(await box(page), docs + '\n' + file);
  // The unlistable root is one read failure: named in the status, counted on a card.
  await statusIs(page, /^扫描完成：3 文件，498 KB（1 项无法读取，已跳过） · 右键条目可定位到(资源管理器|文件管理器)$/);
  assert.deepEqual((await cards(page))[4], ['读取失败', '1']);
  assert.deepEqual(await crumbs(page), [['多路径汇总', '<multi-root>']]);
  assert.deepEqual((await cells(page)).map(c => c.path), [docs]);

  await recordStates(page);
  await scan(page, fx.multi, { key: true });
  assert.deepEqual(JSON.parse(await history(page)), fx.multi.slice(0, 10));
  assert.equal((await cells(page)).length, 12);
  // A new scan hides the previous result while it runs.
  const running = (await states(page)).find(s => s.cls === 'running');
  assert.equal(running.results, false);
}));

test('the scan options are read from the fields, with defaults for empty and zero values', () => withPage({}, async ({ app, page, ctx }) => {
  const root = join(fx.scan, 'docs');
  for (const [topn, mindup, dup, opts] of [
    [null, null, null, { top_n: 30, dup_min_mb: 4, no_dup: false }],
    ['', '0', false, { top_n: 20, dup_min_mb: 4, no_dup: true }],
    ['0', '1.5', true, { top_n: 20, dup_min_mb: 1.5, no_dup: false }],
    ['12.7', '-2', true, { top_n: 12, dup_min_mb: -2, no_dup: false }],
  ]) {
    if (topn !== null) await page.fill('#topn', topn);
    if (mindup !== null) await page.fill('#mindup', mindup);
    if (dup !== null) await page.setChecked('#dup', dup);
    const sent = commandSent(page, isScanCommand);
    await scan(page, [root]);
    const body = (await sent).args;
    assert.equal((await sent).cmd, 'scan_path');
    assert.deepEqual(body, { root, opts, tree: 'rows' }, `topn ${topn}, mindup ${mindup}`);
    await statusIs(page, /^扫描完成：3 文件，498 KB · /);
  }
}));

test('with the duplicate search switched off, the result says that duplicates were not looked for', () => withPage({}, async ({ app, page, ctx }) => {
  await page.fill('#mindup', '1');
  const dupView = async () => [(await cards(page))[3], await page.textContent('#dupbox')];
  await page.setChecked('#dup', false);
  await scan(page, [fx.scan]);
  assert.deepEqual(await dupView(), [['重复可释放', '未检测'], '未检测重复文件（扫描时关闭了「重复文件检测」）。']);
  // A scan with the search finds the groups; one without any says so.
  await page.setChecked('#dup', true);
  await scan(page, [fx.scan]);
  assert.deepEqual((await dupView())[0], ['重复可释放', '7.0 MB']);
  await scan(page, [join(fx.scan, 'docs')]);
  assert.deepEqual(await dupView(), [['重复可释放', '0 B'], '未发现重复文件。']);
}));

test('a long scan shows its progress with a bar that never goes back; a stop keeps the partial result', () => withPage({}, async ({ app, page, ctx }) => {
  let cancels = 0;
  onCommand(page, c => { if (c.cmd === 'cancel_scan') cancels++; });
  const grouped = await page.evaluate(() => (1204).toLocaleString());
  await page.fill('#root', fx.big);
  await recordStates(page);
  const answered = commandAnswered(page, isScanCommand);
  await page.click('#btn-scan');
  // All 1,204 files are counted long before the hashing ends.
  await page.waitForFunction(t => document.getElementById('status').textContent.includes(t),
    ` 已读 ${grouped} 个文件 · 点「停止」可中止`, { timeout: 8000 });
  // Two presses in a row: one stop request.
  await page.evaluate(() => {
    const stop = document.getElementById('btn-stop');
    stop.click();
    stop.click();
  });
  await answered;
  await page.waitForFunction(() => !document.getElementById('btn-scan').disabled);

  const seen = await states(page);
  const at = text => seen.findIndex(s => s.text === text);
  const start = seen[at('扫描中…（读盘较慢，全盘约 4 分钟；随时可点「停止」）')];
  assert.ok(start, JSON.stringify(seen.map(s => s.text)));
  assert.deepEqual([start.cls, parseFloat(start.width), start.bar, start.results, start.scan, start.stop, start.stopText],
    ['running', 0, true, false, true, false, '停止']);
  // Walking: the count, with an indeterminate bar; hashing: the bytes
  // checked, with the bar at their fraction. The bar never goes back.
  const progress = seen.filter(s => / 已读 \S+ 个文件 · 点「停止」可中止$/.test(s.text));
  assert.ok(progress.length > 0);
  for (const s of progress) {
    const walking = /^扫描中… 已读 \S+ 个文件 · /.test(s.text);
    const hashing = /^正在比对重复文件… 已校验 .+ \/ .+（(\d+)%） · 已读 /.exec(s.text);
    assert.ok(walking || hashing, s.text);
    if (walking) assert.equal(s.indet, true, s.text);
    if (hashing) assert.ok(!s.indet && Math.abs(parseFloat(s.width) - Number(hashing[1])) < 1, JSON.stringify(s));
    assert.equal(s.cls, 'running');
  }
  const widths = seen.filter(s => s.bar).map(s => parseFloat(s.width));
  assert.deepEqual(widths, [...widths].sort((a, b) => a - b), 'the bar never goes back');
  assert.ok(progress.some(s => s.text.includes(` ${grouped} `)));
  const stopping = at('正在停止… 已扫描的部分会保留');
  assert.ok(stopping >= 0, JSON.stringify(seen.map(s => s.text)));
  assert.deepEqual([seen[stopping].cls, seen[stopping].bar, seen[stopping].stop, seen[stopping].stopText],
    ['running', true, true, '停止中…']);
  // Progress that arrives after the stop does not overwrite it.
  assert.ok(!seen.slice(stopping).some(s => s.text.startsWith('扫描中…')));
  assert.equal(cancels, 1);

  const end = seen.at(-1);
  assert.match(end.text, new RegExp(`^已停止。${grouped} 文件，2\\.0 GB · 右键条目可定位到(资源管理器|文件管理器)$`));
  assert.deepEqual([end.cls, end.bar, end.results, end.scan, end.stop, end.stopText],
    ['', false, true, false, true, '停止']);
  const shown = await cards(page);
  assert.equal(shown.length, 7);
  assert.deepEqual(shown.slice(0, 5), [['已统计', '2.0 GB'], ['文件', grouped], ['目录', '22'],
    ['重复可释放', '0 B'], ['读取失败', '0']]);
  assert.deepEqual(shown[6], ['状态', '已停止（部分结果）']);
}));

test('a stopped result tells the folders a stop cut short apart from the ones that could not be read', () => withPage({}, async ({ app, page, ctx }) => {
  const stopped = '已停止', denied = 'Permission denied (os error 13)';
  const tree = dirNode('/s', 's', 30, [
    { ...dirNode('/s/walked', 'walked', 20), error: stopped },
    { ...dirNode('/s/locked', 'locked', 0), error: denied },
    dirNode('/s/done', 'done', 10),
  ]);
  tree.error = stopped;
  await page.evaluate(r => renderResult(r), result(tree, { cancelled: true, errors: 1, files: 3, dirs: 4 }));
  // The root is no failure: a plain note, not the red error.
  assert.equal(await page.textContent('#maperr'), '扫描已停止：此文件夹只统计了停止前读到的部分。');
  assert.equal(await page.getAttribute('#maperr', 'class'), 'stopped');
  await page.click('#cards .card.fails');
  assert.deepEqual(await page.$$eval('#failbox tr', trs => trs.filter(tr => tr.querySelector('td'))
    .map(tr => [...tr.querySelectorAll('td')].map(td => td.textContent))), [['/s/locked', denied]]);
  assert.equal(await page.textContent('#failcount'), '共 1 个文件夹');
  assert.equal(await page.$('#failbox .failnote'), null);
  // The state card is read whole at the common widths.
  for (const width of [1366, 800]) {
    await page.setViewportSize({ width, height: 800 });
    const value = await page.$eval('#cards .card.state .v', v => ({ text: v.textContent, cut: v.scrollWidth > v.clientWidth }));
    assert.deepEqual(value, { text: '已停止（部分结果）', cut: false }, `at ${width} px`);
  }
  // A folder that could not be read stays a red failure.
  await page.evaluate(() => renderMap('/s/locked'));
  assert.equal(await page.textContent('#maperr'), '无法读取此文件夹：' + denied);
  assert.equal(await page.getAttribute('#maperr', 'class'), '');
}));

test('a finished scan shows its cards and a treemap that drills down and back', () => withPage({}, async ({ app, page, ctx }) => {
  const s = fx.scan;
  await page.setViewportSize({ width: 1200, height: 1400 });
  await page.fill('#mindup', '1');
  await scan(page, [s]);
  await statusIs(page, /^扫描完成：14 文件，18\.2 MB · 右键条目可定位到(资源管理器|文件管理器)$/);
  const shown = await cards(page);
  assert.deepEqual(shown.slice(0, 5), [['已统计', '18.2 MB'], ['文件', '14'], ['目录', '10'],
    ['重复可释放', '7.0 MB'], ['读取失败', '0']]);
  assert.equal(shown.length, 6);
  assert.equal(shown[5][0], '耗时');
  assert.match(shown[5][1], /^\d+\.\ds$/);
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, 'result-view.png') });

  // The root: one cell per folder, largest first, and one for the file
  // lying in the root itself; folders with subfolders or files can be
  // drilled into; long names are cut.
  assert.deepEqual(await crumbs(page), [['scan', s]]);
  const top = await cells(page);
  assert.deepEqual(top.map(c => [c.path, c.drill]), [
    [join(s, 'dups'), true], [join(s, 'deep'), true], [join(s, fx.name22), true],
    [join(s, fx.name23), true], [join(s, 'docs'), true], [s, false]]);
  assert.deepEqual([top[5].title, await page.getAttribute('#map g.cell.files', 'data-path')],
    [s + '\n1000 B\n1 个文件直接位于此文件夹', s]);
  const c22 = top[2], c23 = top[3];
  assert.deepEqual([c22.lbl, c22.sz], [fx.name22, '2.4 MB']);
  assert.deepEqual([c23.lbl, c23.sz], ['abcdefghijklmnopqrstu…', '2.3 MB']);
  assert.equal(c22.title, join(s, fx.name22) + '\n2.4 MB\n1 文件 / 0 目录');

  // Three levels down and back.
  await cell(page, join(s, 'deep')).click();
  assert.deepEqual(await crumbs(page), [['scan', s], ['deep', join(s, 'deep')]]);
  const only = await cells(page);
  assert.deepEqual(only.map(c => [c.path, c.rect]), [[join(s, 'deep/l2'), [1, 1, 998, 558]]]);
  await cell(page, join(s, 'deep/l2')).click();
  await cell(page, join(s, 'deep/l2/l3')).click();
  const chain = [['scan', s], ['deep', join(s, 'deep')], ['l2', join(s, 'deep/l2')], ['l3', join(s, 'deep/l2/l3')]];
  assert.deepEqual(await crumbs(page), chain);
  const leaf = await cells(page);
  assert.deepEqual(leaf.map(c => [c.path, c.drill]), [[join(s, 'deep/l2/l3/l4'), true]]);
  // A folder of files alone: one cell for its files, which leads nowhere.
  await cell(page, join(s, 'deep/l2/l3/l4')).click();
  const files = [...chain, ['l4', join(s, 'deep/l2/l3/l4')]];
  assert.deepEqual(await crumbs(page), files);
  assert.deepEqual((await cells(page)).map(c => [c.path, c.drill, c.lbl]), [[join(s, 'deep/l2/l3/l4'), false, '(文件)']]);
  await cell(page, join(s, 'deep/l2/l3/l4')).click();
  assert.deepEqual(await crumbs(page), files);
  await page.locator('#crumb a').nth(3).click();
  await page.locator('#crumb a').last().click();
  assert.deepEqual(await crumbs(page), chain);
  await page.locator('#crumb a').first().click();
  assert.deepEqual(await crumbs(page), [['scan', s]]);
  assert.deepEqual(await cells(page), top);
}));

test('treemap layouts of real folders: strips, proportions, colours, at most 80 cells', () => withPage({}, async ({ app, page, ctx }) => {
  // A window tall enough for the map's full height.
  await page.setViewportSize({ width: 1200, height: 1400 });
  const child = (name, i) => join(fx.cases, name, 'c' + String(i).padStart(3, '0'));
  await scan(page, [join(fx.cases, 'four')]);
  const four = await cells(page);
  assert.deepEqual(four.map(c => c.rect), [[1, 1, 248, 558], [251, 1, 248, 558], [501, 1, 498, 278], [501, 281, 498, 278]]);
  assert.deepEqual(four.map(c => c.fill), PALETTE.slice(0, 4));

  await scan(page, [join(fx.cases, 'split')]);
  assert.deepEqual((await cells(page)).map(c => [c.path, c.rect]), [
    [child('split', 0), [1, 1, 498, 558]], [child('split', 1), [501, 1, 498, 334]], [child('split', 2), [501, 337, 498, 222]]]);

  await scan(page, [join(fx.cases, 'thirteen')]);
  assert.deepEqual((await cells(page)).map(c => c.fill), [...PALETTE, PALETTE[0]]);

  await scan(page, [join(fx.cases, 'hundred')]);
  const many = await cells(page);
  assert.equal(many.length, 80);
  // The 80 largest fill the whole box.
  const area = many.reduce((sum, c) => sum + (c.rect[2] + 2) * (c.rect[3] + 2), 0);
  assert.ok(Math.abs(area - 1000 * 560) < 1, String(area));
  assert.ok(many.every(c => Number(c.path.slice(-3)) >= 20));
}));

test('largest files filter and sort; duplicate groups expand and re-sort', () => withPage({}, async ({ app, page, ctx }) => {
  const s = fx.scan;
  await page.fill('#mindup', '1');
  await scan(page, [s]);
  const names = async () => (await rows(page, 'topbox')).map(r => r[1]);
  const count = () => page.textContent('#topcount');
  assert.equal(await count(), '共 14 / 14 条 · 点表头排序 · 右键定位/复制');
  assert.deepEqual((await names()).map(n => fx.sizes[n]), Object.values(fx.sizes).sort((a, b) => b - a));
  assert.deepEqual((await rows(page, 'topbox'))[0], ['3.0 MB', 'blob.bin', join(s, 'deep/l2/l3/l4/blob.bin')]);

  // Filtering by name or path, case and surrounding spaces aside; the
  // field keeps the focus while the table is redrawn.
  for (const [filter, expected] of [['  PDF ', ['report.pdf']], ['/L4/', ['blob.bin']], ['  QQQ ', []]]) {
    await page.fill('#topfilter', filter);
    assert.deepEqual(await names(), expected, filter);
    assert.equal(await count(), `共 ${expected.length} / 14 条 · 点表头排序 · 右键定位/复制`);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'topfilter');
  }
  assert.equal(await page.textContent('#topbox .empty'), '没有匹配「  QQQ 」的文件。');
  await page.click('#topfilter-clear');
  assert.equal(await page.inputValue('#topfilter'), '');
  assert.equal((await names()).length, 14);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'topfilter');

  // Sorting: size is the key, so its first click turns the order round;
  // the name column starts from A.
  const byName = Object.keys(fx.sizes).sort();
  const th = key => page.click(`#topbox th.sortable[data-key="${key}"]`);
  assert.deepEqual(await arrows(page, 'topbox'), { size: ' ↓', name: '' });
  await th('size');
  assert.deepEqual((await names()).map(n => fx.sizes[n]), Object.values(fx.sizes).sort((a, b) => a - b));
  assert.deepEqual(await arrows(page, 'topbox'), { size: ' ↑', name: '' });
  await th('name');
  assert.deepEqual(await names(), byName);
  assert.deepEqual(await arrows(page, 'topbox'), { size: '', name: ' ↑' });
  await th('name');
  assert.deepEqual(await names(), [...byName].reverse());
  assert.deepEqual(await arrows(page, 'topbox'), { size: '', name: ' ↓' });
  await th('name');

  // Duplicates: the group of three wastes more than the group of four.
  assert.equal(await page.textContent('#dupbox .quick'), '共 2 组 · 右键任一路径可定位；点「全部」展开所有副本');
  const groups = () => page.$$eval('#dupbox tr', trs => trs.filter(tr => tr.querySelector('td')).map(tr => {
    const td = [...tr.querySelectorAll('td')];
    const more = tr.querySelector('a.more');
    return [td[0].textContent, td[1].textContent, [...tr.querySelectorAll('.rowpath')].map(e => e.dataset.path),
      more ? more.textContent : null];
  }));
  const sameSet = (shown, all, n) => {
    assert.equal(shown.length, n);
    assert.equal(new Set(shown).size, n);
    assert.ok(shown.every(p => all.includes(p)), shown.join());
  };
  let g = await groups();
  assert.deepEqual(g.map(r => [r[0], r[1], r[3]]), [['4.0 MB', '3', null], ['3.0 MB', '4', '+ 全部 4 份']]);
  sameSet(g[0][2], fx.groupB, 3);
  sameSet(g[1][2], fx.groupA, 3);
  await page.click('#dupbox a.more');
  g = await groups();
  sameSet(g[1][2], fx.groupA, 4);
  assert.equal(g[1][3], null);
  assert.deepEqual(await arrows(page, 'dupbox'), { wasted: ' ↓', count: '' });

  // Re-sorting redraws the whole view: treemap at the root, expansion
  // gone, completion status back; the file table keeps its sort.
  await cell(page, join(s, 'deep')).click();
  assert.equal((await crumbs(page)).length, 2);
  await page.click('#pathhints a.ql[data-path="/"]');
  await statusIs(page, '已追加 1 个路径（当前 2 个，已自动去重）。');
  await page.click('#dupbox th.sortable[data-key="count"]');
  await statusIs(page, /^扫描完成：14 文件，18\.2 MB · 右键条目可定位到(资源管理器|文件管理器)$/);
  assert.deepEqual(await crumbs(page), [['scan', s]]);
  g = await groups();
  assert.deepEqual(g.map(r => [r[1], r[3]]), [['4', '+ 全部 4 份'], ['3', null]]);
  assert.deepEqual(await arrows(page, 'dupbox'), { wasted: '', count: ' ↓' });
  await page.click('#dupbox th.sortable[data-key="count"]');
  assert.deepEqual((await groups()).map(r => r[1]), ['3', '4']);
  assert.deepEqual(await arrows(page, 'dupbox'), { wasted: '', count: ' ↑' });
  assert.deepEqual(await names(), byName);
  assert.deepEqual(await arrows(page, 'topbox'), { size: '', name: ' ↑' });
}));

test('the context menu: placement, reveal and open through the desktop, copying with and without the clipboard interface', async () => {
  const bin = tempDir();
  const rec = name => join(bin.dir, name + '.rec');
  const progs = fakePrograms({
    gdbus: `printf '%s\\n' "$@" > "${rec('gdbus')}"`,
    'xdg-open': `printf '%s' "$1" > "${rec('xdg-open')}"`,
    xclip: `/bin/cat > "${rec('xclip')}"`,
  });
  const fixture = tempDir();
  const root = join(fixture.dir, 'ctx');
  const pdf = join(root, 'keep', 'report.pdf');
  const gone = join(root, 'gone', 'notes.txt');
  put(pdf, 'pdf');
  put(gone, 'notes');
  put(join(root, 'other', 'x'), 'x');
  // Only the stand-ins can be found: nothing real is started.
  const app = await startApp({ PATH: progs.dir });
  try {
    const { page, errors, ctx } = await open(app, {
      init: () => {
        window.__copied = [];
        Clipboard.prototype.writeText = function (text) {
          window.__copied.push(text);
          return window.__clipboardWorks ? Promise.resolve()
            : Promise.reject(new DOMException('refused', 'NotAllowedError'));
        };
      },
    });
    await scan(page, [root]);
    const menu = () => page.evaluate(() => {
      const m = document.getElementById('ctx');
      return { on: m.classList.contains('on'), left: parseFloat(m.style.left), top: parseFloat(m.style.top) };
    });
    const row = `#topbox .rowpath[data-path="${pdf}"]`;
    // Right-click, choose; for reveal and open, wait for the command's answer.
    const act = async (target, action) => {
      const command = { reveal: 'reveal_in_explorer', open: 'open_path' }[action];
      const answered = command && commandAnswered(page, c => c.cmd === command);
      await page.click(target, { button: 'right' });
      assert.equal((await menu()).on, true, target);
      await page.click(`#ctx [data-act="${action}"]`);
      assert.equal((await menu()).on, false);
      await answered;
    };
    assert.deepEqual(await page.$$eval('#ctx [data-act]', bs => bs.map(b => [b.dataset.act, b.textContent])), [
      ['reveal', '在文件管理器中定位'], ['open', '打开'], ['copy', '复制完整路径'], ['copyname', '复制文件名']]);

    // Opened at the pointer, kept inside the window near its corner.
    await page.click(row, { button: 'right' });
    const at = await page.locator(row).boundingBox();
    const m1 = await menu();
    const near = (got, want) => Math.abs(got - want) <= 1;
    assert.ok(m1.on && near(m1.left, Math.min(at.x + at.width / 2, 1200 - 180))
      && near(m1.top, Math.min(at.y + at.height / 2, 900 - 150)), JSON.stringify([m1, at]));
    await page.mouse.click(5, 5);
    assert.equal((await menu()).on, false);
    const prevented = await page.evaluate(sel => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: innerWidth - 5, clientY: innerHeight - 5 });
      document.querySelector(sel).dispatchEvent(e);
      return e.defaultPrevented;
    }, row);
    assert.equal(prevented, true);
    assert.deepEqual(await menu(), { on: true, left: 1200 - 180, top: 900 - 150 });
    // A right-click elsewhere closes it and leaves the browser's own menu alone.
    assert.equal(await page.evaluate(() => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 10 });
      document.getElementById('cards').dispatchEvent(e);
      return e.defaultPrevented;
    }), false);
    assert.equal((await menu()).on, false);

    // Copying: the clipboard interface refuses, the desktop tool takes it.
    await act(row, 'copy');
    await statusIs(page, '已复制路径');
    assert.equal(readFileSync(rec('xclip'), 'utf8'), pdf);
    await act(`#map g.cell[data-path="${join(root, 'keep')}"]`, 'copyname');
    await statusIs(page, '已复制文件名');
    assert.equal(readFileSync(rec('xclip'), 'utf8'), 'keep');
    // With a working clipboard interface the tool is not needed.
    await page.evaluate(() => { window.__clipboardWorks = true; });
    await act('#crumb a', 'copy');
    await statusIs(page, '已复制路径');
    assert.equal(await page.evaluate(() => window.__copied.at(-1)), root);
    assert.equal(readFileSync(rec('xclip'), 'utf8'), 'keep');
    await page.evaluate(() => { window.__clipboardWorks = false; });

    // Reveal and open reach the desktop with the path; the status stays.
    await act(row, 'reveal');
    await until(() => existsSync(rec('gdbus')));
    assert.ok(readFileSync(rec('gdbus'), 'utf8').includes('file://' + pdf), readFileSync(rec('gdbus'), 'utf8'));
    await act(row, 'open');
    await until(() => existsSync(rec('xdg-open')) && readFileSync(rec('xdg-open'), 'utf8').length > 0);
    assert.equal(readFileSync(rec('xdg-open'), 'utf8'), pdf);
    await statusIs(page, '已复制路径');

    // Failures: a file deleted since the scan, then no clipboard tool at all.
    rmSync(gone);
    const goneRow = `#topbox .rowpath[data-path="${gone}"]`;
    await act(goneRow, 'reveal');
    await statusIs(page, '定位失败：路径不存在: ' + gone, 'err');
    await act(goneRow, 'open');
    await statusIs(page, '打开失败：路径不存在: ' + gone, 'err');
    rmSync(join(progs.dir, 'xclip'));
    await act(row, 'copy');
    await statusIs(page, '复制失败');
    assert.deepEqual(errors, []);
    await ctx.close();
  } finally {
    assert.equal(await app.stop(), 0);
    progs.remove();
    bin.remove();
    fixture.remove();
  }
});

test('exports go through the save dialog; a failed scan keeps the previous result for them', async () => {
  const app = await startApp();
  try {
    const home = app.home.dir;
    const { page, errors, ctx } = await open(app);
    const docs = join(fx.scan, 'docs');
    await scan(page, [docs]);
    const missing = join(tmp.dir, 'nope');
    await scan(page, [missing]);
    await statusIs(page, '扫描失败：路径不存在: ' + missing, 'err');
    assert.equal(await page.isVisible('#results'), false);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('btn-stop').disabled,
      document.getElementById('btn-stop').textContent, document.getElementById('bar').classList.contains('on')]),
    [true, '停止', false]);

    // HTML: default name, confirmed with Enter in the name field.
    await page.click('#btn-html');
    await page.waitForSelector('.tw-dlg-filename');
    assert.equal(await page.textContent('.tw-dlg-title'), '保存 HTML 报告');
    const name = await page.inputValue('.tw-dlg-filename');
    assert.match(name, /^tarnwell-\d{8}-\d{6}\.html$/);
    await page.press('.tw-dlg-filename', 'Enter');
    await statusIs(page, '已导出到：' + join(home, name));
    assert.ok(readFileSync(join(home, name), 'utf8').startsWith('<!DOCTYPE html>'));

    // CSV: cancelled once, then saved under a name of our own.
    await page.click('#btn-csv');
    await page.waitForSelector('.tw-dlg-cancel');
    assert.equal(await page.textContent('.tw-dlg-title'), '保存 CSV 报告');
    assert.match(await page.inputValue('.tw-dlg-filename'), /^tarnwell-\d{8}-\d{6}\.csv$/);
    await page.click('.tw-dlg-cancel');
    await statusIs(page, '已取消导出');
    await page.click('#btn-csv');
    await page.waitForSelector('.tw-dlg-filename');
    await page.fill('.tw-dlg-filename', 'table.csv');
    await page.click('.tw-dlg-ok');
    await statusIs(page, '已导出到：' + join(home, 'table.csv'));
    const csv = readFileSync(join(home, 'table.csv'), 'utf8');
    assert.ok(csv.startsWith('type,path,size_bytes,size_human'), csv.slice(0, 80));
    assert.ok(csv.includes(join(docs, 'report.pdf')));
    assert.deepEqual(errors, []);
    await ctx.close();
  } finally {
    assert.equal(await app.stop(), 0);
  }
});
