// The folder list beside the map, search over the whole result and
// refreshing a folder: real page, real executable, headless Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { launchBrowser, openAppPage, startApp, tempDir, commandAnswered, commandSent, put } from './support.mjs';

const MiB = 1048576;
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let browser, tmp;

// A fresh tree per test (the refresh test deletes from it): a folder of
// files (two of them the same), a folder with one large file, and many
// small files loose in the root, so that the largest files (Top 5) leave
// most of them out.
function makeTree(name) {
  const root = join(tmp.dir, name);
  put(join(root, 'docs', 'a.txt'), Buffer.alloc(1000, 'a'));
  put(join(root, 'docs', 'b.pdf'), Buffer.alloc(300000, 'b'));
  put(join(root, 'docs', 'c.log'), Buffer.alloc(2000, 'c'));
  put(join(root, 'docs', 'copy1.bin'), Buffer.alloc(MiB, 'd'));
  put(join(root, 'docs', 'copy2.bin'), Buffer.alloc(MiB, 'd'));
  put(join(root, 'big', 'movie.mkv'), Buffer.alloc(5 * MiB, 'm'));
  for (let i = 0; i < 12; i++) put(join(root, 'loose' + i + '.dat'), Buffer.alloc(4000 + i, 'l'));
  put(join(root, 'deep', 'inner', 'needle-07.txt'), 'tiny');
  return root;
}

before(async () => {
  browser = await launchBrowser();
  tmp = tempDir();
});

after(async () => {
  await browser.close();
  tmp.remove();
});

// The map's cells are clicked as the folder map draws them.
async function withPage({ viewport = { width: 1200, height: 900 }, colorScheme } = {}, body) {
  const app = await startApp();
  try {
    const ctx = await browser.newContext({ viewport, colorScheme });
    const { page, errors } = await openAppPage(browser, app.url, { context: ctx, mapView: 'folders' });
    await body({ page });
    assert.deepEqual(errors, []);
    await ctx.close();
  } finally {
    assert.equal(await app.stop(), 0);
  }
}

// Scans `root` with the largest 5 files kept and duplicates from 1 MB;
// resolves once the list of the root is drawn.
async function scan(page, root) {
  await page.fill('#root', root);
  await page.fill('#topn', '5');
  await page.fill('#mindup', '1');
  const listed = commandAnswered(page, c => c.cmd === 'list_entries');
  await page.click('#btn-scan');
  await listed;
  await page.waitForSelector('#listbox tr.listrow');
}

// The list's rows: [name, size text, items text].
const listRows = page => page.$$eval('#listbox tr.listrow', trs => trs.map(tr => {
  const td = [...tr.querySelectorAll('td')].map(t => t.textContent.trim());
  return [td[0], td[1], td[3]];
}));
const crumbs = page => page.$$eval('#crumb a', as => as.map(a => a.dataset.path));
const focusedPath = page => page.evaluate(() => document.activeElement && document.activeElement.dataset.path);
// Waits for the answer to the next list request sent while `act` runs.
async function listAfter(page, act) {
  const answered = commandAnswered(page, c => c.cmd === 'list_entries');
  await act();
  await answered;
  await page.waitForFunction(() => !/正在读取/.test(document.getElementById('listcount').textContent));
}

test('the list follows the map into a folder of files, shows each file with its size, and sorts by asking the backend', () => withPage({}, async ({ page }) => {
  const root = makeTree('drill');
  await scan(page, root);
  const top = await listRows(page);
  assert.deepEqual(top.slice(0, 3).map(r => r[0]), ['big', 'docs', 'loose11.dat']);
  assert.deepEqual(top[0].slice(1), ['5.0 MB', '1']);
  assert.equal(top.length, 15);

  // Drilling the map into docs: the list shows its five files.
  const docs = join(root, 'docs');
  await listAfter(page, () => page.click(`#map g.cell.drill[data-path="${docs}"]`));
  const files = await listRows(page);
  assert.deepEqual(files.map(r => r[0]).slice(2), ['b.pdf', 'c.log', 'a.txt']);
  assert.deepEqual(files.slice().sort(), [
    ['a.txt', '1000 B', ''], ['b.pdf', '293 KB', ''], ['c.log', '2.0 KB', ''], ['copy1.bin', '1.0 MB', ''], ['copy2.bin', '1.0 MB', ''],
  ]);

  // A header asks for that order; the list holds only the page it shows.
  const sent = commandSent(page, c => c.cmd === 'list_entries');
  await listAfter(page, () => page.click('#listbox th[data-key="name"] button'));
  assert.deepEqual((await sent).args, { path: docs, sort: 'name', descending: false, offset: 0, limit: 100 });
  assert.deepEqual((await listRows(page)).map(r => r[0]), ['a.txt', 'b.pdf', 'c.log', 'copy1.bin', 'copy2.bin']);
  assert.equal(await page.getAttribute('#listbox th[data-key="name"]', 'aria-sort'), 'ascending');

  // Opening a folder in the list drills the map; the crumb leads back.
  await listAfter(page, () => page.locator('#crumb a').first().click());
  const deep = join(root, 'deep');
  await listAfter(page, () => page.click(`#listbox tr.listrow[data-path="${deep}"]`));
  assert.deepEqual(await crumbs(page), [root, deep]);
  assert.ok(await page.$(`#map g.cell[data-path="${join(deep, 'inner')}"]`));
}));

