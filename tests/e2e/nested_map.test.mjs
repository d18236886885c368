// The nested map in the real page, drawn from the program's index: cells in
// proportion, files in their type's legend colour (read from the canvas),
// small files gathered, the keyboard, the switch to the folder map,
// screenshots and axe-core in both themes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { createRequire } from 'node:module';
import { launchBrowser, openAppPage, startApp, tempDir, commandAnswered, onCommand } from './support.mjs';

const MiB = 1048576;
const artifacts = process.env.TARNWELL_ARTIFACTS || join(dirname(process.env.TARNWELL_EXE), 'artifacts');
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let browser, tmp, root;

function put(path, size) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, Buffer.alloc(size, 'x'));
}

before(async () => {
  browser = await launchBrowser();
  tmp = tempDir();
  root = join(tmp.dir, 'r');
  put(join(root, 'video/a.mp4'), 3 * MiB);
  put(join(root, 'video/b.mp4'), 2 * MiB);
  put(join(root, 'video/clip.mov'), MiB);
  put(join(root, 'docs/report.pdf'), MiB);
  put(join(root, 'docs/notes.txt'), 600000);
  put(join(root, 'docs/old/letter.pdf'), 400000);
  put(join(root, 'disk.iso'), 4 * MiB);
  // Beside one file of 1 MiB, 2,000 files of 10 bytes: far below what the map can draw one by one.
  put(join(root, 'many', 'big.dat'), MiB);
  for (let i = 0; i < 2000; i++) put(join(root, 'many', 'f' + i + '.dat'), 10);
});

after(async () => {
  await browser.close();
  tmp.remove();
});

async function withPage(viewport, body) {
  const app = await startApp();
  try {
    const { page, errors, ctx } = await openAppPage(browser, app.url, { viewport });
    await body(page);
    assert.deepEqual(errors, []);
    await ctx.close();
  } finally {
    assert.equal(await app.stop(), 0);
  }
}

async function scan(page) {
  await page.fill('#root', root);
  const answered = commandAnswered(page, c => /^scan_paths?$/.test(c.cmd));
  await page.click('#btn-scan');
  await answered;
  await page.waitForFunction(() => !document.getElementById('btn-scan').disabled);
  await mapSettled(page, root);
}

// Waits until the map shows `path` with its answer in.
const mapSettled = (page, path) => page.waitForFunction(p => {
  const c = document.getElementById('nmap');
  return c.dataset.path === p && c.getAttribute('aria-busy') === 'false';
}, path);

// The cells as drawn (snapped to pixels) and the canvas size.
const drawn = page => page.evaluate(() => ({
  w: NEST.w, h: NEST.h, total: NEST.tree.size, sel: NEST.sel,
  cells: NEST.cells.map(c => {
    const x0 = Math.round(c.x), y0 = Math.round(c.y), x1 = Math.round(c.x + c.w), y1 = Math.round(c.y + c.h);
    return { kind: c.kind, path: c.path, name: c.name, size: c.size, count: c.count, parent: c.parent, x0, y0, x1, y1 };
  }),
}));

