// Starting on folders, exclusions in the page, and one running instance:
// the real executable's browser shell and its page in headless Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { launchBrowser, openPage, startApp, tempDir, fakePrograms, until } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

function tree(root, files) {
  for (const [path, size] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), 'x'.repeat(size));
  }
}

const finished = page => page.waitForFunction(() => /^扫描完成/.test(document.getElementById('status').textContent), null, { timeout: 30000 });

test('folders on the command line go into the path box and are scanned at once', async () => {
  const dir = tempDir();
  tree(dir.dir, { 'one/a.bin': 30, 'two 二/b.bin': 70 });
  const app = await startApp({}, { args: [join(dir.dir, 'one'), join(dir.dir, 'two 二')] });
  try {
    const { page, errors } = await openPage(browser, app.url);
    await finished(page);
    assert.equal(await page.inputValue('#root'), [join(dir.dir, 'one'), join(dir.dir, 'two 二')].join('\n'));
    assert.equal(await page.evaluate(() => LAST.tree.size), 100);
    // Taken once: a page loaded again starts nothing by itself.
    await page.reload();
    await page.waitForFunction(() => /^就绪/.test(document.getElementById('status').textContent));
    assert.deepEqual(errors, []);
  } finally {
    assert.equal(await app.stop(), 0);
    dir.remove();
  }
});

test('an excluded pattern leaves no trace in the result, its map, its tables or its CSV', async () => {
  const dir = tempDir();
  tree(dir.dir, {
    'keep/a.txt': 10, 'keep/old.tmp': 90000, 'node_modules/pkg/index.js': 80000, 'sub/node_modules/x.js': 70000,
    'sub/b.txt': 20,
  });
  const app = await startApp();
  try {
    const { page, errors } = await openPage(browser, app.url);
    await page.waitForFunction(() => /^就绪/.test(document.getElementById('status').textContent));
    await page.fill('#root', dir.dir);
    await page.fill('#exclude', 'node_modules , *.tmp');
    await page.click('#btn-scan');
    await finished(page);
    const status = await page.textContent('#status');
    assert.match(status, /（已排除 3 项）/);
    const result = await page.evaluate(() => JSON.stringify(LAST));
    for (const trace of ['node_modules', '.tmp', 'index.js'])
      assert.ok(!result.includes(trace), `the result holds ${trace}`);
    assert.equal(await page.evaluate(() => [LAST.files, LAST.tree.size, LAST.excluded]).then(String), '2,30,3');
    const shown = await page.evaluate(() => document.getElementById('results').innerText + document.getElementById('map').outerHTML);
    for (const trace of ['node_modules', '.tmp', 'index.js']) assert.ok(!shown.includes(trace), `the page shows ${trace}`);
    const csvFile = join(dir.dir, 'out.csv');
    await page.evaluate(target => invoke('export_report', { result: LAST, fmt: 'csv', target }), csvFile);
    const csv = readFileSync(csvFile, 'utf8');
    assert.ok(csv.includes('b.txt') || csv.includes('sub'), 'the CSV lists what was scanned');
    for (const trace of ['node_modules', '.tmp', 'index.js']) assert.ok(!csv.includes(trace), `the CSV holds ${trace}`);
    // The patterns are kept with the path history for the next start.
    const state = JSON.parse(readFileSync(join(app.home.dir, 'appdata/Tarnwell/page_state.json'), 'utf8'));
    assert.deepEqual(state.exclude, ['node_modules', '*.tmp']);
    await page.reload();
    await page.waitForFunction(() => document.getElementById('exclude').value === 'node_modules, *.tmp');
    assert.deepEqual(errors, []);
  } finally {
    assert.equal(await app.stop(), 0);
    dir.remove();
  }
});

// Runs a later start with the running one's environment; its exit code and
// standard output.
async function laterStart(app, args, extraEnv = {}) {
  const child = spawn(process.env.TARNWELL_EXE, args, { env: { ...app.env, ...extraEnv }, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '', err = '';
  child.stdout.on('data', d => { out += d; });
  child.stderr.on('data', d => { err += d; });
  const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
  const [code] = await once(child, 'exit');
  clearTimeout(timer);
  return { code, out, err };
}

test('a later start hands its folders to the running one, whose page opens again and scans them', async () => {
  const dir = tempDir();
  tree(dir.dir, { 'first/a.bin': 5, 'second/b.bin': 7 });
  const app = await startApp({}, { args: [join(dir.dir, 'first')] });
  let bin;
  try {
    const { page: first } = await openPage(browser, app.url);
    await finished(first);

    // Without a browser to open, the later start prints the running one's
    // address, and its page takes the handed-over folders.
    const later = await laterStart(app, [join(dir.dir, 'second')]);
    assert.equal(later.code, 0, later.err);
    assert.equal(later.out.trim(), app.url);
    const { page: second, errors } = await openPage(browser, later.out.trim());
    await finished(second);
    assert.equal(await second.inputValue('#root'), join(dir.dir, 'second'));
    assert.equal(await second.evaluate(() => LAST.tree.size), 7);

    // With a browser, the later start opens it on a private file that
    // leads to the running one's page.
    const record = join(dir.dir, 'opened');
    bin = fakePrograms({ 'xdg-open': `cp "$1" "${record}.page"; stat -c %a "$1" > "${record}.mode"; printf '%s' "$1" > "${record}"` });
    const opened = await laterStart(app, [], { TARNWELL_OPEN_BROWSER: '1', PATH: `${bin.dir}:${process.env.PATH}` });
    assert.equal(opened.code, 0, opened.err);
    await until(() => existsSync(record));
    assert.equal(readFileSync(record + '.mode', 'utf8').trim(), '600');
    const href = /href="([^"]+)"/.exec(readFileSync(record + '.page', 'utf8'))[1];
    assert.equal(new URL(href).origin, app.origin);
    assert.deepEqual(errors, []);
  } finally {
    assert.equal(await app.stop(), 0);
    bin?.remove();
  }
  // Once it has ended, the next start runs on its own, whatever it left.
  try {
    const again = await startApp({ HOME: app.env.HOME, APPDATA: app.env.APPDATA });
    assert.notEqual(again.origin, app.origin);
    assert.equal(await again.stop(), 0);
  } finally {
    dir.remove();
  }
});