test('the keyboard walks the list: arrows, Enter into a folder, Backspace back to it, Enter on a file opens the menu', () => withPage({}, async ({ page }) => {
  const root = makeTree('keys');
  await scan(page, root);
  await page.focus('#listbox tr.listrow[tabindex="0"]');
  assert.equal(await focusedPath(page), join(root, 'big'));
  await page.keyboard.press('ArrowDown');
  assert.equal(await focusedPath(page), join(root, 'docs'));
  await listAfter(page, () => page.keyboard.press('Enter'));
  assert.deepEqual(await crumbs(page), [root, join(root, 'docs')]);
  await page.waitForFunction(() => document.activeElement.matches('#listbox tr.listrow'));
  assert.match(await focusedPath(page), /copy[12]\.bin$/);
  await page.keyboard.press('End');
  assert.equal(await focusedPath(page), join(root, 'docs', 'a.txt'));

  // A file: Enter opens the menu, without the folder-only refresh.
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.getElementById('ctx').classList.contains('on')), true);
  assert.equal(await page.isVisible('#ctx [data-act="refresh"]'), false);
  await page.keyboard.press('Escape');
  assert.equal(await focusedPath(page), join(root, 'docs', 'a.txt'));

  await listAfter(page, () => page.keyboard.press('Backspace'));
  assert.deepEqual(await crumbs(page), [root]);
  await page.waitForFunction(() => document.activeElement.matches('#listbox tr.listrow'));
  assert.equal(await focusedPath(page), join(root, 'docs'));
}));

test('search finds a file that the largest files leave out, with its path and the menu; readable in both themes at 800×600', async () => {
  for (const colorScheme of ['dark', 'light']) {
    await withPage({ viewport: { width: 800, height: 600 }, colorScheme }, async ({ page }) => {
      const root = makeTree('search-' + colorScheme);
      await scan(page, root);
      const needle = join(root, 'deep', 'inner', 'needle-07.txt');
      assert.equal(await page.$(`#topbox [data-path="${needle}"]`), null);
      const answered = commandAnswered(page, c => c.cmd === 'search_entries');
      await page.fill('#search', 'needle');
      await page.press('#search', 'Enter');
      await answered;
      const hit = page.locator(`#searchbox .rowpath[data-path="${needle}"]`);
      await hit.waitFor();
      assert.match(await page.textContent('#searchbox tbody tr'), /^4 Bneedle-07\.txt/);
      assert.match(await page.textContent('#searchcount'), /^共 1 项/);
      await hit.click({ button: 'right' });
      assert.equal(await page.isVisible('#ctx [data-act="open"]'), true);
      assert.equal(await page.isVisible('#ctx [data-act="refresh"]'), false);
      await page.keyboard.press('Escape');

      // A size floor that the needle does not reach leaves it out.
      await page.fill('#search-min', '1');
      const again = commandAnswered(page, c => c.cmd === 'search_entries');
      await page.click('#search-go');
      await again;
      await page.waitForSelector('#searchbox .empty');

      // The list and the search fit the narrow window and read well.
      const overflow = await page.evaluate(() => document.querySelector('main').scrollWidth - document.querySelector('main').clientWidth);
      assert.ok(overflow <= 0, 'overflow ' + overflow);
      await page.fill('#search-min', '');
      await page.press('#search', 'Enter');
      await hit.waitFor();
      await page.evaluate(axeSource);
      for (const section of ['#listsec', '#searchsec']) {
        const found = await page.evaluate(s => axe.run(document.querySelector(s), { runOnly: ['wcag2a', 'wcag2aa'], resultTypes: ['violations'] }), section);
        assert.deepEqual(found.violations.map(v => v.id + ': ' + v.nodes.map(n => n.target).join(' ')), [], section + ' ' + colorScheme);
      }
    });
  }
});

