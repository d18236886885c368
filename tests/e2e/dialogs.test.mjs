// The browser shell's dialogs (folder picker, save, open scan file) and the
// snapshot dialog, as assistive technology and both themes see them; the
// drives level of the Windows picker. Real page, real executable, headless
// Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { launchBrowser, openAppPage, startApp, commandAnswered } from './support.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// Every serious or critical finding of axe-core in what `selector` holds.
async function axeFindings(page, selector) {
  const found = await page.evaluate(s => axe.run(document.querySelector(s), { resultTypes: ['violations'] }), selector);
  return found.violations.filter(v => v.impact === 'serious' || v.impact === 'critical')
    .map(v => v.id + ': ' + v.nodes.map(n => n.target.join(' ') + ' ' + (n.failureSummary || '')).slice(0, 3).join(' | '));
}

const listed = page => page.$$eval('.tw-dlg-list li', lis => lis.map(li => li.dataset.name));
const pathBox = page => page.inputValue('.tw-dlg-path');

test('every dialog reads well in both themes: no serious axe-core finding, an empty folder included', async () => {
  const app = await startApp();
  const ctx = await browser.newContext({ viewport: { width: 1200, height: 900 } });
  try {
    const home = app.home.dir;
    mkdirSync(join(home, 'empty'));
    mkdirSync(join(home, 'reports'));
    writeFileSync(join(home, 'reports', 'old.csv'), 'x');
    writeFileSync(join(home, 'reports', 'scan.json'), '{}');
    const { page, errors } = await openAppPage(browser, app.url, { context: ctx });
    await page.evaluate(axeSource);

    // A result to export and to keep as a snapshot.
    await page.fill('#root', join(home, 'reports'));
    const scanned = commandAnswered(page, c => c.cmd === 'scan_path');
    await page.click('#btn-scan');
    await scanned;
    await page.waitForFunction(() => !document.getElementById('btn-scan').disabled);
    await page.click('#btn-snap');
    await page.fill('#snaplabel', '第一次');
    await page.click('#snap-save');
    await page.waitForSelector('.snaprow');
    await page.click('#snap-close');

    for (const scheme of ['dark', 'light']) {
      await page.emulateMedia({ colorScheme: scheme });
      const findings = {};

      // The folder picker, in the home folder and in a folder without subfolders.
      await page.click('#btn-pick');
      await page.waitForSelector('.tw-dlg-list li[data-name="reports"]');
      await page.click('.tw-dlg-list li[data-name="reports"]');
      findings.picker = await axeFindings(page, '.tw-dlg-back');
      await page.dblclick('.tw-dlg-list li[data-name="empty"]');
      await page.waitForSelector('.tw-dlg-empty:not([hidden])');
      assert.deepEqual(await listed(page), []);
      assert.equal(await page.textContent('.tw-dlg-empty'), '（没有子文件夹）');
      findings.emptyPicker = await axeFindings(page, '.tw-dlg-back');
      await page.keyboard.press('Escape');

      // Saving: the folder's files, then the question before replacing one.
      await page.click('#btn-csv');
      await page.waitForSelector('.tw-dlg-list li[data-name="reports"]');
      await page.dblclick('.tw-dlg-list li[data-name="reports"]');
      await page.waitForSelector('.tw-dlg-list li[data-name="old.csv"]');
      await page.click('.tw-dlg-list li[data-name="old.csv"]');
      findings.save = await axeFindings(page, '.tw-dlg-back');
      await page.click('.tw-dlg-ok');
      await page.waitForSelector('.tw-dlg-ask:not([hidden])');
      findings.replace = await axeFindings(page, '.tw-dlg-back');
      await page.click('.tw-dlg-cancel');

      // Opening a scan file, in a folder and in an empty one.
      await page.click('#btn-open');
      await page.waitForSelector('.tw-dlg-list li[data-name="reports"]');
      await page.dblclick('.tw-dlg-list li[data-name="reports"]');
      await page.waitForSelector('.tw-dlg-list li[data-name="scan.json"]');
      findings.open = await axeFindings(page, '.tw-dlg-back');
      await page.fill('.tw-dlg-path', join(home, 'empty'));
      await page.press('.tw-dlg-path', 'Enter');
      await page.waitForSelector('.tw-dlg-empty:not([hidden])');
      assert.equal(await page.textContent('.tw-dlg-empty'), '（空文件夹）');
      findings.emptyOpen = await axeFindings(page, '.tw-dlg-back');
      await page.click('.tw-dlg-cancel');

      // The snapshot dialog: each A/B radio is named by its column and snapshot.
      await page.click('#btn-snap');
      await page.waitForSelector('.snaprow');
      findings.snapshots = await axeFindings(page, '#snapdlg');
      assert.equal(await page.getByRole('radio', { name: 'A 基准：第一次', exact: true }).count(), 1);
      assert.equal(await page.getByRole('radio', { name: 'B 对比：第一次', exact: true }).count(), 1);
      await page.click('#snap-close');

      for (const [dialog, found] of Object.entries(findings)) assert.deepEqual(found, [], scheme + ' ' + dialog);
    }
    assert.deepEqual(errors, []);
  } finally {
    await ctx.close();
    assert.equal(await app.stop(), 0);
  }
});

