// Many tabs of the page in one Chromium on one browser shell: each has a
// connection of its own, so no command waits behind another's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeSync, openSync, ftruncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startApp, tempDir } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const TABS = 16;

test(`${TABS} tabs each scan, stop their own scan and export at the same time`, { timeout: 240000 }, async () => {
  // Sparse files of one size, each below the size the duplicate search
  // leaves out: it would read 47 GiB of zeros per scan, far more than any
  // tab gets through before its Stop, so that every scan is still running
  // when it is stopped, however fast the machine. One thread per scan keeps
  // the load of sixteen scans moderate.
  const tree = tempDir();
  for (let i = 0; i < 100; i++) {
    const fd = openSync(join(tree.dir, `big${i}.bin`), 'w');
    ftruncateSync(fd, 480 * 1024 * 1024);
    closeSync(fd);
  }
  writeFileSync(join(tree.dir, 'small.txt'), 'x');
  const app = await startApp({ TARNWELL_THREADS: '1' });
  const pages = [];
  try {
    // The tabs of one browser profile, opened at once as a restored
    // session opens them: on a busy machine, one after the other takes
    // minutes of the test's time, and each may take long to load.
    const context = await browser.newContext({ viewport: { width: 1200, height: 900 } });
    pages.push(...await Promise.all(Array.from({ length: TABS }, async () => {
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', e => errors.push(String(e)));
      page.on('console', m => { if (m.type() === 'error') errors.push(m.text()); });
      await page.goto(app.url, { timeout: 120000 });
      return { page, errors };
    })));
    await Promise.all(pages.map(({ page }) => page.waitForFunction(
      () => document.getElementById('status').textContent.startsWith('就绪 · 引擎已连接'), null, { timeout: 60000 })));

    // The buttons are pressed in every tab at once (while scans run, the
    // machine is busy: one tab after the other would take long).
    const press = (group, id) => Promise.all(group.map(({ page }) => page.evaluate(b => document.getElementById(b).click(), id)));
    await Promise.all(pages.map(({ page }) => page.fill('#root', tree.dir)));
    await press(pages, 'btn-scan');
    // The click starts the scan at once: Stop is offered in every tab.
    const offered = await Promise.all(pages.map(({ page }) => page.evaluate(() => !document.getElementById('btn-stop').disabled)));
    const statuses = await Promise.all(pages.map(({ page }) => page.evaluate(() => document.getElementById('status').textContent)));
    assert.deepEqual(offered, pages.map(() => true), JSON.stringify(statuses));
    // A tab that does not finish names what its status line says.
    const finished = page => page.waitForFunction(() => typeof LAST === 'object' && LAST !== null, null, { timeout: 60000, polling: 100 })
      .catch(async e => { throw new Error(`${e.message}; status: ${await page.evaluate(() => document.getElementById('status').textContent)}`); });
    const stopped = async (page, i) => {
      const last = await page.evaluate(() => ({ cancelled: LAST.cancelled, root: LAST.root }));
      assert.deepEqual(last, { cancelled: true, root: tree.dir }, `tab ${i}`);
    };
    // A tab's Stop ends its own scan: the first half stops while the other
    // half goes on scanning.
    const half = pages.slice(0, TABS / 2), rest = pages.slice(TABS / 2);
    await press(half, 'btn-stop');
    await Promise.all(half.map(({ page }) => finished(page)));
    await Promise.all(half.map(({ page }, i) => stopped(page, i)));
    for (const { page } of rest) assert.equal(await page.evaluate(() => LAST), null, 'still scanning');
    await press(rest, 'btn-stop');
    await Promise.all(rest.map(({ page }) => finished(page)));
    await Promise.all(rest.map(({ page }, i) => stopped(page, TABS / 2 + i)));

    const written = await Promise.all(pages.map(({ page }, i) => page.evaluate(target =>
      window.__TARNWELL_IPC__.invoke('export_report', { result: LAST, fmt: 'csv', target }), join(app.home.dir, `tab${i}.csv`))));
    assert.deepEqual(written, pages.map((_, i) => join(app.home.dir, `tab${i}.csv`)));
    for (const { errors } of pages) assert.deepEqual(errors, []);
  } finally {
    await Promise.all(pages.map(({ page }) => page.close()));
    assert.equal(await app.stop(), 0);
    tree.remove();
  }
});
