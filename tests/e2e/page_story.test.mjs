// The result view tells the whole story: files in the map, the way back up,
// progress, read failures, keyboard and assistive technology, both themes;
// and the notes on overlapping roots and on dropping. Real page, real
// executable, headless Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, truncateSync, chmodSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { createRequire } from 'node:module';
import { launchBrowser, openAppPage, startApp, tempDir, commandAnswered, put, resultSettled } from './support.mjs';

const MiB = 1048576;
const artifacts = process.env.TARNWELL_ARTIFACTS || join(dirname(process.env.TARNWELL_EXE), 'artifacts');
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let browser, tmp;
const fx = {};

function sparse(path, size) {
  put(path, '');
  truncateSync(path, size);
}

before(async () => {
  browser = await launchBrowser();
  tmp = tempDir();
  // Folders that the user "nobody" may read, for the runs as that user.
  chmodSync(tmp.dir, 0o755);

  // A folder X with a large file and a 3-byte subfolder; a file loose in the root.
  fx.prop = join(tmp.dir, 'prop');
  sparse(join(fx.prop, 'X', 'big.bin'), 50000000);
  put(join(fx.prop, 'X', 'tiny', 't'), 'abc');
  sparse(join(fx.prop, 'loose.bin'), 10 * MiB);

  // Three levels of folders.
  fx.deep = join(tmp.dir, 'deep');
  for (const p of ['a', 'a/b', 'a/b/c']) put(join(fx.deep, p, 'f.txt'), 'x'.repeat(100));
  put(join(fx.deep, 'side', 'g.txt'), 'y');
  fx.deepx = join(tmp.dir, 'deepx');
  put(join(fx.deepx, 'h.txt'), 'h');

  // A result with something in every section: folders, files, duplicates.
  fx.view = join(tmp.dir, 'view');
  for (const [p, n] of [['photos/IMG_2.jpg', 3], ['photos/IMG_11.jpg', 2], ['music/a.flac', 4], ['docs/report.pdf', 1]])
    put(join(fx.view, p), Buffer.alloc(n * 300000, p));
  for (const p of ['dups/one.bin', 'dups/two.bin', 'backup/one.bin', 'backup/two.bin']) put(join(fx.view, p), Buffer.alloc(4400000, 'd'));
  put(join(fx.view, 'readme.txt'), 'hello');

  // Duplicates that take a moment to hash.
  fx.hash = join(tmp.dir, 'hash');
  for (let i = 0; i < 4; i++) sparse(join(fx.hash, 'h' + i + '.bin'), 300 * MiB);
  for (let d = 0; d < 10; d++) put(join(fx.hash, 'd' + d, 'f'), 'z');

  // 62 pairs of identical small files.
  fx.groups = join(tmp.dir, 'groups');
  for (let g = 0; g < 62; g++) for (const c of ['a', 'b']) put(join(fx.groups, c, 'g' + g), Buffer.alloc(2048 + g, 'g' + g));

  // Folders that "nobody" cannot list.
  fx.locked = join(tmp.dir, 'locked');
  put(join(fx.locked, 'open', 'f'), 'f');
  mkdirSync(join(fx.locked, 'shut'));
  mkdirSync(join(fx.locked, 'sub', 'shut2'), { recursive: true });
  chmodSync(join(fx.locked, 'shut'), 0);
  chmodSync(join(fx.locked, 'sub', 'shut2'), 0);
  for (const d of [fx.prop, fx.deep, fx.deepx, fx.view, fx.hash, fx.groups, fx.locked]) chmodSync(d, 0o755);
});

after(async () => {
  await browser.close();
  tmp.remove();
});

async function withPage({ env, asNobody, init, viewport = { width: 1200, height: 900 } } = {}, body) {
  const app = await startApp(env, { asNobody });
  try {
    const { page, errors, ctx } = await openAppPage(browser, app.url, { viewport, init, mapView: 'folders' });
    await body({ app, page });
    assert.deepEqual(errors, []);
    await ctx.close();
  } finally {
    assert.equal(await app.stop(), 0);
  }
}

const isScanCommand = c => /^scan_paths?$/.test(c.cmd);

