// Nested map benchmark, in headless Chromium on the real program's browser
// shell: after a scan of the tree, the time from the finished status to the
// first frame of the nested map with the program's answer drawn; a zoom into
// the largest folder (double-click to its frame); a redraw on a resize
// (the resize event to the frame that shows the new size); and, for the
// same steps, the one-level folder map measured in the same round.
//
//   node bench/map.mjs TREE [TARNWELL]
//
// Environment: TARNWELL_BENCH_RUNS (rounds, default 3), CHROMIUM.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { once } from 'node:events';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(ROOT, 'tests/e2e/package.json'))('playwright-core');
const [tree, exe = join(ROOT, 'build/bench/tarnwell')] = process.argv.slice(2);
if (!tree) {
  console.error('usage: node bench/map.mjs TREE [TARNWELL]');
  process.exit(2);
}
const runs = Math.max(1, Number(process.env.TARNWELL_BENCH_RUNS || 3));
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

async function startApp() {
  const home = mkdtempSync(join(tmpdir(), 'tarnwell-bench-map-'));
  const env = { ...process.env, HOME: home, APPDATA: join(home, 'appdata'), TARNWELL_UI: 'browser',
    TARNWELL_OPEN_BROWSER: '0', TARNWELL_SERVICE_URL: '' };
  const child = spawn(exe, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const [line] = await once(createInterface({ input: child.stdout }), 'line');
  const exited = once(child, 'exit');
  return { url: line, async stop() { child.kill('SIGTERM'); await exited; rmSync(home, { recursive: true, force: true }); } };
}

// In the page: scans `root` with the map view `view` and answers the ms
// from the finished status to the frame that shows the map.
const SCAN = async ([root, view]) => {
  const $ = id => document.getElementById(id);
  setMapView(view);
  $('root').value = root;
  $('dup').checked = false;
  await new Promise(r => setTimeout(r, 500));
  const frame = () => new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));
  const shown = new Promise(done => {
    const seen = new MutationObserver(() => {
      if (!$('status').textContent.startsWith('扫描完成')) return;
      seen.disconnect();
      done(performance.now());
    });
    seen.observe($('status'), { childList: true, characterData: true, subtree: true });
  });
  $('btn-scan').click();
  const t0 = await shown;
  if (view === 'nested') {
    while (!($('nmap').dataset.path === LAST.tree.path && $('nmap').getAttribute('aria-busy') === 'false')) await frame();
  }
  await frame();
  return { first: performance.now() - t0, cells: view === 'nested' ? NEST.cells.length : document.querySelectorAll('#map g.cell').length };
};

// In the page: zooms into the largest folder on show and answers the ms to
// the frame that shows it (with the program's answer in, for the nested map).
const ZOOM = async view => {
  const frame = () => new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));
  const t0 = performance.now();
  if (view === 'nested') {
    const cell = NEST.cells.filter(c => c.kind === 'dir' && c.parent === -1).sort((a, b) => b.size - a.size)[0];
    const box = document.getElementById('nmap').getBoundingClientRect();
    document.getElementById('nmap').dispatchEvent(new MouseEvent('dblclick', { bubbles: true,
      clientX: box.left + cell.x + cell.w / 2, clientY: box.top + cell.y + cell.h - 2 }));
    while (!(document.getElementById('nmap').dataset.path === cell.path && document.getElementById('nmap').getAttribute('aria-busy') === 'false')) await frame();
  } else {
    document.querySelector('#map g.cell.drill').dispatchEvent(new MouseEvent('click', { bubbles: true }));
  }
  await frame();
  return performance.now() - t0;
};

// In the page: arms a watch for the next resize; answers, once it has
// come, the ms from the resize event to the frame that shows the new size.
const ARM = () => {
  window.__resized = new Promise(done => window.addEventListener('resize', () => {
    const t0 = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0), 0)));
  }, { once: true }));
};

const median = xs => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  return s.length ? (s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : NaN;
};

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const rows = [];
try {
  for (let r = 1; r <= runs; r++) {
    for (const view of ['nested', 'folders']) {
      console.error(`bench: round ${r}/${runs}, ${view} map (load ${load()})`);
      const app = await startApp();
      const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
      const errors = [];
      page.on('pageerror', e => errors.push(String(e)));
      await page.goto(app.url);
      await page.waitForFunction(() => typeof invoke === 'function' && typeof setMapView === 'function' && !document.getElementById('btn-scan').disabled);
      const scan = await page.evaluate(SCAN, [tree, view]);
      const zoom = await page.evaluate(ZOOM, view);
      await page.evaluate(ARM);
      await page.setViewportSize({ width: 1000, height: 800 });
      const resize = await page.evaluate(() => window.__resized);
      await page.close();
      await app.stop();
      if (errors.length) throw new Error('page errors: ' + errors.join('; '));
      rows.push({ view, ...scan, zoom, resize });
    }
  }
} finally {
  await browser.close();
}

const f = x => (Number.isFinite(x) ? x.toFixed(0) : '-');
const m = (view, key) => median(rows.filter(x => x.view === view).map(x => x[key]));
console.log(`tree: ${tree}, ${runs} rounds, load average ${load()} at the end`);
console.log('medians, ms          nested map   folder map   (goal for the nested map)');
console.log(`  first frame        ${f(m('nested', 'first')).padStart(10)}   ${f(m('folders', 'first')).padStart(10)}   (150)`);
console.log(`  zoom               ${f(m('nested', 'zoom')).padStart(10)}   ${f(m('folders', 'zoom')).padStart(10)}   (100)`);
console.log(`  resize redraw      ${f(m('nested', 'resize')).padStart(10)}   ${f(m('folders', 'resize')).padStart(10)}   (50)`);
console.log(`  cells drawn        ${f(m('nested', 'cells')).padStart(10)}   ${f(m('folders', 'cells')).padStart(10)}`);