test('refreshing a folder after a deletion: new totals up to the root, the duplicate group marked as needing a full scan', () => withPage({}, async ({ page }) => {
  const root = makeTree('refresh');
  await scan(page, root);
  const docs = join(root, 'docs');
  const card = () => page.textContent('#cards .card:first-child .v');
  const docsRow = () => page.textContent(`#listbox tr.listrow[data-path="${docs}"] td:nth-child(2)`);
  assert.equal(await docsRow(page), '2.3 MB');
  assert.equal(await page.$('#dupbox .stalenote'), null);
  const before = await card();

  rmSync(join(docs, 'copy2.bin'));
  await page.click(`#listbox tr.listrow[data-path="${docs}"]`, { button: 'right' });
  const refreshed = commandAnswered(page, c => c.cmd === 'refresh_folder');
  await page.click('#ctx [data-act="refresh"]');
  assert.equal((await refreshed).ok, true);
  await page.waitForFunction(() => !document.getElementById('btn-scan').disabled);
  await page.waitForFunction(p => document.querySelector(`#listbox tr.listrow[data-path="${p}"]`) &&
    !/正在读取/.test(document.getElementById('listcount').textContent), docs);

  // The root's list and the whole total both lost the megabyte.
  assert.equal(await docsRow(page), '1.3 MB');
  assert.notEqual(await card(), before);
  assert.match(await page.textContent('#status'), /^已刷新 /);
  assert.match(await page.textContent('#dupbox'), /需要完整扫描/);

  // Refreshed from inside with the button: the map and the list stay there.
  await listAfter(page, () => page.click(`#listbox tr.listrow[data-path="${docs}"]`));
  rmSync(join(docs, 'b.pdf'));
  const again = commandAnswered(page, c => c.cmd === 'refresh_folder');
  await page.click('#list-refresh');
  await again;
  await page.waitForFunction(() => !document.getElementById('btn-scan').disabled);
  await page.waitForFunction(() => !/正在读取/.test(document.getElementById('listcount').textContent));
  assert.deepEqual(await crumbs(page), [root, docs]);
  assert.deepEqual((await listRows(page)).map(r => r[0]), ['copy1.bin', 'c.log', 'a.txt']);
}));

// More folders than the page is sent at once: two folders of 2,100
// subfolders each, the larger sent whole, the other closed.
test('a tree larger than the page holds: the map opens a folder it was not sent, and the export still has every folder', async () => {
  const root = join(tmp.dir, 'wide');
  for (const [name, bytes] of [['A', 20], ['B', 10]]) {
    for (let i = 0; i < 2100; i++) put(join(root, name, 'sub-' + String(i).padStart(4, '0'), 'f.txt'), Buffer.alloc(bytes + i, 'w'));
  }
  const app = await startApp();
  try {
    const ctx = await browser.newContext({ viewport: { width: 1200, height: 900 } });
    const { page, errors } = await openAppPage(browser, app.url, { context: ctx, mapView: 'folders' });
    await scan(page, root);
    const [A, B] = [join(root, 'A'), join(root, 'B')];
    assert.deepEqual(await page.evaluate(() => [LAST.partial, LAST.tree.children.map(c => [c.name, c.children && c.children.length])]),
      [true, [['A', 2100], ['B', null]]]);

    // Into B: its subfolders are asked for, then drawn and listed.
    const asked = commandSent(page, c => c.cmd === 'folder_rows');
    await listAfter(page, () => page.click(`#map g.cell.drill[data-path="${B}"]`));
    assert.deepEqual((await asked).args, { path: B });
    await page.waitForSelector(`#map g.cell[data-path="${join(B, 'sub-2099')}"]`);
    assert.deepEqual(await crumbs(page), [root, B]);
    assert.equal((await listRows(page))[0][0], 'sub-2099');
    // Up and in again from the list: nothing more to ask.
    await listAfter(page, () => page.click('#map-up'));
    await listAfter(page, () => page.click(`#listbox tr.listrow[data-path="${B}"]`));
    const sub = join(B, 'sub-2050');
    await listAfter(page, () => page.click(`#listbox tr.listrow[data-path="${sub}"]`));
    assert.deepEqual(await crumbs(page), [root, B, sub]);

    // The CSV export is written from the backend's whole result.
    const sent = commandSent(page, c => c.cmd === 'export_report');
    await page.click('#btn-csv');
    await page.waitForSelector('.tw-dlg-filename');
    await page.fill('.tw-dlg-filename', 'wide.csv');
    await page.click('.tw-dlg-ok');
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('已导出到：'));
    assert.equal((await sent).args.result, 'latest');
    const csv = readFileSync(join(app.home.dir, 'wide.csv'), 'utf8');
    for (const dir of [join(A, 'sub-0000'), join(B, 'sub-0000'), join(B, 'sub-2099')]) assert.ok(csv.includes(dir + ','), dir);
    // So is a snapshot: every folder counted.
    const meta = await page.evaluate(() => invoke('save_snapshot', { result: 'latest', label: 'wide' }));
    assert.equal(meta.dirs, 4203);
    assert.deepEqual(errors, []);
    await ctx.close();
  } finally {
    assert.equal(await app.stop(), 0);
  }
});