async function scan(page, paths) {
  await page.fill('#root', paths.join('\n'));
  const answered = commandAnswered(page, isScanCommand);
  await page.click('#btn-scan');
  await answered;
  await page.waitForFunction(() => !document.getElementById('btn-scan').disabled);
  await resultSettled(page);
}

const statusText = page => page.textContent('#status');
const crumbs = page => page.$$eval('#crumb a', as => as.map(a => a.dataset.path));
const cells = page => page.$$eval('#map g.cell', gs => gs.map(g => {
  const r = g.querySelector('rect');
  const box = ['x', 'y', 'width', 'height'].map(a => Number(r.getAttribute(a)));
  return {
    path: g.dataset.path, files: g.classList.contains('files'), drill: g.classList.contains('drill'),
    area: (box[2] + 2) * (box[3] + 2), lbl: (g.querySelector('.lbl') || {}).textContent, title: g.querySelector('title').textContent,
  };
}));
const focused = page => page.evaluate(() => {
  const el = document.activeElement;
  return el ? el.id || el.getAttribute('data-path') || el.getAttribute('data-act') || el.textContent : null;
});

// Presses Tab (or Shift+Tab) until the focus is on an element matching `selector`.
async function tabTo(page, selector, back = false) {
  for (let i = 0; i < 300; i++) {
    if (await page.evaluate(s => !!document.activeElement && document.activeElement.matches(s), selector)) return;
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
  }
  throw new Error('Tab never reached ' + selector);
}

test('the map is in proportion to the folder: one cell for the files beside the subfolders', () => withPage({
  viewport: { width: 1200, height: 1400 },
}, async ({ page }) => {
  await scan(page, [fx.prop]);
  const X = join(fx.prop, 'X');
  const top = await cells(page);
  assert.deepEqual(top.map(c => [c.path, c.files, c.drill, c.lbl]), [[X, false, true, 'X'], [fx.prop, true, false, '(文件)']]);
  assert.equal(top[1].title, fx.prop + '\n10.0 MB\n1 个文件直接位于此文件夹');
  const ratio = (a, b) => a.area / (a.area + b.area);
  assert.ok(Math.abs(ratio(top[0], top[1]) - 50000003 / (50000003 + 10 * MiB)) < 0.002, JSON.stringify(top));

  // Inside X: the 47.7 MB of files fill the map, the 3-byte folder takes next to nothing.
  await page.click(`#map g.cell[data-path="${X}"]`);
  const inner = await cells(page);
  assert.deepEqual(inner.map(c => [c.path, c.files, c.lbl]), [[X, true, '(文件)'], [join(X, 'tiny'), false, undefined]]);
  assert.ok(inner[0].area > 0.999 * 1000 * 560, String(inner[0].area));
  assert.match(inner[0].title, /^.+\n47\.7 MB\n1 个文件直接位于此文件夹$/);
  // The files' cell leads nowhere.
  await page.click(`#map g.cell.files`);
  assert.deepEqual(await crumbs(page), [fx.prop, X]);
}));

test('up one level by crumb, the 上一级 control, Backspace and Alt+Left', () => withPage({}, async ({ page }) => {
  await scan(page, [fx.deep]);
  const a = join(fx.deep, 'a'), b = join(a, 'b'), c = join(b, 'c');
  assert.equal(await page.isDisabled('#map-up'), true);
  for (const p of [a, b, c]) await page.click(`#map g.cell.drill[data-path="${p}"]`);
  assert.deepEqual(await crumbs(page), [fx.deep, a, b, c]);
  assert.equal(await page.getAttribute('#crumb a:last-child', 'aria-current'), 'location');
  await page.keyboard.press('Backspace');
  assert.deepEqual(await crumbs(page), [fx.deep, a, b]);
  await page.keyboard.press('Alt+ArrowLeft');
  assert.deepEqual(await crumbs(page), [fx.deep, a]);
  await page.click('#map-up');
  assert.deepEqual(await crumbs(page), [fx.deep]);
  assert.equal(await page.isDisabled('#map-up'), true);
  // At the root, going up does nothing; typing in a field is left alone.
  await page.keyboard.press('Backspace');
  assert.deepEqual(await crumbs(page), [fx.deep]);
  await page.click(`#map g.cell.drill[data-path="${a}"]`);
  await page.click(`#map g.cell.drill[data-path="${b}"]`);
  await page.fill('#topfilter', 'xy');
  await page.press('#topfilter', 'Backspace');
  assert.equal(await page.inputValue('#topfilter'), 'x');
  assert.deepEqual(await crumbs(page), [fx.deep, a, b]);
  await page.locator('#crumb a').first().click();
  assert.deepEqual(await crumbs(page), [fx.deep]);
}));

