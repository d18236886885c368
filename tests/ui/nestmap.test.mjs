// The nested map's layout: proportional cells at every level, small entries
// gathered and never dropped, the limit that the pixel budget sets, and the
// arrow keys' neighbours.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { load } from './load.mjs';

const page = load('shared.js', 'base.js', 'paths.js', 'treemap.js', 'nestmap.js');
const call = (fn, ...args) => {
  page.context.args = args;
  return JSON.parse(page.run(`JSON.stringify(${fn}(...args))`));
};

const file = (path, size, type = 'bin') => ({ name: path.split('/').pop(), path, dir: false, size, type, modified: 0 });
const folder = (path, children, rest = null) => ({
  name: path.split('/').pop(), path, dir: true, type: '', modified: 0, children, rest,
  size: children.reduce((s, c) => s + c.size, 0) + (rest ? rest.size : 0),
});

const near = (got, want, what) => assert.ok(Math.abs(got - want) <= 0.01 * want, `${what}: ${got} vs ${want}`);
const inside = (c, box) => c.x >= box.x - 1e-6 && c.y >= box.y - 1e-6 && c.x + c.w <= box.x + box.w + 1e-6 && c.y + c.h <= box.y + box.h + 1e-6;

test('every folder\'s entries and its gathered cell share its box in proportion, within the folder\'s frame', () => {
  const tree = folder('/r', [
    folder('/r/big', [file('/r/big/a.mp4', 600000), file('/r/big/b.mp4', 250000), folder('/r/big/deep', [file('/r/big/deep/x.txt', 90000)])],
      { count: 2000, size: 60000 }),
    file('/r/c.iso', 300000, 'iso'),
    folder('/r/small', [], { count: 7, size: 100000 }),
  ], { count: 40, size: 20000 });
  for (const [w, h] of [[800, 600], [1600, 1000], [317, 211]]) {
    const cells = call('layoutMapTree', tree, w, h);
    // Each folder's entries (the gathered cell included) fill the box they are laid out in, in proportion.
    const boxes = new Map([[-1, { x: 0, y: 0, w, h, size: tree.size }]]);
    cells.forEach((c, i) => { if (c.inner) boxes.set(i, { ...c.inner, size: c.size }); });
    for (const [parent, box] of boxes) {
      const kids = cells.filter(c => c.parent === parent);
      for (const c of kids) {
        near(c.w * c.h, box.w * box.h * c.size / box.size, `${c.path} ${c.kind} at ${w}x${h}`);
        assert.ok(inside(c, box), `${c.path} inside its folder at ${w}x${h}`);
      }
    }
    // Nothing is dropped: the top level holds the folders, the file and the gathered cell.
    assert.deepEqual(cells.filter(c => c.parent === -1).map(c => [c.kind, c.path, c.size]),
      [['dir', '/r/big', 1000000], ['file', '/r/c.iso', 300000], ['dir', '/r/small', 100000], ['rest', '/r', 20000]]);
    // A gathered cell's name is read as the page reads it (made when asked for).
    page.context.args = [tree, w, h];
    const gathered = JSON.parse(page.run(`JSON.stringify(layoutMapTree(...args).filter(c => c.kind === 'rest')
      .map(c => [c.path, c.count, c.name, c.size]))`)).sort();
    assert.deepEqual(gathered, [['/r', 40, '40 个小项目', 20000], ['/r/big', 2000, '2000 个小项目', 60000], ['/r/small', 7, '7 个小项目', 100000]]);
    // A folder before everything that lies in it; depth counts the folders above.
    cells.forEach((c, i) => assert.ok(c.parent < i && (c.parent < 0 ? c.depth === 0 : c.depth === cells[c.parent].depth + 1)));
  }
});

test('a folder too small for a frame is drawn whole; an empty tree and an empty box draw nothing', () => {
  const tree = folder('/r', [folder('/r/a', [file('/r/a/f', 1)]), file('/r/big', 1e6)]);
  const cells = call('layoutMapTree', tree, 100, 100);
  assert.deepEqual(cells.map(c => [c.path, c.kind, !!c.inner]), [['/r/big', 'file', false], ['/r/a', 'dir', false]]);
  assert.deepEqual(call('layoutMapTree', folder('/e', []), 100, 100), []);
  assert.deepEqual(call('layoutMapTree', tree, 0, 100), []);
});

test('a chain of 5,000 folders is laid out without running out of stack', () => {
  let tree = file('/d/f', 10);
  for (let i = 5000; i > 0; i--) tree = folder('/d' + '/x'.repeat(i), [tree]);
  const cells = call('layoutMapTree', folder('/d', [tree]), 1600, 1000);
  // Each level's frame takes its border: the chain is drawn as deep as a cell stays visible.
  assert.ok(cells.length > 50, String(cells.length));
  cells.forEach((c, i) => assert.equal(c.depth, i));
});

