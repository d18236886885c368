// The HTML report opened in real headless Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pathToFileURL } from 'node:url';
import { writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { launchBrowser, openPage, tempDir, dirNode, result, makeReport } from './support.mjs';

let browser, tmp;
before(async () => { browser = await launchBrowser(); tmp = tempDir(); });
after(async () => { await browser.close(); tmp.remove(); });

async function open(res, name) {
  return openPage(browser, pathToFileURL(makeReport(tmp.dir, res, name)).href);
}

const rects = page => page.$$eval('#map rect', rs => rs.map(r =>
  ['x', 'y', 'width', 'height'].map(a => Number(r.getAttribute(a)))));
const crumbs = page => page.$$eval('#crumb a', as => as.map(a => a.textContent));

test('four equal children: two 250×560 cells, then two 500×280 cells', async () => {
  const kids = ['a', 'b', 'c', 'd'].map(n => dirNode('/r/' + n, n, 100));
  const { page, errors } = await open(result(dirNode('/r', 'r', 400, kids)), 'four.html');
  assert.deepEqual(await rects(page), [
    [1, 1, 248, 558], [251, 1, 248, 558], [501, 1, 498, 278], [501, 281, 498, 278]]);
  assert.deepEqual(await page.$$eval('#map rect', rs => rs.map(r => r.getAttribute('fill'))),
    ['#3b82f6', '#10b981', '#f59e0b', '#ef4444']);
  assert.deepEqual(errors, []);
});

test('one rectangle per child, at most 80, colours repeating after ten, labels cut at 22', async () => {
  const kids = [];
  for (let i = 0; i < 100; i++) kids.push(dirNode('/r/' + i, 'n' + i, 1000 - i));
  kids[0].name = 'abcdefghijklmnopqrstuvwxyz0123';  // 30 characters
  kids[0].size = 100000;  // large enough for a labelled cell
  const { page, errors } = await open(result(dirNode('/r', 'r', 1, kids)), 'many.html');
  const fills = await page.$$eval('#map rect', rs => rs.map(r => r.getAttribute('fill')));
  assert.equal(fills.length, 80);
  assert.equal(fills[10], fills[0]);
  assert.equal(await page.$eval('#map text.lbl', t => t.textContent), 'abcdefghijklmnopqrstuv');
  assert.deepEqual(errors, []);
});

test('drilling three levels gives four breadcrumb entries; the first returns to the root', async () => {
  const leaf = dirNode('/r/a/b/c/leaf', 'leaf', 5);
  const c = dirNode('/r/a/b/c', 'c', 5, [leaf, dirNode('/r/a/b/c/z', 'z', 1)]);
  const b = dirNode('/r/a/b', 'b', 6, [c, dirNode('/r/a/b/y', 'y', 1)]);
  const a = dirNode('/r/a', 'a', 7, [b, dirNode('/r/a/x', 'x', 1)]);
  const root = dirNode('/r', 'r', 9, [a, dirNode('/r/w', 'w', 2)]);
  const { page, errors } = await open(result(root), 'drill.html');
  assert.deepEqual(await crumbs(page), ['r']);
  for (let i = 0; i < 3; i++) await page.locator('#map g').first().click();
  assert.deepEqual(await crumbs(page), ['r', 'a', 'b', 'c']);
  assert.match(await page.$eval('#crumb', c => c.textContent), /^r \/ a \/ b \/ c$/);
  // A cell without children does nothing when clicked.
  await page.locator('#map g').first().click();
  assert.deepEqual(await crumbs(page), ['r', 'a', 'b', 'c']);
  await page.locator('#crumb a').first().click();
  assert.deepEqual(await crumbs(page), ['r']);
  assert.equal((await rects(page)).length, 2);
  assert.deepEqual(errors, []);
});

test('names are shown unescaped in tooltips and the breadcrumb; no script can be injected', async () => {
  const evil = '</script><script>alert(1)</script>';
  const odd = `<b>&"x'`;
  const inner = dirNode('/r/' + odd, odd, 1280, [dirNode('/r/' + odd + '/k', 'k', 1)]);
  const root = dirNode('/r', 'r', 3000, [inner, dirNode('/r/' + evil, evil, 100)]);
  let dialogs = 0;
  const { page, errors } = await open(result(root, {
    top_files: [{ path: '/r/' + odd + '/f', name: 'f', size: 5, modified: 0 }],
  }), 'escape.html');
  page.on('dialog', d => { dialogs++; d.dismiss(); });
  assert.deepEqual(await page.$$eval('#map title', ts => ts.map(t => t.textContent)),
    ['/r/' + odd + '\n1.3 KB', '/r/' + evil + '\n100 B']);
  assert.equal(await page.$eval('td.path', td => td.textContent), '/r/' + odd + '/f');
  await page.locator('#map g').first().click();
  assert.deepEqual(await crumbs(page), ['r', odd]);
  assert.equal(await page.$$eval('script', s => s.length), 1);
  assert.equal(dialogs, 0);
  assert.deepEqual(errors, []);
});

test('a several-root result starts at the synthetic root', async () => {
  const root = dirNode('<multi-root>', '多路径汇总', 30, [dirNode('/x', 'x', 20), dirNode('/y', 'y', 10)]);
  const { page, errors } = await open(result(root), 'multi.html');
  assert.deepEqual(await crumbs(page), ['多路径汇总']);
  assert.equal((await rects(page)).length, 2);
  assert.match(await page.textContent('.meta'), /^扫描路径：多路径汇总 · /);
  assert.deepEqual(errors, []);
});

test('the map is in proportion to the folder: a cell for its own files; sizes where they fit; root and time in the heading', async () => {
  const root = { ...dirNode('/r', 'r', 100000, [{ ...dirNode('/r/a', 'a', 60000), files: 2 }]), files: 3 };
  const { page, errors } = await open(result(root), 'files.html');
  const cells = await page.$$eval('#map g', gs => gs.map(g => [g.querySelector('title').textContent,
    [...g.querySelectorAll('text')].map(t => t.textContent)]));
  assert.deepEqual(cells, [['/r/a\n58.6 KB', ['a', '58.6 KB']], ['/r\n39.1 KB\n1 文件', ['(文件)', '39.1 KB']]]);
  const area = await page.$$eval('#map rect', rs => rs.map(r => (Number(r.getAttribute('width')) + 2) * (Number(r.getAttribute('height')) + 2)));
  assert.ok(Math.abs(area[0] / (area[0] + area[1]) - 0.6) < 1e-9, String(area));
  // The files' cell leads nowhere.
  await page.locator('#map g').nth(1).click();
  assert.deepEqual(await crumbs(page), ['r']);
  assert.match(await page.textContent('.meta'), /^扫描路径：\/r · 生成时间：\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  assert.deepEqual(errors, []);
});

test('a tree 3,000 levels deep draws its map and drills', async () => {
  // Written by hand: a JSON text this deep is more than JSON.stringify can nest.
  const depth = 3000;
  let open1 = '', close1 = '';
  for (let i = 0; i <= depth; i++) {
    const path = '/r' + '/d'.repeat(i);
    open1 += `{"path":"${path}","name":"${i ? 'd' : 'r'}","size":10,"files":1,"dirs":${depth - i},"modified":0,"error":null,"children":[`;
    close1 += ']}';
  }
  const input = join(tmp.dir, 'deep.json'), out = join(tmp.dir, 'deep.html');
  writeFileSync(input, `{"root":"/r","tree":${open1}${close1},"top_files":[],"duplicates":[],"files":1,"dirs":${depth + 1},` +
    '"errors":0,"elapsed_ms":0,"skipped_large":0,"cancelled":false}');
  execFileSync(process.env.TARNWELL_MAKE_REPORT, [input, 'html', out]);
  const { page, errors } = await openPage(browser, pathToFileURL(out).href);
  assert.equal((await rects(page)).length, 1);
  await page.locator('#map g').first().click();
  assert.deepEqual(await crumbs(page), ['r', 'd']);
  assert.deepEqual(errors, []);
});

test('the report lists the 20 largest file types with their share of the whole; names are shown as text', async () => {
  const types = Array.from({ length: 24 }, (_, i) => ({ ext: 'x' + i, size: 1000 - i, files: 1, disk: 0 }));
  types.unshift({ ext: '', size: 25000, files: 3, disk: 0 }, { ext: '<b>x', size: 24000, files: 2, disk: 0 });
  const { page, errors } = await open(result(dirNode('/r', 'r', 100000), { types }), 'types.html');
  const rows = await page.$$eval('section', ss => {
    const types = ss.find(s => s.querySelector('h2').textContent === '文件类型');
    return [...types.querySelectorAll('tr')].slice(1).map(tr => [...tr.querySelectorAll('td')].map(td => td.textContent)
      .concat(tr.querySelector('.share span').style.width));
  });
  assert.equal(rows.length, 20);
  assert.deepEqual(rows.slice(0, 3), [
    ['(无扩展名)', '24.4 KB', '25.0%', '3', '25%'], ['.<b>x', '23.4 KB', '24.0%', '2', '24%'], ['.x0', '1000 B', '1.0%', '1', '1%']]);
  assert.deepEqual(rows[19].slice(0, 1), ['.x17']);
  assert.deepEqual(errors, []);
});

test('sizes stay on one line in a narrow window, beside long paths', async () => {
  const GB = 1073741824;
  const long = '/r/' + 'a-long-folder-name/'.repeat(12);
  const res = result(dirNode('/r', 'r', 3 * GB), {
    top_files: [{ path: long + 'big.bin', name: 'big.bin', size: 3 * GB, modified: 0 }],
    duplicates: [{ size: 1.5 * GB, hash: 'ab', count: 3, wasted: 3 * GB, paths: [long + 'one.bin', long + 'two.bin', long + 'three.bin'] }],
    types: [{ ext: 'bin', size: 3 * GB, files: 1, disk: 0 }],
  });
  const { page, errors } = await open(res, 'narrow.html');
  await page.setViewportSize({ width: 360, height: 800 });
  const cells = await page.$$eval('td.num, .card b', els => els.map(el => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return [el.textContent, new Set([...range.getClientRects()].map(r => Math.round(r.top))).size];
  }).filter(([text]) => / [KMGT]?B$/.test(text)));
  assert.ok(cells.some(([text]) => text === '3.0 GB'), JSON.stringify(cells));
  assert.deepEqual(cells.filter(([, lines]) => lines !== 1), []);
  assert.deepEqual(errors, []);
});