test('read failures: the card lists the folders with their errors; a root that cannot be read says why', () => withPage({
  asNobody: true,
}, async ({ page }) => {
  await scan(page, [fx.locked]);
  assert.match(await statusText(page), /^扫描完成：1 文件，1 B（2 项无法读取，已跳过） · /);
  const card = page.locator('#cards .card.fails');
  assert.deepEqual([await card.locator('.k').textContent(), await card.locator('.v').textContent()], ['读取失败', '2']);
  assert.equal(await page.isVisible('#failsec'), false);
  await card.click();
  assert.equal(await card.getAttribute('aria-expanded'), 'true');
  const rows = await page.$$eval('#failbox tr', trs => trs.filter(tr => tr.querySelector('td'))
    .map(tr => [...tr.querySelectorAll('td')].map(td => td.textContent)));
  const denied = 'Permission denied (os error 13)';
  assert.deepEqual(rows, [[join(fx.locked, 'shut'), denied], [join(fx.locked, 'sub', 'shut2'), denied]]);
  assert.equal(await page.textContent('#failcount'), '共 2 个文件夹');
  await card.click();
  assert.equal(await page.isVisible('#failsec'), false);

  // A file given as the root: its own error is shown with the map.
  const file = join(fx.locked, 'open', 'f');
  await scan(page, [file]);
  assert.match(await page.textContent('#maperr'), /^无法读取此文件夹：Not a directory \(os error 20\)$/);
  await page.click('#cards .card.fails');
  assert.deepEqual(await page.$$eval('#failbox td.path', tds => tds.map(td => td.textContent)), [file]);
}));

test('the whole flow by keyboard alone: path, scan, drill, sort, menu, copy, export', () => withPage({
  init: () => {
    window.__copied = [];
    Clipboard.prototype.writeText = function (text) { window.__copied.push(text); return Promise.resolve(); };
  },
}, async ({ app, page }) => {
  await tabTo(page, '#root');
  await page.keyboard.type(fx.view);
  const answered = commandAnswered(page, isScanCommand);
  await page.keyboard.press('Enter');
  await answered;
  await page.waitForFunction(() => /^扫描完成/.test(document.getElementById('status').textContent));

  // Drill into the first folder with Enter, come back with Backspace: the focus stays in the map.
  await tabTo(page, '#map g.cell.drill');
  const into = await focused(page);
  await page.keyboard.press('Enter');
  assert.deepEqual(await crumbs(page), [fx.view, into]);
  assert.equal(await page.evaluate(() => document.getElementById('map').contains(document.activeElement)), true);
  await page.keyboard.press('Backspace');
  assert.deepEqual(await crumbs(page), [fx.view]);
  assert.equal(await focused(page), into);

  // Sort by name (natural order: IMG_2 before IMG_11), keeping the focus on the header.
  await tabTo(page, '#topbox th[data-key="name"] button');
  await page.keyboard.press('Enter');
  const names = await page.$$eval('#topbox tr td:nth-child(2)', tds => tds.map(td => td.textContent));
  assert.deepEqual(names.filter(n => n.startsWith('IMG')), ['IMG_2.jpg', 'IMG_11.jpg']);
  assert.equal(await page.getAttribute('#topbox th[data-key="name"]', 'aria-sort'), 'ascending');
  assert.equal(await page.evaluate(() => document.activeElement.closest('th').dataset.key), 'name');

  // The menu by Shift+F10 on a row: arrows to "copy", Enter; the focus returns to the row.
  await tabTo(page, '#topbox .rowpath');
  const row = await focused(page);
  await page.keyboard.press('Shift+F10');
  assert.equal(await page.evaluate(() => document.getElementById('ctx').classList.contains('on')), true);
  assert.equal(await focused(page), 'reveal');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(page), 'copy');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('status').textContent === '已复制路径');
  assert.deepEqual(await page.evaluate(() => window.__copied), [row]);
  assert.equal(await focused(page), row);
  // The context-menu key opens it too; Escape closes it.
  await page.keyboard.press('ContextMenu');
  assert.equal(await page.evaluate(() => document.getElementById('ctx').classList.contains('on')), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('ctx').classList.contains('on')), false);
  assert.equal(await focused(page), row);

  // "+ 全部 4 份" opens by keyboard, the focus on the first copy; then the export.
  await tabTo(page, '#dupbox a.more');
  await page.keyboard.press('Enter');
  assert.equal(await page.$$eval('#dupbox td.path .rowpath', rs => rs.length), 4);
  assert.equal(await page.evaluate(() => document.activeElement.matches('#dupbox .rowpath')), true);
  await tabTo(page, '#btn-html', true);
  await page.keyboard.press('Enter');
  await page.waitForSelector('.tw-dlg-filename');
  const name = await page.inputValue('.tw-dlg-filename');
  await page.keyboard.press('Enter');
  await page.waitForFunction(t => document.getElementById('status').textContent === t, '已导出到：' + join(app.home.dir, name));
}));

