// Space by file type, and the switch between apparent size and disk usage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { load } from './load.mjs';

function page() {
  const p = load('shared.js', 'base.js', 'paths.js', 'treemap.js', 'tables.js', 'types.js');
  const call = (fn, ...args) => {
    p.context.args = args;
    return JSON.parse(p.run(`JSON.stringify(${fn}(...args))`));
  };
  return { call, run: p.run, context: p.context };
}

test('a file\'s type is what follows its last dot, ASCII letters lowered; none without a dot or with only a leading one', () => {
  const { call } = page();
  for (const [name, type] of [
    ['photo.JPG', 'jpg'], ['archive.tar.Gz', 'gz'], ['README', ''], ['.bashrc', ''], ['.config.YML', 'yml'],
    ['trailing.', ''], ['ÉTÉ.PNG', 'png'], ['x.Ä', 'Ä'], ['', ''],
  ]) assert.equal(call('fileType', name), type, name);
  assert.equal(call('typeLabel', ''), '(无扩展名)');
  assert.equal(call('typeLabel', 'pdf'), '.pdf');
});

test('the type table: the 20 largest by the size on show, with their share of the whole', () => {
  const { call } = page();
  const types = Array.from({ length: 25 }, (_, i) => ({ ext: 't' + i, size: 1000 - i, files: i + 1, disk: 4096 * (i + 1) }));
  types.push({ ext: '', size: 2000, files: 7, disk: 0 });
  const r = { tree: { size: 40000, disk: 400000 }, types };

  const apparent = call('typeRows', r, 'size');
  assert.equal(apparent.length, 20);
  assert.deepEqual(apparent[0], { ext: '', value: 2000, files: 7, share: 0.05 });
  assert.deepEqual(apparent.slice(1, 3).map(t => t.ext), ['t0', 't1']);

  // On disk the order follows the allocated bytes.
  const disk = call('typeRows', r, 'disk');
  assert.deepEqual(disk.slice(0, 3).map(t => [t.ext, t.value, t.share]),
    [['t24', 102400, 0.256], ['t23', 98304, 0.24576], ['t22', 94208, 0.23552]]);
  assert.ok(!disk.some(t => t.ext === ''), 'a type with no bytes on disk falls below the 20 largest');

  // An empty tree shares nothing out; a result of an older program has no types.
  assert.equal(call('typeRows', { tree: { size: 0 }, types: [{ ext: 'a', size: 0, files: 1 }] }, 'size')[0].share, 0);
  assert.deepEqual(call('typeRows', { tree: { size: 5 } }, 'size'), []);
});

test('disk usage is offered only for results that carry it, and the map then weighs and ranks by it', () => {
  const { call, run } = page();
  for (const [tree, offered] of [
    [{ size: 10, disk: 4096 }, true], [{ size: 0, disk: 0 }, true], [{ size: 10, disk: 0 }, false], [{ size: 10 }, false],
  ]) assert.equal(call('hasDisk', { tree }), offered, JSON.stringify(tree));

  const sparse = { path: '/r/sparse', name: 'sparse', size: 900, disk: 4096, files: 1, dirs: 0, children: [] };
  const dense = { path: '/r/dense', name: 'dense', size: 100, disk: 40960, files: 3, dirs: 0, children: [] };
  const root = { path: '/r', name: 'r', size: 1500, disk: 49152, files: 6, dirs: 2, children: [sparse, dense] };
  const cells = key => call('mapItems', root, key).map(it => [it.label, it.value, it.ownFiles || 0]);
  assert.deepEqual(cells('size'), [['sparse', 900, 0], ['dense', 100, 0], ['(文件)', 500, 2]]);
  assert.deepEqual(cells('disk'), [['dense', 40960, 0], ['sparse', 4096, 0], ['(文件)', 4096, 2]]);

  // The switch falls back to the apparent size when the result has no disk usage.
  run('SIZEMODE = "disk"');
  run('LAST = { tree: { size: 10, disk: 8192 } }');
  assert.equal(call('shownKey'), 'disk');
  run('LAST = { tree: { size: 10 } }');
  assert.equal(call('shownKey'), 'size');
});

test('0 bytes on disk is a value: the switch stays on for sparse files, and the status line then gives the disk usage', () => {
  const { call, run } = page();
  const sparse = {
    tree: { path: '/r', size: 100 * 1024 * 1024, disk: 0 }, files: 1, errors: 0,
    types: [{ ext: 'img', size: 100 * 1024 * 1024, files: 1, disk: 0 }],
  };
  assert.equal(call('hasDisk', sparse), true);
  // Without types the result is an older one, which had no disk usage.
  assert.equal(call('hasDisk', { tree: sparse.tree, types: [] }), false);

  run(`LAST = ${JSON.stringify(sparse)}`);
  run('SIZEMODE = "disk"');
  assert.equal(call('shownKey'), 'disk');
  assert.equal(call('resultStatus', sparse), '扫描完成：1 文件，0 B（占用空间） · 右键条目可定位到资源管理器');
  run('SIZEMODE = "size"');
  assert.equal(call('resultStatus', sparse), '扫描完成：1 文件，100 MB · 右键条目可定位到资源管理器');
});
