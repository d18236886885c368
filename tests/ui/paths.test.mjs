// Path rules of the page: the comparison key and de-duplication, on both
// platforms' rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { load } from './load.mjs';

function paths(os) {
  const page = load('shared.js', 'base.js', 'paths.js');
  page.run(`PLATFORM.os = ${JSON.stringify(os)}`);
  page.context.args = null;
  return {
    key: p => { page.context.args = p; return page.run('normPath(args)'); },
    dedup: list => { page.context.args = list; return Array.from(page.run('dedupPaths(args)')); },
  };
}

test('Windows keys: separators, trailing backslashes, drive roots, case', () => {
  const { key, dedup } = paths('windows');
  for (const [input, expected] of [
    ['c:/Users/', 'c:\\users'], ['C:\\Users', 'c:\\users'], ['  C:\\USERS\\\\  ', 'c:\\users'],
    ['C:\\', 'c:\\'], ['C:', 'c:'], ['C:\\\\', 'c:'], ['c:/', 'c:\\'], ['\\\\\\', ''], ['', ''], [null, ''],
    ['\\\\server\\share\\', '\\\\server\\share'],
  ]) assert.equal(key(input), expected, JSON.stringify(input));
  // The first form seen is kept, trimmed; empty keys are dropped.
  assert.deepEqual(dedup(['c:/Users/', 'C:\\Users', ' C:\\USERS\\\\ ', 'C:\\', 'C:', 'C:\\\\', '\\\\', '', '  ']),
    ['c:/Users/', 'C:\\', 'C:']);
});

test('Linux keys: "/" separates, case counts, only "/" keeps its slash', () => {
  const { key, dedup } = paths('linux');
  for (const [input, expected] of [
    ['/tmp/a', '/tmp/a'], ['/tmp/a//', '/tmp/a'], [' /tmp/a ', '/tmp/a'], ['/', '/'], ['///', '/'],
    ['/tmp/A', '/tmp/A'], ['rel/x/', 'rel/x'], ['C:\\x', 'C:\\x'],
  ]) assert.equal(key(input), expected, JSON.stringify(input));
  assert.deepEqual(dedup(['/tmp/a', '/tmp/a/', '  /tmp/a  ', '/tmp/A', '', '/', '//', 'rel/x', 'rel/x/']),
    ['/tmp/a', '/tmp/A', '/', 'rel/x']);
});