test('cells in proportion, files in their legend colour, 2,000 small files as one gathered cell', () => withPage({ width: 1200, height: 900 }, async page => {
  const asked = [];
  onCommand(page, c => { if (c.cmd === 'map_tree') asked.push(c.args); });
  await scan(page);
  const map = await drawn(page);
  // The map of the result is asked for once, as the result arrives, in the
  // box it is drawn in (the finer answer asked after it aside).
  const shown = await page.evaluate(() => ({ min: NEST.minSize, cells: mapCellBudget(NEST.w, NEST.h) }));
  const finer = Math.max(1, Math.floor(shown.min / 8));
  assert.deepEqual(asked.filter(a => a.min_size !== finer).map(a => [a.path, a.min_size, a.max_cells]), [[root, shown.min, shown.cells]]);
  // Each top-level child's drawn area within 1 % of its share of the map.
  const top = map.cells.filter(c => c.parent === -1);
  assert.deepEqual(top.map(c => c.path).sort(), ['disk.iso', 'docs', 'many', 'video'].map(n => join(root, n)).sort());
  for (const c of top) {
    const share = c.size / map.total;
    const area = (c.x1 - c.x0) * (c.y1 - c.y0) / (map.w * map.h);
    assert.ok(Math.abs(area - share) <= 0.01 * share, `${c.path}: ${area} vs ${share}`);
  }

  // The legend's colours, as the type table shows them.
  const legend = await page.$$eval('#typebox tr.typerow', rows => Object.fromEntries(rows.map(r =>
    [r.dataset.ext, getComputedStyle(r.querySelector('.sw')).backgroundColor])));
  const rgb = await page.evaluate(cells => {
    const g = document.getElementById('nmap').getContext('2d');
    const ratio = window.devicePixelRatio || 1;
    // A point inside the cell away from its label (top left) and its parting line (bottom, right).
    return cells.map(c => {
      const [r, gr, b] = g.getImageData(Math.floor((c.x1 - 4) * ratio), Math.floor((c.y1 - 4) * ratio), 1, 1).data;
      return `rgb(${r}, ${gr}, ${b})`;
    });
  }, map.cells.filter(c => c.kind === 'file'));
  const files = map.cells.filter(c => c.kind === 'file');
  const ext = p => p.slice(p.lastIndexOf('.') + 1);
  assert.equal(files.length, 8);
  files.forEach((c, i) => assert.equal(rgb[i], legend[ext(c.path)], c.path));
  assert.notEqual(legend.mp4, legend.pdf);

  // The folder of small files: one gathered cell that says how many and how much.
  const gathered = map.cells.filter(c => c.kind === 'rest');
  assert.deepEqual(gathered.map(c => [c.path, c.count, c.size, c.name]), [[join(root, 'many'), 2000, 20000, '2000 个小项目']]);
  const box = await page.locator('#nmap').boundingBox();
  const g = gathered[0];
  await page.mouse.move(box.x + (g.x0 + g.x1) / 2, box.y + (g.y0 + g.y1) / 2);
  const tip = await page.textContent('#maptip');
  assert.ok(tip.startsWith('2000 个小项目（' + join(root, 'many') + ' 中每项都很小，已合并）19.5 KB · 占 0.'), tip);
  // A file's hover: its path, size, share, exact bytes and modification time.
  const iso = top.find(c => c.path.endsWith('disk.iso'));
  await page.mouse.move(box.x + (iso.x0 + iso.x1) / 2, box.y + (iso.y0 + iso.y1) / 2);
  assert.match(await page.textContent('#maptip'), new RegExp('^' + join(root, 'disk.iso') + '4.0 MB · 占 \\d+\\.\\d%4,194,304 字节修改于 \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$'));
}));

