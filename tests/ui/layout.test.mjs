// The helpers shared by the page and the report: size text and the
// squarified treemap layout; and the page's table sort.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { load } from './load.mjs';

const page = load('shared.js', 'base.js', 'treemap.js', 'tables.js');
const call = (fn, ...args) => {
  page.context.args = args;
  return JSON.parse(page.run(`JSON.stringify(${fn}(...args))`));
};

test('hsize picks the unit before rounding and rounds half up', () => {
  for (const [bytes, text] of [
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [1280, '1.3 KB'], [102400, '100 KB'],
    [1048575, '1024 KB'], [1048576, '1.0 MB'], [1024 ** 6, '1024 PB'], [99.96 * 1024, '100.0 KB'],
  ]) assert.equal(call('hsize', bytes), text, String(bytes));
});

const rect = items => items.map(it => [it.path, [it.bx, it.by, it.bw, it.bh].map(v => Math.round(v * 1e6) / 1e6)]);
const items = sizes => sizes.map((value, i) => ({ path: 'p' + i, value }));

test('squarify: strips along the shorter side, proportional areas, nothing for empty input', () => {
  assert.deepEqual(rect(call('squarify', items([1, 1, 1, 1]), 0, 0, 1000, 560)), [
    ['p0', [0, 0, 250, 560]], ['p1', [250, 0, 250, 560]], ['p2', [500, 0, 500, 280]], ['p3', [500, 280, 500, 280]]]);
  assert.deepEqual(rect(call('squarify', items([50, 30, 20]), 0, 0, 1000, 560)), [
    ['p0', [0, 0, 500, 560]], ['p1', [500, 0, 500, 336]], ['p2', [500, 336, 500, 224]]]);
  assert.deepEqual(rect(call('squarify', items([7]), 10, 20, 300, 200)), [['p0', [10, 20, 300, 200]]]);
  // Zero-sized items take no space; equal areas keep their input order.
  assert.deepEqual(call('squarify', items([0, 2, 2]), 0, 0, 100, 100).map(it => it.path), ['p1', 'p2']);
  for (const [list, w, h] of [[[], 100, 100], [[0, 0], 100, 100], [[5], 0, 100], [[5], 100, -1]])
    assert.deepEqual(call('squarify', items(list), 0, 0, w, h), [], JSON.stringify([list, w, h]));
});

test('squarify fills the whole box with 100 items and leaves its input unchanged', () => {
  const input = items(Array.from({ length: 100 }, (_, i) => 1000 + i * 37));
  const copy = JSON.parse(JSON.stringify(input));
  const out = call('squarify', input, 0, 0, 1000, 560);
  assert.equal(out.length, 100);
  const area = out.reduce((sum, it) => sum + it.bw * it.bh, 0);
  assert.ok(Math.abs(area - 560000) < 1e-6, String(area));
  for (const it of out) assert.ok(it.bx >= -1e-9 && it.by >= -1e-9 && it.bx + it.bw <= 1000 + 1e-6 && it.by + it.bh <= 560 + 1e-6);
  assert.deepEqual(input, copy);
});

test('sortBy: a stable copy, numbers by difference, texts by collation, dir -1 descending', () => {
  const list = [{ n: 'b', s: 2 }, { n: 'a', s: 1 }, { n: 'c', s: 2 }];
  assert.deepEqual(call('sortBy', list, { key: 's', dir: -1 }).map(x => x.n), ['b', 'c', 'a']);
  assert.deepEqual(call('sortBy', list, { key: 's', dir: 1 }).map(x => x.n), ['a', 'b', 'c']);
  assert.deepEqual(call('sortBy', list, { key: 'n', dir: -1 }).map(x => x.n), ['c', 'b', 'a']);
  assert.deepEqual(call('sortBy', [], { key: 'n', dir: 1 }), []);
});

const dir = (path, size, files, children = []) => ({ path, name: path.split('/').pop(), size, files, dirs: 0, children });

