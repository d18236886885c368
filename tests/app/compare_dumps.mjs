// Compares the dump of a folder made by the Windows build (under Wine) with
// the Linux build's dump of the same folder: the same result in every
// total, order and group once the Windows paths are written the Linux way.
// Among equals (files of one size, the paths of a group) the order is the
// listing's, which Wine and Linux give differently: those are compared as
// sets, everything else in order.
// Usage: node compare_dumps.mjs LINUX.json WINDOWS.json LINUX_ROOT WINDOWS_ROOT
import { readFileSync } from 'node:fs';
import assert from 'node:assert/strict';

const [linuxFile, windowsFile, linuxRoot, windowsRoot] = process.argv.slice(2);
const linux = JSON.parse(readFileSync(linuxFile, 'utf8'));
const windows = JSON.parse(readFileSync(windowsFile, 'utf8'));

// Every path of the Windows result starts with its root and goes on with
// "\" separators only.
const paths = [];
const collect = (node) => {
  paths.push(node.path);
  node.children.forEach(collect);
};
collect(windows.tree);
windows.top_files.forEach((f) => paths.push(f.path));
windows.duplicates.forEach((g) => paths.push(...g.paths));
for (const p of paths) {
  assert.ok(p.startsWith(windowsRoot), `outside the root: ${p}`);
  assert.ok(!p.slice(windowsRoot.length).includes('/'), `a "/" in ${p}`);
}

const asLinux = (p) => linuxRoot + p.slice(windowsRoot.length).replaceAll('\\', '/');
const normalise = (result, toLinux) => {
  const fix = (p) => (toLinux ? asLinux(p) : p);
  const node = (n) => ({ ...n, path: fix(n.path), children: n.children.map(node) });
  return {
    ...result,
    root: fix(result.root),
    tree: node(result.tree),
    top_files: result.top_files
      .map((f) => ({ ...f, path: fix(f.path) }))
      .sort((a, b) => b.size - a.size || (a.path < b.path ? -1 : 1)),
    duplicates: result.duplicates.map((g) => ({ ...g, paths: g.paths.map(fix).sort() })),
    elapsed_ms: 0,
  };
};
assert.deepEqual(normalise(windows, true), normalise(linux, false));
console.log(`dumps agree: ${linux.files} files, ${linux.dirs} folders, ${linux.duplicates.length} duplicate groups`);
