// What the page makes of scan progress, and of the roots of a scan.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { load } from './load.mjs';

function page(os = 'linux') {
  const p = load('shared.js', 'base.js', 'paths.js', 'scan.js');
  p.run(`PLATFORM.os = ${JSON.stringify(os)}`);
  return (fn, ...args) => {
    p.context.args = args;
    return JSON.parse(p.run(`JSON.stringify(${fn}(...args))`));
  };
}

test('progress: indeterminate while walking or with no phase, a fraction while hashing that never goes back', () => {
  const call = page();
  let shown = 0;
  const seen = [];
  for (const ev of [
    { files: 5, dirs: 1 },
    { files: 900, dirs: 30, phase: 'walking', folder: '/data/photos', bytes_hashed: 0, bytes_to_hash: 0 },
    { files: 1204, dirs: 40, phase: 'walking', folder: '', bytes_hashed: 0, bytes_to_hash: 0 },
    { files: 1204, dirs: 40, phase: 'hashing', folder: '', bytes_hashed: 512 * 1048576, bytes_to_hash: 2048 * 1048576 },
    { files: 1204, dirs: 40, phase: 'hashing', folder: '', bytes_hashed: 256 * 1048576, bytes_to_hash: 2048 * 1048576 },
    { files: 1204, dirs: 40, phase: 'hashing', folder: '', bytes_hashed: 3000 * 1048576, bytes_to_hash: 2048 * 1048576 },
    { files: 1204, dirs: 40, phase: 'done', folder: '', bytes_hashed: 0, bytes_to_hash: 0 },
  ]) {
    const view = call('progressView', ev, shown);
    if (view.percent != null) shown = view.percent;
    seen.push([view.percent, view.text, view.detail]);
  }
  const n = (1204).toLocaleString();
  assert.deepEqual(seen, [
    [null, '扫描中… 已读 5 个文件 · 点「停止」可中止', ''],
    [null, `扫描中… 已读 ${(900).toLocaleString()} 个文件 · 点「停止」可中止`, '正在读取：/data/photos'],
    [null, `扫描中… 已读 ${n} 个文件 · 点「停止」可中止`, ''],
    [25, `正在比对重复文件… 已校验 512 MB / 2.0 GB（25%） · 已读 ${n} 个文件 · 点「停止」可中止`, ''],
    [25, `正在比对重复文件… 已校验 256 MB / 2.0 GB（25%） · 已读 ${n} 个文件 · 点「停止」可中止`, ''],
    [100, `正在比对重复文件… 已校验 2.0 GB / 2.0 GB（100%） · 已读 ${n} 个文件 · 点「停止」可中止`, ''],
    [100, `正在整理结果… 已读 ${n} 个文件`, ''],
  ]);
  // Hashing with nothing to hash is no fraction.
  assert.equal(call('progressView', { files: 1, phase: 'hashing', bytes_hashed: 0, bytes_to_hash: 0 }, 0).percent, null);
});

test('overlapping roots by each platform\'s path rules', () => {
  const linux = page('linux'), windows = page('windows');
  for (const [call, roots, expected] of [
    [linux, ['/data', '/data/photos/', '/other'], [['/data/photos/', '/data']]],
    [linux, ['/data/photos', '/data'], [['/data/photos', '/data']]],
    [linux, ['/data', '/data2', '/Data/x'], []],
    [linux, ['/', '/home/u'], [['/home/u', '/']]],
    [linux, ['/x', '/x//'], [['/x//', '/x']]],
    [windows, ['C:\\Data', 'c:/data/Sub', 'D:\\'], [['c:/data/Sub', 'C:\\Data']]],
    [windows, ['C:\\', 'c:\\users'], [['c:\\users', 'C:\\']]],
    [windows, ['C:\\Data', 'C:\\Data2'], []],
  ]) assert.deepEqual(call('findOverlaps', roots).map(o => [o.inner, o.outer]), expected, roots.join(' | '));
});

test('a tree in rows becomes the nodes of the record again, at any depth', () => {
  const call = page();
  const row = (name, size, children = [], extra = []) => [name, size, 1, children.length, 5, size, null, children, ...extra];
  const failed = ['locked', 0, 0, 0, 0, 0, '无法读取', []];
  const packed = { sep: '/', rows: row('/', 9, [row('a', 7, [row('b', 3), failed], ['/a']), row('c', 2, [], ['/elsewhere/c'])], ['/']) };
  const node = (path, name, size, children = [], error = null) =>
    ({ path, name, size, files: 1, dirs: children.length, modified: 5, error, children, disk: size });
  const unpacked = tree => call('(r => { const u = unpackResult(r); return [u.tree, !!u.partial]; })', { tree });
  assert.deepEqual(unpacked(packed), [node('/', '/', 9, [
    node('/a', 'a', 7, [node('/a/b', 'b', 3), { ...node('/a/locked', 'locked', 0, [], '无法读取'), files: 0, modified: 0 }]),
    node('/elsewhere/c', 'c', 2),
  ]), false]);
  // A tree in nodes (a result from elsewhere) is left as it is.
  assert.deepEqual(unpacked(node('/x', 'x', 1)), [node('/x', 'x', 1), false]);
  // A folder sent without its subfolders keeps null for them, and the result says it came in part.
  const cut = { sep: '/', rows: row('/', 9, [['a', 7, 1, 2, 5, 7, null, null, '/a']], ['/']) };
  assert.deepEqual(unpacked(cut), [node('/', '/', 9, [{ ...node('/a', 'a', 7), dirs: 2, children: null }]), true]);

  // 50,000 levels: deeper than the stack would allow a recursion.
  let deep = ['n', 0, 0, 0, 0, 0, null, []];
  for (let i = 1; i < 50000; i++) deep = ['n', 0, 0, 0, 0, 0, null, [deep]];
  const depth = call('(p => { let n = unpackResult({ tree: p }).tree, d = 0; while (n.children.length) { n = n.children[0]; d++; } return [d, n.path]; })',
    { sep: '/', rows: [...deep, 'n'] });
  assert.equal(depth[0], 49999);
  assert.equal(depth[1], 'n' + '/n'.repeat(49999));
});
