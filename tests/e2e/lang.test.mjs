// The page in the user's language: an English browser gets English
// everywhere (page, dialogs, the HTML report), the switch changes the
// language at once and is kept across starts, and the size units setting.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { commandAnswered, launchBrowser, startApp, tempDir, watchBridge, put, resultSettled } from './support.mjs';

const CJK = /[\u2e80-\u9fff\uf900-\ufaff\uff00-\uffef]/;
const artifacts = process.env.TARNWELL_ARTIFACTS || join(dirname(process.env.TARNWELL_EXE), 'artifacts');
const MiB = 1048576;

let browser, tmp, tree, views;

before(async () => {
  browser = await launchBrowser();
  tmp = tempDir();
  tree = join(tmp.dir, 'tree');
  put(join(tree, 'photos/2024/a.jpg'), Buffer.alloc(3 * MiB, 'a'));
  put(join(tree, 'photos/2024/b.jpg'), Buffer.alloc(3 * MiB, 'a'));
  put(join(tree, 'photos/c.raw'), Buffer.alloc(2 * MiB + 7, 'c'));
  put(join(tree, 'music/song.flac'), Buffer.alloc(5 * MiB, 'm'));
  put(join(tree, 'notes.txt'), 'hello');
  // For the nested map, the list, search and refresh: a folder of files too
  // small to draw one by one, and a duplicate pair to go stale.
  views = join(tmp.dir, 'views');
  put(join(views, 'video/movie.mp4'), Buffer.alloc(8 * MiB, 'v'));
  put(join(views, 'docs/a.pdf'), Buffer.alloc(MiB + 3, 'd'));
  put(join(views, 'docs/b.pdf'), Buffer.alloc(MiB + 3, 'd'));
  for (let i = 0; i < 3000; i++) put(join(views, 'many', `f${i}.txt`), Buffer.alloc(100, 'x'));
  put(join(views, 'skip.tmp'), 'left out');
});

after(async () => {
  await browser.close();
  tmp.remove();
});

// The program with no language of its own for the run (the browser's
// counts), its page state in `state` so that it outlives the run.
const start = state => startApp({ TARNWELL_LANG: undefined, APPDATA: state });

async function openIn(app, locale, viewport = { width: 1200, height: 900 }) {
  const ctx = await browser.newContext({ locale, viewport });
  const page = await ctx.newPage();
  watchBridge(page);
  const errors = [];
  page.on('pageerror', e => errors.push(String(e)));
  page.on('console', m => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(app.url);
  await page.waitForFunction(() => !document.getElementById('btn-scan').disabled &&
    /^(Ready ·|就绪 ·)/.test(document.getElementById('status').textContent));
  return { page, ctx, errors };
}

// Every text the page shows or says (rendered text, tooltips, placeholders,
// labels for assistive technology) that holds a CJK character; the
// language switch names each language in its own words.
const chineseOnShow = page => page.evaluate(cjk => {
  const re = new RegExp(cjk);
  const found = [];
  const lang = document.getElementById('lang');
  const skip = el => !!lang && lang.contains(el);
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (skip(el) || el.closest('script,style')) continue;
    const box = el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
    if (box && re.test(n.textContent)) found.push(n.textContent);
  }
  for (const el of document.querySelectorAll('[title],[placeholder],[aria-label]')) {
    if (skip(el)) continue;
    for (const a of ['title', 'placeholder', 'aria-label']) if (re.test(el.getAttribute(a) || '')) found.push(a + ': ' + el.getAttribute(a));
  }
  for (const t of document.querySelectorAll('svg title')) if (re.test(t.textContent)) found.push(t.textContent);
  if (re.test(document.title)) found.push(document.title);
  return found;
}, CJK.source);

async function scan(page, paths) {
  await page.fill('#root', paths.join('\n'));
  await page.click('#btn-scan');
  await page.waitForFunction(() => !document.getElementById('results').hidden && !document.getElementById('btn-scan').disabled);
  await resultSettled(page);
}

// Elements whose text does not fit them, or that reach past the window.
const overflowing = page => page.evaluate(() => {
  const out = [];
  const width = document.documentElement.clientWidth;
  for (const el of document.querySelectorAll('button, select, label, h1, h2, th, td.num, .card .v, .card .k, .quick, #status, #crumb a, .lab')) {
    if (!el.getClientRects().length) continue;
    const box = el.getBoundingClientRect();
    if (el.scrollWidth > el.clientWidth + 1 || box.right > width + 0.5) out.push(el.id || el.className || el.tagName + ': ' + el.textContent);
  }
  if (document.documentElement.scrollWidth > width) out.push('the page scrolls sideways');
  return out;
});

