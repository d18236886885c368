// The page in headless Chromium through the browser shell of the real
// executable: policy, bridge, and the shell's dialogs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openPage, startApp, startAppWithOpener, tempDir } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

test('the page loads under its policy; invoke reaches the backend; inline handlers do not run', async () => {
  const dir = tempDir();
  const probe = join(dir.dir, 'probe.txt');
  const app = await startApp({ TARNWELL_PROBE_FILE: probe });
  try {
    const { page, errors } = await openPage(browser, app.url);
    assert.equal(await page.title(), 'Tarnwell - 磁盘空间体检');
    assert.equal(await page.evaluate(() => window.__TARNWELL_IPC__.invoke('probe', { tag: 'from-page' })), null);
    assert.equal(readFileSync(probe, 'utf8'), 'from-page');
    const failure = await page.evaluate(() => window.__TARNWELL_IPC__.invoke('scan_path', { root: '/nope/x', opts: { top_n: 1, dup_min_mb: 1, no_dup: true } }).catch(e => 'rejected: ' + e));
    assert.equal(failure, 'rejected: 路径不存在: /nope/x');
    assert.deepEqual(errors, []);

    const ran = await page.evaluate(async () => {
      window.hit = false;
      const b = document.createElement('button');
      b.setAttribute('onclick', 'window.hit = true');
      document.body.append(b);
      b.click();
      await new Promise(r => setTimeout(r, 100));
      return window.hit;
    });
    assert.equal(ran, false);
    assert.ok(errors.some(e => /Content Security Policy/.test(e)), 'the blocked handler is reported as a violation');
  } finally {
    assert.equal(await app.stop(), 0);
    dir.remove();
  }
});

test('the folder dialog returns two folders picked with keyboard and mouse', async () => {
  const app = await startApp();
  try {
    for (const name of ['gamma', 'alpha', 'Beta', '.hidden']) mkdirSync(join(app.home.dir, name, 'inner'), { recursive: true });
    const { page, errors } = await openPage(browser, app.url);
    const picked = page.evaluate(() => window.__TARNWELL_IPC__.invoke('plugin:dialog|open',
      { options: { directory: true, multiple: true, title: '选择要扫描的文件夹' } }));
    await page.waitForSelector('.tw-dlg-list li[role=option]');
    assert.equal(await page.textContent('.tw-dlg-title'), '选择要扫描的文件夹');
    const names = () => page.$$eval('.tw-dlg-list li', lis => lis.map(li => li.textContent));
    assert.deepEqual(await names(), ['alpha', 'appdata', 'Beta', 'gamma'].filter(n => existsSync(join(app.home.dir, n))));
    // Hidden folders come last when shown.
    await page.check('.tw-dlg-hidden');
    assert.equal((await names()).at(-1), '.hidden');
    await page.uncheck('.tw-dlg-hidden');

    // Keyboard: into gamma and back out, then pick alpha with Space.
    await page.focus('.tw-dlg-list');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('.tw-dlg-path').value.endsWith('/gamma'));
    await page.keyboard.press('Backspace');
    await page.waitForFunction(() => !document.querySelector('.tw-dlg-path').value.endsWith('/gamma'));
    await page.keyboard.press('Home');
    await page.keyboard.press(' ');
    // Mouse: Beta.
    await page.click('.tw-dlg-list li[data-name="Beta"]');
    await page.click('.tw-dlg-ok');
    assert.deepEqual(await picked, [join(app.home.dir, 'alpha'), join(app.home.dir, 'Beta')]);
    assert.equal(await page.$('.tw-dlg'), null);

    const cancelled = page.evaluate(() => window.__TARNWELL_IPC__.invoke('plugin:dialog|open', { options: { directory: true, multiple: true } }));
    await page.waitForSelector('.tw-dlg-list li[role=option]');
    await page.keyboard.press('Escape');
    assert.equal(await cancelled, null);
    assert.deepEqual(errors, []);
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

test('the save dialog returns the folder joined with the typed name', async () => {
  const app = await startApp();
  try {
    mkdirSync(join(app.home.dir, 'reports'));
    const { page, errors } = await openPage(browser, app.url);
    const saved = page.evaluate(() => window.__TARNWELL_IPC__.invoke('plugin:dialog|save', {
      options: { title: '导出 HTML 报告', defaultPath: 'tarnwell-report.html', filters: [{ name: 'HTML', extensions: ['html'] }] },
    }));
    await page.waitForSelector('.tw-dlg-list li[data-name="reports"]');
    assert.equal(await page.inputValue('.tw-dlg-filename'), 'tarnwell-report.html');
    await page.dblclick('.tw-dlg-list li[data-name="reports"]');
    await page.waitForFunction(() => document.querySelector('.tw-dlg-path').value.endsWith('/reports'));
    await page.fill('.tw-dlg-filename', 'mine.html');
    await page.press('.tw-dlg-filename', 'Enter');
    assert.equal(await saved, join(app.home.dir, 'reports', 'mine.html'));
    assert.deepEqual(errors, []);
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

test('an address opened by the program works once through its launch token', async () => {
  const { app, opened } = await startAppWithOpener();
  try {
    const { page, errors } = await openPage(browser, opened);
    assert.equal(typeof await page.evaluate(() => window.__TARNWELL_IPC__.invoke('home_dir')), 'string');
    assert.equal(new URL(page.url()).hash, '#token=' + app.secret);
    assert.deepEqual(errors, []);
  } finally {
    assert.equal(await app.stop(), 0);
  }
});