// The page's Windows mode on this system: the backend's answers to
// platform_info and the folder listings are those of a Windows machine with
// drives C: and E: (E: without its medium), handed to the page in the
// bridge's own messages.
const GiB = 1073741824;
const WINDOWS_INFO = {
  os: 'windows', separator: '\\', volumes: ['C:\\', 'E:\\'], file_manager: '资源管理器',
  volume_space: [{ path: 'C:\\', total: 100 * GiB, used: 40 * GiB, free: 55 * GiB },
    { path: 'E:\\', total: null, used: null, free: null }],
};
const WINDOWS_FOLDERS = {
  '': { path: 'C:\\Users\\u', parent: 'C:\\Users', folders: ['Documents'] },
  'C:\\Users': { path: 'C:\\Users', parent: 'C:\\', folders: ['u'] },
  'C:\\': { path: 'C:\\', parent: null, folders: ['Users', 'Windows'] },
  'E:\\': { path: 'E:\\', parent: null, folders: [] },
};

async function windowsContext() {
  const ctx = await browser.newContext({ viewport: { width: 1200, height: 900 } });
  await ctx.routeWebSocket(/\/ws$/, ws => {
    const server = ws.connectToServer();
    server.onMessage(m => ws.send(m));
    ws.onMessage(m => {
      const text = String(m), cut = text.indexOf('\n');
      const head = cut > 0 && text[0] === '{' ? JSON.parse(text.slice(0, cut)) : {};
      const args = cut > 0 ? JSON.parse(text.slice(cut + 1)) : {};
      if (head.cmd === 'platform_info') {
        ws.send(`reply ${head.id} ok\n${JSON.stringify(WINDOWS_INFO)}`);
      } else if (head.cmd === 'shell:list_folder') {
        const f = WINDOWS_FOLDERS[args.path];
        ws.send(f ? `reply ${head.id} ok\n${JSON.stringify({ ...f, folders: f.folders.map(name => ({ name, hidden: false })), files: [] })}`
          : `reply ${head.id} err\n找不到 ${args.path}`);
      } else {
        server.send(m);
      }
    });
  });
  return ctx;
}

test('Windows: the quick links and the picker offer the drives that exist, with their space, above the drives\' roots', async () => {
  const app = await startApp();
  const ctx = await windowsContext();
  try {
    const { page, errors } = await openAppPage(browser, app.url, { context: ctx });
    await page.waitForSelector('#pathhints a.ql[data-path="C:\\\\"]');
    assert.deepEqual(await page.$$eval('#pathhints a.ql', as => as.map(a => [a.textContent, a.dataset.path || null])),
      [['C:\\（已用 40.0 GB · 可用 55.0 GB）', 'C:\\'], ['E:\\', 'E:\\'], ['用户目录', null]]);

    await page.click('#btn-pick');
    await page.waitForSelector('.tw-dlg-list li[data-name="Documents"]');
    assert.equal(await pathBox(page), 'C:\\Users\\u');
    for (const [path, names] of [['C:\\Users', ['u']], ['C:\\', ['Users', 'Windows']]]) {
      await page.click('.tw-dlg-up');
      await page.waitForFunction(p => document.querySelector('.tw-dlg-path').value === p, path);
      assert.deepEqual(await listed(page), names);
    }
    // Above C:\ the drives, each with what is known of its space.
    await page.click('.tw-dlg-up');
    await page.waitForSelector('.tw-dlg-list li.tw-drive');
    assert.equal(await pathBox(page), '');
    assert.deepEqual(await page.$$eval('.tw-dlg-list li', lis => lis.map(li => li.textContent)),
      ['C:\\已用 40.0 GB · 可用 55.0 GB', 'E:\\']);
    assert.equal(await page.isDisabled('.tw-dlg-up'), true);
    assert.equal(await page.isHidden('.tw-dlg-empty'), true);
    await page.evaluate(axeSource);
    for (const scheme of ['dark', 'light']) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.click('.tw-dlg-list li[data-name="C:\\\\"]');
      assert.deepEqual(await axeFindings(page, '.tw-dlg-back'), [], scheme);
    }

    // Into a drive and back by keyboard, then C: chosen.
    await page.dblclick('.tw-dlg-list li[data-name="E:\\\\"]');
    await page.waitForSelector('.tw-dlg-empty:not([hidden])');
    assert.equal(await pathBox(page), 'E:\\');
    await page.focus('.tw-dlg-list');
    await page.keyboard.press('Backspace');
    await page.waitForSelector('.tw-dlg-list li.tw-drive');
    await page.keyboard.press('Home');
    await page.keyboard.press(' ');
    await page.click('.tw-dlg-ok');
    await page.waitForSelector('.tw-dlg', { state: 'detached' });
    assert.equal(await page.inputValue('#root'), 'C:\\');
    assert.deepEqual(errors, []);
  } finally {
    await ctx.close();
    assert.equal(await app.stop(), 0);
  }
});