test('all duplicate groups can be shown, and stay shown when re-sorted', () => withPage({}, async ({ page }) => {
  await page.fill('#mindup', '0.001');
  await scan(page, [fx.groups]);
  const rows = () => page.$$eval('#dupbox tr', trs => trs.filter(tr => tr.querySelector('td')).length);
  assert.equal(await page.textContent('#dupbox .quick'), '共 62 组 · 右键任一路径可定位；点「全部」展开所有副本');
  assert.equal(await rows(), 60);
  assert.equal(await page.textContent('#dup-all'), '显示全部 62 组（当前 60 组）');
  await page.click('#dup-all');
  assert.equal(await rows(), 62);
  assert.equal(await page.$('#dup-all'), null);
  await page.click('#dupbox th.sortable[data-key="count"]');
  assert.equal(await rows(), 62);
  // A new result starts at 60 again.
  await scan(page, [fx.groups]);
  assert.equal(await rows(), 60);
}));

test('the menu closes on scroll; Enter on a cell that cannot be drilled opens it', () => withPage({
  viewport: { width: 1000, height: 650 },
}, async ({ page }) => {
  await scan(page, [fx.view]);
  await page.focus('#map g.cell.files');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.getElementById('ctx').classList.contains('on')), true);
  await page.evaluate(() => { document.querySelector('main').scrollTop += 200; });
  await page.waitForFunction(() => !document.getElementById('ctx').classList.contains('on'));
}));

test('axe-core finds no WCAG A/AA violations in the result view, dark and light; screenshots of both', () => withPage({}, async ({ page }) => {
  await scan(page, [fx.view]);
  mkdirSync(artifacts, { recursive: true });
  await page.evaluate(axeSource);
  for (const scheme of ['dark', 'light']) {
    await page.emulateMedia({ colorScheme: scheme });
    for (const [width, height] of [[800, 600], [1600, 1000]]) {
      await page.setViewportSize({ width, height });
      await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
      await page.screenshot({ path: join(artifacts, `result-${scheme}-${width}x${height}.png`) });
    }
    const found = await page.evaluate(() => axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'] },
    }));
    const violations = found.violations.map(v => v.id + ': ' + v.nodes.map(n => n.target.join(' ')).slice(0, 5).join(', '));
    assert.deepEqual(violations, [], scheme);
  }
  // The map fits the window: at 1600x1000 it ends above the fold.
  const box = await page.locator('#map').boundingBox();
  assert.ok(box.y + box.height <= 1000, JSON.stringify(box));
}));

test('the progress bar never goes back across a scan with duplicates to hash', () => withPage({}, async ({ page }) => {
  await page.evaluate(() => {
    const fill = document.querySelector('#bar > div');
    window.__widths = [];
    new MutationObserver(() => window.__widths.push(parseFloat(fill.style.width) || 0))
      .observe(fill, { attributes: true, attributeFilter: ['style'] });
  });
  await scan(page, [fx.hash]);
  assert.match(await statusText(page), /^扫描完成：14 文件，1\.2 GB · /);
  const widths = await page.evaluate(() => window.__widths);
  assert.deepEqual(widths, [...widths].sort((a, b) => a - b));
}));

