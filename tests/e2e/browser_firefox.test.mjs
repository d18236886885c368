// The browser shell in Firefox ESR, driven over WebDriver BiDi: the page
// loads from the run's own origin, connects over its socket and scans.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { firefox } from 'playwright-core';
import { startApp, tempDir } from './support.mjs';

const FIREFOX = process.env.FIREFOX || '/usr/bin/firefox-esr';

test('Firefox ESR connects from the run\'s own origin and scans', { skip: !existsSync(FIREFOX) && `no ${FIREFOX}` }, async () => {
  const dir = tempDir();
  mkdirSync(join(dir.dir, 'a'));
  writeFileSync(join(dir.dir, 'a', 'f.bin'), 'x'.repeat(1234));
  const app = await startApp({}, { args: [dir.dir] });
  const browser = await firefox.launch({ channel: 'moz-firefox-esr', executablePath: FIREFOX, headless: true });
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', e => errors.push(String(e)));
    await page.goto(app.url);
    assert.match(await page.evaluate(() => location.host), /^tw[0-9a-f]{32}\.localhost:\d+$/);
    // Folders named at the start are scanned at once, through the socket.
    await page.waitForFunction(() => /^扫描完成/.test(document.getElementById('status').textContent), null, { timeout: 60000 });
    assert.equal(await page.evaluate(() => LAST.tree.size), 1234);
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    assert.equal(await app.stop(), 0);
    dir.remove();
  }
});