test('one tab stop; arrows move the selection, Enter zooms, Backspace goes up, Shift+F10 opens the menu; clicks select and double-clicks zoom', () => withPage({ width: 1200, height: 900 }, async page => {
  await scan(page);
  // The map is one stop: from the breadcrumb (the way up is off at the top), Tab lands on it and the next Tab leaves it.
  await page.focus('#crumb a:last-child');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'nmap');
  await page.keyboard.press('Tab');
  assert.notEqual(await page.evaluate(() => document.activeElement.id), 'nmap');
  await page.focus('#nmap');

  const said = () => page.textContent('#mapsay');
  const selected = () => page.evaluate(() => NEST.cells[NEST.sel].path);
  // The largest first: the video folder (6 MiB).
  assert.equal(await selected(), join(root, 'video'));
  assert.match(await said(), /^video，6\.0 MB，占 \d+\.\d%，文件夹$/);
  // Each move goes to a cell that lies beyond the selected one in that direction.
  const selectedBox = () => page.evaluate(() => { const c = NEST.cells[NEST.sel]; return { path: c.path, x: c.x, y: c.y, w: c.w, h: c.h }; });
  const beyond = { ArrowRight: (a, b) => b.x >= a.x + a.w - 0.5, ArrowLeft: (a, b) => b.x + b.w <= a.x + 0.5,
    ArrowDown: (a, b) => b.y >= a.y + a.h - 0.5, ArrowUp: (a, b) => b.y + b.h <= a.y + 0.5 };
  const seen = new Set([await selected()]);
  for (const key of ['ArrowRight', 'ArrowRight', 'ArrowDown', 'ArrowUp', 'ArrowLeft', 'ArrowLeft', 'ArrowDown', 'ArrowRight']) {
    const from = await selectedBox();
    await page.keyboard.press(key);
    const to = await selectedBox();
    if (to.path !== from.path) assert.ok(beyond[key](from, to), `${key}: ${JSON.stringify([from, to])}`);
    seen.add(to.path);
  }
  // The top-level cells are reached and the announcement follows.
  assert.ok(seen.size >= 3, [...seen].join(' '));
  assert.ok((await said()).startsWith((await selected()).split('/').pop()), await said());

  // Enter on the docs folder zooms into it.
  await page.evaluate(p => selectPath(p), join(root, 'docs'));
  await page.keyboard.press('Enter');
  await mapSettled(page, join(root, 'docs'));
  assert.deepEqual(await page.$$eval('#crumb a', as => as.map(a => a.dataset.path)).then(l => l.slice(-2)), [root, join(root, 'docs')]);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'nmap');
  // Shift+F10: the menu for the selected cell; Escape brings the focus back.
  await page.keyboard.press('Shift+F10');
  assert.equal(await page.evaluate(() => document.getElementById('ctx').classList.contains('on') && CTXPATH), join(root, 'docs', 'report.pdf'));
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'nmap');
  // Backspace: one level up, the folder we came from selected.
  await page.keyboard.press('Backspace');
  await mapSettled(page, root);
  assert.equal(await selected(), join(root, 'docs'));

  // A click selects (and tells the other views); a double-click zooms into the folder of the cell.
  await page.evaluate(() => { window.__picked = []; document.addEventListener('tarnwell-select', e => window.__picked.push(e.detail)); });
  const map = await drawn(page);
  const letter = map.cells.find(c => c.path.endsWith('letter.pdf')) || map.cells.find(c => c.path.endsWith(join('docs', 'old')));
  const box = await page.locator('#nmap').boundingBox();
  const at = [box.x + (letter.x0 + letter.x1) / 2, box.y + (letter.y0 + letter.y1) / 2];
  await page.mouse.click(...at);
  assert.deepEqual(await page.evaluate(() => window.__picked), [{ path: letter.path, from: 'map' }]);
  await page.mouse.dblclick(...at);
  await mapSettled(page, join(root, 'docs', 'old'));
  // Another view's selection is followed.
  await page.evaluate(p => document.dispatchEvent(new CustomEvent('tarnwell-select', { detail: { path: p, from: 'list' } })), join(root, 'docs', 'old', 'letter.pdf'));
  assert.equal(await selected(), join(root, 'docs', 'old', 'letter.pdf'));
}));

test('the switch to the folder map and back; a resize redraws to the new width', () => withPage({ width: 1200, height: 900 }, async page => {
  await scan(page);
  await page.click('#mapview button[data-view="folders"]');
  assert.deepEqual(await page.$$eval('#map g.cell', gs => gs.map(g => g.dataset.path).sort()),
    [root, ...['docs', 'many', 'video'].map(n => join(root, n))].sort());
  assert.equal(await page.isVisible('#nmap'), false);
  await page.click('#mapview button[data-view="nested"]');
  await mapSettled(page, root);
  assert.equal(await page.isVisible('#map'), false);
  const before = await page.evaluate(() => NEST.w);
  await page.setViewportSize({ width: 900, height: 700 });
  await page.waitForFunction(w => NEST.w !== w, before);
  const canvas = await page.locator('#nmap').boundingBox();
  const section = await page.locator('#nmap').evaluate(c => c.closest('section').getBoundingClientRect().width);
  assert.ok(canvas.width <= section && canvas.width > section - 40, JSON.stringify([canvas, section]));
}));

test('axe-core finds nothing in the nested map, dark and light; screenshots at 800x600 and 1600x1000', () => withPage({ width: 800, height: 600 }, async page => {
  await scan(page);
  mkdirSync(artifacts, { recursive: true });
  await page.evaluate(axeSource);
  for (const scheme of ['dark', 'light']) {
    await page.emulateMedia({ colorScheme: scheme });
    for (const [width, height] of [[800, 600], [1600, 1000]]) {
      await page.setViewportSize({ width, height });
      await page.waitForFunction(w => NEST.w > 0 && Math.abs(document.getElementById('nmap').getBoundingClientRect().width - NEST.w) < 1 &&
        NEST.w < w, width);
      await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
      await page.locator('#nmap').scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(artifacts, `nested-map-${scheme}-${width}x${height}.png`) });
    }
    const found = await page.evaluate(() => axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'] },
    }));
    const violations = found.violations.map(v => v.id + ': ' + v.nodes.map(n => n.target.join(' ')).slice(0, 5).join(', '));
    assert.deepEqual(violations, [], scheme);
  }
}));