test('the limit from the pixel budget: an entry of that size covers the smallest cell drawn', () => {
  for (const [total, w, h, want] of [[1200000, 800, 600, 30], [1e12, 1600, 1000, 7500000], [5, 800, 600, 1], [0, 800, 600, 0], [100, 0, 600, 0]])
    assert.equal(call('mapMinSize', total, w, h), want, JSON.stringify([total, w, h]));
});

test('the cell budget of a box: a cell per 200 square pixels, between 1 and 20,000', () => {
  for (const [w, h, want] of [[800, 600, 2400], [1600, 1000, 8000], [10000, 10000, 20000], [0, 600, 1]])
    assert.equal(call('mapCellBudget', w, h), want, JSON.stringify([w, h]));
});

test('a finer answer held by the page, gathered to a coarser limit and a cell budget, is what the program would answer', () => {
  const fine = folder('/r', [
    folder('/r/A', [file('/r/A/a1', 600), file('/r/A/a2', 300), file('/r/A/a3', 100)]),
    folder('/r/B', [file('/r/B/b1', 450), file('/r/B/b2', 50)]),
    file('/r/c', 40),
  ], { count: 3, size: 30 });
  // [path, size, gathered [count, size] or null, entries]
  const shape = n => [n.path, n.size, n.rest && [n.rest.count, n.rest.size], n.children.map(shape)];
  for (const [cells, want] of [
    // Room for everything of 100 bytes or more: the file of 40 joins the 3 gathered entries of /r.
    [100, ['/r', 1570, [4, 70], [['/r/A', 1000, null, [['/r/A/a1', 600, null, []], ['/r/A/a2', 300, null, []], ['/r/A/a3', 100, null, []]]],
      ['/r/B', 500, [1, 50], [['/r/B/b1', 450, null, []]]]]]],
    // Four cells: /r/A's three entries do not fit and it stays whole; the smaller /r/B still opens.
    [4, ['/r', 1570, [4, 70], [['/r/A', 1000, [3, 1000], []], ['/r/B', 500, [1, 50], [['/r/B/b1', 450, null, []]]]]]],
  ]) {
    page.context.shape = shape;
    assert.deepEqual(call('shape', call('gatherMapTree', fine, 100, cells)), want, 'cells ' + cells);
  }
  // The held answer itself is left as it was.
  assert.equal(fine.children[0].children.length, 3);
});

// A result tree as the scan answers it: folders only, files counted.
const dirNode = (path, size, files, children = []) => ({ path, name: path.split('/').pop(), size, files, dirs: children.length, modified: 0, children });

test('from the result\'s own folders: small folders and small own files gathered, a folder\'s own files one cell, sizes add up', () => {
  const kids = Array.from({ length: 30 }, (_, i) => dirNode('/r/t' + i, 10, 1));
  const root = dirNode('/r', 5000 + 300 + 4000 + 700, 59, [dirNode('/r/big', 5000, 10), dirNode('/r/mid', 4000 + 700, 19, [dirNode('/r/mid/in', 4000, 9)]), ...kids]);
  const tree = call('mapTreeFromResult', root, 100);
  assert.deepEqual(tree.children.map(c => [c.path, c.size, c.dir]), [['/r/big', 5000, true], ['/r/mid', 4700, true]]);
  // 30 small folders and the 0 own files of /r; /r/mid's 700 bytes in 10 files of its own are one cell.
  assert.deepEqual(tree.rest, { count: 30, size: 300 });
  assert.deepEqual(tree.children[1].children.map(c => [c.path, c.size, c.dir, !!c.own]), [['/r/mid/in', 4000, true, false], ['/r/mid', 700, false, true]]);
  assert.deepEqual(tree.children[0].rest, null);
  // With room for three cells only, the descent stops and the folders below keep their size, gathered.
  const cut = call('mapTreeFromResult', root, 100, 3);
  assert.deepEqual(cut.children[1], { name: 'mid', path: '/r/mid', dir: true, size: 4700, type: '', modified: 0, children: [], rest: { count: 11, size: 4700 } });
});

test('arrow keys go to the nearest cell that way in the same folder, else to the folder\'s neighbour', () => {
  // Top: A (left half), folder F (right half) holding B above C.
  const cells = [
    { kind: 'file', path: 'A', x: 0, y: 0, w: 50, h: 100, parent: -1 },
    { kind: 'dir', path: 'F', x: 50, y: 0, w: 50, h: 100, parent: -1 },
    { kind: 'file', path: 'B', x: 51, y: 1, w: 48, h: 49, parent: 1 },
    { kind: 'file', path: 'C', x: 51, y: 50, w: 48, h: 49, parent: 1 },
  ];
  page.context.cells = cells;
  page.run('NEST.cells = cells');
  for (const [from, dx, dy, to] of [[0, 1, 0, 1], [1, -1, 0, 0], [2, 0, 1, 3], [3, 0, -1, 2], [2, -1, 0, 0], [3, 1, 0, -1], [0, 0, 1, -1]])
    assert.equal(call('neighbour', from, dx, dy), to, JSON.stringify([from, dx, dy]));
});