test('overlapping roots: the status names them, the de-duplicate button offers to drop the inner one', () => withPage({}, async ({ page }) => {
  const X = join(fx.prop, 'X');
  await scan(page, [fx.prop, X + '/']);
  assert.match(await statusText(page), new RegExp(` · 路径重叠：${X}/ 包含在 ${fx.prop} 中，已重复计算$`));
  assert.equal(await page.textContent('#btn-dedup'), '去掉重叠路径');
  await page.click('#btn-dedup');
  assert.equal(await page.inputValue('#root'), fx.prop);
  assert.equal(await statusText(page), '已去重：2 → 1 个路径（已去掉重叠的 1 个）。');
  assert.equal(await page.textContent('#btn-dedup'), '去重路径');

  // The same root twice; roots side by side do not overlap.
  await scan(page, [X, X]);
  assert.match(await statusText(page), new RegExp(` · 路径重叠：${X} 包含在 ${X} 中，已重复计算$`));
  await scan(page, [fx.deep, fx.deepx]);
  assert.doesNotMatch(await statusText(page), /路径重叠/);
  assert.equal(await page.textContent('#btn-dedup'), '去重路径');
}));

test('the browser shell promises no dropping; the quick links come with the platform', () => withPage({}, async ({ page }) => {
  const hints = await page.textContent('#pathhints');
  assert.ok(hints.startsWith('常用（点击追加）：/'), hints);
  assert.ok(!hints.includes('拖'), hints);
  assert.equal(await page.getAttribute('#root', 'placeholder'), '选择文件夹，或直接输入路径（一行一个）');
  assert.equal(await page.evaluate(() => window.__TARNWELL_IPC__.canDrop), false);
}));

test('a drop in the browser says that no path came and leaves the page where it is; quick links are 24×24 px targets', () => withPage({}, async ({ page }) => {
  // Dropped on the path box: the browser hands over files without paths.
  const drop = (selector, type) => page.evaluate(([s, type]) => {
    const data = new DataTransfer();
    data.items.add(new File(['x'], 'folder'));
    const e = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data });
    document.querySelector(s).dispatchEvent(e);
    return e.defaultPrevented;
  }, [selector, type]);
  assert.equal(await drop('#root', 'drop'), true);
  assert.equal(await statusText(page), '浏览器不提供拖入文件夹的路径，请用「选择文件夹」按钮或手动输入');
  assert.equal(await page.getAttribute('#status', 'class'), 'err');
  // Anywhere else the browser would open the file in place of the page.
  for (const selector of ['header', 'main', '#status', '#btn-scan'])
    for (const type of ['dragover', 'drop']) assert.equal(await drop(selector, type), true, selector + ' ' + type);

  const sizes = await page.$$eval('#pathhints a.ql', as => as.map(a => {
    const r = a.getBoundingClientRect();
    return [a.textContent, Math.round(r.width), Math.round(r.height)];
  }));
  assert.ok(sizes.length >= 2 && sizes.every(([, w, h]) => w >= 24 && h >= 24), JSON.stringify(sizes));
}));

test('after Stop the keyboard focus stays on a control: the path box while stopping, the scan button at the end', () => withPage({}, async ({ page }) => {
  const activeId = () => page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
  await page.fill('#root', fx.hash);
  const answered = commandAnswered(page, isScanCommand);
  await page.focus('#btn-scan');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.getElementById('btn-stop').disabled);
  await page.focus('#btn-stop');
  await page.keyboard.press('Enter');
  assert.equal(await activeId(), 'root');
  await answered;
  await page.waitForFunction(() => !document.getElementById('btn-scan').disabled);
  assert.equal(await activeId(), 'root');

  // A scan that ends by itself while the focus is on Stop hands it to the scan button.
  await page.fill('#root', fx.deep);
  const again = commandAnswered(page, isScanCommand);
  await page.click('#btn-scan');
  await page.evaluate(() => document.getElementById('btn-stop').focus());
  await again;
  await page.waitForFunction(() => !document.getElementById('btn-scan').disabled);
  assert.equal(await activeId(), 'btn-scan');
}));