test('a folder\'s map: its subfolders and one item for its own files, in proportion to the folder', () => {
  const tiny = dir('/x/tiny', 3, 1);
  const x = dir('/x', 50000003, 2, [tiny]);
  assert.deepEqual(call('mapItems', x).map(it => [it.label, it.value, it.path, it.ownFiles]),
    [['tiny', 3, '/x/tiny', undefined], ['(文件)', 50000000, '/x', 1]]);
  // No own files, or own files of no size: no item; a leaf of files can be drilled, an empty one not.
  assert.deepEqual(call('mapItems', dir('/y', 3, 1, [tiny])).map(it => it.label), ['tiny']);
  assert.deepEqual(call('mapItems', dir('/z', 0, 2)), []);
  assert.deepEqual([dir('/l', 5, 1), dir('/e', 0, 0), dir('/k', 3, 1, [tiny])].map(n => call('canDrill', n)), [true, false, true]);
  const many = dir('/m', 100 + 7, 101, Array.from({ length: 100 }, (_, i) => dir('/m/' + i, 1, 1)));
  const items = call('mapItems', many);
  assert.equal(items.length, 81);
  assert.deepEqual(items.at(-1), { label: '(文件)', value: 7, path: '/m', ownFiles: 1 });
});

test('crumbs show the name, or the path of a nameless root', () => {
  assert.deepEqual([{ path: '/', name: '' }, { path: '/a', name: 'a' }, { path: 'C:\\', name: null }].map(n => call('crumbText', n)),
    ['/', 'a', 'C:\\']);
});

test('cell labels reach 4.5:1 on every colour of the page and the report, on both map backgrounds', () => {
  const palette = page.run('PALETTE');
  const ratio = (fill, bg, ink) => page.run(`(() => {
    const rgb = h => [1, 3, 5].map(i => parseInt(h.slice(i, i + 2), 16));
    const lum = c => { const l = c.map(v => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); });
      return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2]; };
    const f = rgb('${fill}'), b = rgb('${bg}');
    const a = lum(f.map((v, i) => v * 0.82 + b[i] * 0.18)), c = lum(rgb('${ink}'));
    return (Math.max(a, c) + 0.05) / (Math.min(a, c) + 0.05);
  })()`);
  for (const bg of ['#0b1220', '#f1f5f9']) {
    for (const fill of palette) {
      const ink = call('labelInk', fill, bg);
      assert.ok(ratio(fill, bg, ink) >= 4.5, `${ink} on ${fill} over ${bg}: ${ratio(fill, bg, ink)}`);
    }
  }
});

test('names sort naturally; a new key starts descending, names from A', () => {
  const files = ['IMG_11.jpg', 'img_2.jpg', 'IMG_1.jpg', 'b'].map(name => ({ name }));
  assert.deepEqual(call('sortBy', files, { key: 'name', dir: 1 }).map(f => f.name), ['b', 'IMG_1.jpg', 'img_2.jpg', 'IMG_11.jpg']);
  const size = { key: 'size', dir: -1 };
  assert.deepEqual(call('nextSort', size, 'name'), { key: 'name', dir: 1 });
  assert.deepEqual(call('nextSort', size, 'size'), { key: 'size', dir: 1 });
  assert.deepEqual(call('nextSort', { key: 'name', dir: 1 }, 'wasted'), { key: 'wasted', dir: -1 });
});

test('a group whose copies share their storage says that removing them frees nothing', () => {
  assert.equal(call('sharedNote', { count: 3, shared_copies: 0 }), '');
  assert.equal(call('sharedNote', { count: 3 }), '');  // results of older programs
  assert.equal(call('sharedNote', { count: 2, shared_copies: 1 }), '共享存储：各份共用同一份数据，删除副本不释放空间');
  assert.equal(call('sharedNote', { count: 4, shared_copies: 2 }), '共享存储：其中 2 份与其他副本共用数据，删除它们不释放空间');
});
