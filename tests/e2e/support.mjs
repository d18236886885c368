// Shared helpers of the browser tests: Debian's Chromium, headless, driven by
// playwright-core, with every page error and console error collected.
import { chromium } from 'playwright-core';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// A page whose script errors and console errors end up in `errors`.
export async function openPage(browser, url) {
  const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
  const errors = [];
  page.on('pageerror', e => errors.push(String(e)));
  page.on('console', m => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(url);
  return { page, errors };
}

export function tempDir() {
  const dir = mkdtempSync(join(tmpdir(), 'tarnwell-e2e-'));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// A directory node for a hand-made result.
export function dirNode(path, name, size, children = []) {
  return { path, name, size, files: 0, dirs: 0, modified: 0, error: null, children };
}

export function result(tree, extra = {}) {
  return {
    root: tree.path, tree, top_files: [], duplicates: [], files: 0, dirs: 1, errors: 0,
    elapsed_ms: 0, skipped_large: 0, cancelled: false, ...extra,
  };
}

// Writes the HTML report of `res` through the backend's export command.
export function makeReport(dir, res, name = 'report.html') {
  const input = join(dir, name + '.json');
  const out = join(dir, name);
  writeFileSync(input, JSON.stringify(res));
  execFileSync(process.env.TARNWELL_MAKE_REPORT, [input, 'html', out]);
  return out;
}