test('an English browser gets the page, its dialogs and the HTML report in English; scan, drill-down, export and snapshots work', async () => {
  const state = tempDir();
  const app = await start(state.dir);
  try {
    const { page, ctx, errors } = await openIn(app, 'en-US');
    assert.equal(await page.title(), 'Tarnwell - Disk Space Checkup');
    assert.equal(await page.getAttribute('html', 'lang'), 'en-US');
    assert.deepEqual(await chineseOnShow(page), []);

    await scan(page, [tree]);
    assert.match(await page.textContent('#status'), /^Scan complete: 5 files, 13\.0 MB · right-click an item to show it in the file manager/);
    assert.deepEqual(await page.$$eval('#cards .card .k', ks => ks.map(k => k.textContent)),
      ['Total', 'Files', 'Folders', 'Reclaimable', 'Unreadable', 'Time']);
    // The exact byte count in a size's tooltip.
    assert.equal(await page.getAttribute('#cards .card .v', 'title'), (13 * MiB + 12).toLocaleString('en-US') + ' bytes');
    assert.deepEqual(await chineseOnShow(page), []);

    // Drill-down into photos on the folder map, then the context menu.
    await page.click('#mapview button[data-view="folders"]');
    await page.click(`#map g.cell.drill[data-path="${join(tree, 'photos')}"]`);
    await page.waitForFunction(() => document.querySelectorAll('#crumb a').length === 2);
    await page.click('#map g.cell', { button: 'right' });
    assert.equal(await page.textContent('#ctx [data-act=reveal]'), 'Show in the file manager');
    assert.deepEqual(await chineseOnShow(page), []);
    await page.keyboard.press('Escape');

    // The in-page save dialog, and the report it writes.
    await page.click('#btn-html');
    await page.waitForSelector('.tw-dlg-filename');
    assert.equal(await page.textContent('.tw-dlg-title'), 'Save HTML Report');
    assert.deepEqual(await chineseOnShow(page), []);
    await page.fill('.tw-dlg-filename', 'report.html');
    await page.click('.tw-dlg-ok');
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Exported to: '));
    const report = join(app.home.dir, 'report.html');
    assert.match(readFileSync(report, 'utf8'), /^<!DOCTYPE html>\n<html lang="en">/);
    const view = await ctx.newPage();
    await view.goto('file://' + report);
    await view.waitForSelector('#map g');
    assert.deepEqual(await chineseOnShow(view), []);
    const reportText = await view.evaluate(() => document.body.innerText + [...document.querySelectorAll('svg title')].map(t => t.textContent).join('\n'));
    assert.ok(!CJK.test(reportText), reportText.match(new RegExp('.{0,20}' + CJK.source + '.{0,20}'))?.[0]);
    assert.match(reportText, /Tarnwell Disk Space Report/);
    await view.close();

    // Snapshots: two saved and compared.
    await page.click('#btn-snap');
    await page.waitForSelector('#snapdlg[open]');
    assert.deepEqual(await chineseOnShow(page), []);
    for (const label of ['before', 'after']) {
      await page.fill('#snaplabel', label);
      await page.click('#snap-save');
      await page.waitForFunction(l => document.getElementById('snapmsg').textContent === 'Saved: ' + l, label);
    }
    await page.waitForFunction(() => document.querySelectorAll('.snaprow').length === 2);
    await page.check('.snaprow:nth-child(2) input[name=snapA]');
    await page.check('.snaprow:nth-child(1) input[name=snapB]');
    await page.click('#snap-compare');
    await page.waitForSelector('.diffsum');
    assert.equal(await page.textContent('.diffsum'), 'Total change 0 B · 0 added / 0 removed / 0 grown / 0 shrunk');
    assert.match(await page.textContent('#snapmsg'), /^Compared: (before|after) → (before|after)$/);
    assert.deepEqual(await chineseOnShow(page), []);
    await page.click('#snap-close');

    // A failure the program words in Chinese is shown in English.
    await page.fill('#root', join(tmp.dir, 'nope'));
    await page.click('#btn-scan');
    await page.waitForFunction(() => document.getElementById('status').className === 'err');
    assert.equal(await page.textContent('#status'), 'Scan failed: Path does not exist: ' + join(tmp.dir, 'nope'));
    assert.deepEqual(errors, []);
    await ctx.close();
  } finally {
    assert.equal(await app.stop(), 0);
    state.remove();
  }
});

