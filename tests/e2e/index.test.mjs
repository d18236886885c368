// The index's commands through the page's bridge in the browser shell:
// each tab asks of its own latest result.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, startApp, tempDir } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const invoke = (page, cmd, args) => page.evaluate(([c, a]) =>
  window.__TARNWELL_IPC__.invoke(c, a).then(v => ({ v }), e => ({ e: String(e) })), [cmd, args]);

test('a tab lists, searches and refreshes its own scan', { timeout: 120000 }, async () => {
  const tree = tempDir();
  mkdirSync(join(tree.dir, 'files'));
  for (let i = 0; i < 50; i++) writeFileSync(join(tree.dir, 'files', `f${i}.txt`), 'x'.repeat(10 + i));
  const app = await startApp();
  try {
    const [{ page: a }, { page: b }] = [await openPage(browser, app.url), await openPage(browser, app.url)];
    const opts = { top_n: 5, dup_min_mb: 4, no_dup: true };
    const scanned = await invoke(a, 'scan_path', { root: tree.dir, opts });
    assert.equal(scanned.v.files, 50);

    const page = await invoke(a, 'list_entries', { path: join(tree.dir, 'files'), limit: 3 });
    assert.equal(page.v.count, 50);
    assert.deepEqual(page.v.entries.map(e => [e.name, e.size]), [['f49.txt', 59], ['f48.txt', 58], ['f47.txt', 57]]);
    const found = await invoke(a, 'search_entries', { pattern: 'f3.txt' });
    assert.deepEqual(found.v.matches.map(m => m.path), [join(tree.dir, 'files', 'f3.txt')]);
    // The other tab has scanned nothing.
    assert.match((await invoke(b, 'list_entries', { path: tree.dir })).e, /尚无扫描结果/);

    writeFileSync(join(tree.dir, 'files', 'f0.txt'), 'x'.repeat(1010));
    const refreshed = await invoke(a, 'refresh_folder', { path: join(tree.dir, 'files') });
    assert.equal(refreshed.v.tree.size, scanned.v.tree.size + 1000);
    assert.equal(refreshed.v.top_files[0].name, 'f0.txt');
    const root = await invoke(a, 'list_entries', { path: tree.dir });
    assert.equal(root.v.size, refreshed.v.tree.size);
  } finally {
    await app.stop();
    tree.remove();
  }
});