test('the switch changes the language at once and is kept across starts; the units setting too', async () => {
  const state = tempDir();
  let app = await start(state.dir);
  try {
    let { page, ctx, errors } = await openIn(app, 'en-US');
    await scan(page, [tree]);
    assert.equal(await page.textContent('#btn-scan'), 'Start Scan');
    await page.selectOption('#lang', 'zh');
    assert.equal(await page.textContent('#btn-scan'), '开始扫描');
    assert.equal(await page.title(), 'Tarnwell - 磁盘空间体检');
    assert.match(await page.textContent('#status'), /^扫描完成：5 文件，13\.0 MB · 右键条目可定位到文件管理器$/);
    assert.equal(await page.textContent('#cards .card .k'), '已统计');
    await page.selectOption('#units', 'iec');
    assert.equal(await page.textContent('#cards .card .v'), '13.0 MiB');
    assert.equal(await page.getAttribute('#cards .card .v', 'title'), (13 * MiB + 12).toLocaleString('en-US') + ' 字节');
    await page.selectOption('#units', 'si');
    assert.equal(await page.textContent('#cards .card .v'), '13.6 MB');
    assert.deepEqual(errors, []);
    await page.evaluate(() => historySaved);
    await ctx.close();
    assert.equal(await app.stop(), 0);

    // Another start, the same English browser: Chinese, 1000-based.
    app = await start(state.dir);
    ({ page, ctx, errors } = await openIn(app, 'en-US'));
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('就绪 · 引擎已连接'));
    assert.equal(await page.inputValue('#lang'), 'zh');
    assert.equal(await page.inputValue('#units'), 'si');
    await scan(page, [tree]);
    assert.equal(await page.textContent('#cards .card .v'), '13.6 MB');
    await page.selectOption('#lang', 'en');
    await page.selectOption('#units', 'jedec');
    assert.equal(await page.textContent('#cards .card .k'), 'Total');
    assert.deepEqual(errors, []);
    await ctx.close();
  } finally {
    assert.equal(await app.stop(), 0);
    state.remove();
  }
});

test('in English the nested map, the folder list, a search, a refresh and the exclusions show no Chinese; the switch relabels them', async () => {
  const state = tempDir();
  const app = await start(state.dir);
  try {
    const { page, ctx, errors } = await openIn(app, 'en-US');
    // Every text the map draws on its canvas.
    await page.evaluate(() => {
      window.__drawn = [];
      const fill = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
        window.__drawn.push(String(text));
        return fill.call(this, text, ...rest);
      };
    });
    await page.fill('#exclude', '*.tmp');
    await page.fill('#mindup', '1');
    await scan(page, [views]);
    const settled = () => page.waitForFunction(() => document.getElementById('nmap').getAttribute('aria-busy') === 'false' &&
      !document.getElementById('listsec').hidden && !/^Reading/.test(document.getElementById('listcount').textContent));
    await settled();
    assert.match(await page.textContent('#status'), /^Scan complete: 3,003 files, [\d.]+ MB \(1 excluded\) · right-click/);
    assert.deepEqual(await chineseOnShow(page), []);
    assert.match(await page.textContent('#maplegend'), /Other types.*Small items \(gathered\)/);
    assert.match(await page.textContent('#listcount'), /^1–3 of 3 · /);
    // The list's sizes carry their exact bytes.
    assert.equal(await page.getAttribute(`#listbox tr.listrow[data-path="${join(views, 'docs')}"] td.num`, 'title'), '2,097,158 bytes');

    // The canvas's labels, and what each cell says on hover and to a screen reader.
    const drawn = await page.evaluate(() => window.__drawn);
    assert.ok(drawn.some(t => /^3,000 small items$/.test(t)), drawn.join(' | '));
    assert.ok(!drawn.some(t => CJK.test(t)), drawn.join(' | '));
    const said = await page.evaluate(() => NEST.cells.flatMap(c => [cellTitle(c), cellSpeech(c)]));
    assert.ok(!said.some(t => CJK.test(t)), said.join(' | '));
    const rest = await page.evaluate(() => { const c = NEST.cells.find(c => c.kind === 'rest'); return { x: c.x + c.w / 2, y: c.y + c.h / 2 }; });
    const box = await page.locator('#nmap').boundingBox();
    await page.mouse.move(box.x + rest.x, box.y + rest.y);
    assert.equal(await page.textContent('#maptip'), `3,000 small items (each too small to show in ${join(views, 'many')}, gathered)` +
      '293 KB · 2.8%300,000 bytes');
    await page.focus('#nmap');
    await page.keyboard.press('ArrowRight');
    assert.ok(!CJK.test(await page.textContent('#mapsay')));
    assert.deepEqual(await chineseOnShow(page), []);

    // A search over the whole result.
    await page.fill('#search', 'd*');
    await page.press('#search', 'Enter');
    await page.waitForFunction(() => /^\d+ match/.test(document.getElementById('searchcount').textContent));
    assert.equal(await page.textContent('#searchcount'), '1 match · right-click to show or copy');
    assert.match(await page.textContent('#searchbox'), /docs \(folder\)/);
    assert.deepEqual(await chineseOnShow(page), []);

    // Refreshing a folder from its menu: every status on the way, the stale duplicate group.
    await page.evaluate(() => {
      window.__status = [];
      new MutationObserver(() => window.__status.push(document.getElementById('status').textContent))
        .observe(document.getElementById('status'), { childList: true, characterData: true, subtree: true });
    });
    await page.click(`#listbox tr.listrow[data-path="${join(views, 'docs')}"]`, { button: 'right' });
    assert.equal(await page.textContent('#ctx [data-act="refresh"]'), 'Refresh This Folder');
    assert.deepEqual(await chineseOnShow(page), []);
    const refreshed = commandAnswered(page, c => c.cmd === 'refresh_folder');
    await page.click('#ctx [data-act="refresh"]');
    assert.equal((await refreshed).ok, true);
    await page.waitForFunction(() => !document.getElementById('btn-scan').disabled);
    await settled();
    const statuses = await page.evaluate(() => window.__status);
    assert.ok(statuses.some(t => t.startsWith('Refreshing ')), statuses.join(' | '));
    assert.ok(!statuses.some(t => CJK.test(t)), statuses.join(' | '));
    assert.match(await page.textContent('#status'), /^Refreshed .* · Scan complete: .* · some duplicate groups may be out of date: a full scan confirms them$/);
    assert.match(await page.textContent('#dupbox .stalenote'), /^This group includes a refreshed folder/);
    assert.deepEqual(await chineseOnShow(page), []);

    // The switch: the list, the legend and the map's words change at once.
    await page.selectOption('#lang', 'zh');
    assert.equal(await page.textContent('#listbox th[data-key="name"] button'), '名称');
    assert.match(await page.textContent('#maplegend'), /其他类型小项目（已合并）$/);
    assert.equal(await page.evaluate(() => NEST.cells.find(c => c.kind === 'rest').name), '3000 个小项目');
    assert.deepEqual(errors, []);
    await ctx.close();
  } finally {
    assert.equal(await app.stop(), 0);
    state.remove();
  }
});

test('a Chinese browser gets Chinese; the result view in both languages at 800×600, nothing cut', async () => {
  const state = tempDir();
  const app = await start(state.dir);
  try {
    mkdirSync(artifacts, { recursive: true });
    for (const [locale, lang] of [['zh-CN', 'zh'], ['en-US', 'en']]) {
      const { page, ctx, errors } = await openIn(app, locale, { width: 800, height: 600 });
      assert.equal(await page.inputValue('#lang'), lang);
      if (lang === 'zh') assert.equal(await page.textContent('#status'), '就绪 · 引擎已连接。选择/输入路径后点「开始扫描」。全程只读。');
      await scan(page, [tree, join(tree, 'photos')]);
      await page.screenshot({ path: join(artifacts, `result-${lang}-800x600.png`) });
      assert.deepEqual(await overflowing(page), [], lang);
      // Further down: the map, its legend and the folder list, once the list is in.
      await page.waitForFunction(() => !document.getElementById('listsec').hidden &&
        document.querySelectorAll('#listbox tr.listrow').length > 0 && document.getElementById('nmap').getAttribute('aria-busy') === 'false');
      for (const [head, name] of [['maphead', 'map'], ['listhead', 'list']]) {
        await page.evaluate(id => {
          // The page's own scroller only (scrollIntoView would move the window too).
          const main = document.querySelector('main');
          main.scrollTop += document.getElementById(id).getBoundingClientRect().top - main.getBoundingClientRect().top - 8;
        }, head);
        await page.screenshot({ path: join(artifacts, `result-${lang}-800x600-${name}.png`) });
        assert.deepEqual(await overflowing(page), [], lang + ' ' + name);
      }
      assert.deepEqual(errors, []);
      await ctx.close();
    }
  } finally {
    assert.equal(await app.stop(), 0);
    state.remove();
  }
});
