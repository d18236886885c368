// Nested map benchmark, in headless Chromium on the real program's browser
// shell: after a scan of the tree, the time from the finished status to the
// first frame of the nested map with the program's answer drawn; a zoom into
// the largest folder (double-click on its frame); a redraw on a resize
// (the resize event to the frame that shows the new size); and, for the
// same steps, the one-level folder map measured in the same round.
//
// The marks: the first frame starts when the status line turns to the
// finished scan (set in the task that un-hides the result, before the
// page's first frame of it) and ends in the first task after the animation
// frame that follows the map's paint of the program's answer (the canvas
// names the result's top and is no longer busy, seen by an observer in the
// paint's own task). The zoom starts at the
// double-click's dispatch and ends likewise after the frame that follows
// the map of the folder. The list of the folder is drawn after the map's
// frame and is not part of either figure; the tables are made in the
// same task as the status.
//
// Beside the first frame: the time from the scan's answer reaching the
// page (before the page reads it) to the same end mark, which holds
// whatever the page does before the result is shown.
//
// Each nested figure is split into the program's answer (request to the
// reply's arrival, with its bytes), the reply's parse, and the page's own
// layout and paint marks ("nestmap layout", "nestmap paint").
//
//   node bench/map.mjs TREE [TARNWELL]
//
// Environment: TARNWELL_BENCH_RUNS (rounds, default 5), CHROMIUM, and
// TARNWELL_BENCH_PROFILE: a folder where the first round of the nested map
// leaves a CPU profile of the page for each step (first, zoom, resize; open
// them in Chromium's DevTools), with the functions that took the most time
// in each step printed as well.
// Every wait is bounded: a scan that does not end in SCAN_MS or another
// step in STEP_MS fails the round, and the run ends by itself after RUN_MS.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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
const runs = Math.max(1, Number(process.env.TARNWELL_BENCH_RUNS || 5));
const profileDir = process.env.TARNWELL_BENCH_PROFILE || '';
if (profileDir) mkdirSync(profileDir, { recursive: true });
const STEP_MS = 120000;
const SCAN_MS = 600000;
const RUN_MS = 60 * 60000;
const load1 = () => Number(readFileSync('/proc/loadavg', 'utf8').split(' ')[0]);
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const bounded = (promise, ms, what) => {
  let timer;
  const late = new Promise((_, fail) => { timer = setTimeout(() => fail(new Error(what + ': no end after ' + ms + ' ms')), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
};

async function startApp() {
  const home = mkdtempSync(join(tmpdir(), 'tarnwell-bench-map-'));
  const env = { ...process.env, HOME: home, APPDATA: join(home, 'appdata'), TARNWELL_UI: 'browser',
    TARNWELL_LANG: 'zh', TARNWELL_OPEN_BROWSER: '0', TARNWELL_SERVICE_URL: '' };
  const child = spawn(exe, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = once(child, 'exit');
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await bounded(exited, 10000, 'program exit').catch(() => child.kill('SIGKILL'));
    rmSync(home, { recursive: true, force: true });
  };
  try {
    const [line] = await bounded(once(createInterface({ input: child.stdout }), 'line'), 30000, 'program start');
    return { url: line, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

// Before the page's own scripts: notes when each bridge call is sent and
// when its reply arrives (and how long), and how long the parse of each
// large reply takes.
const WATCH = () => {
  const calls = new Map();
  window.__calls = [];
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    const text = String(data);
    if (text.startsWith('{')) {
      try {
        const head = JSON.parse(text.slice(0, text.indexOf('\n')));
        const call = { id: head.id, cmd: head.cmd, sent: performance.now() };
        calls.set(head.id, call);
        window.__calls.push(call);
      } catch (e) { /* not a call */ }
    }
    return send.call(this, data);
  };
  const setter = Object.getOwnPropertyDescriptor(WebSocket.prototype, 'onmessage').set;
  Object.defineProperty(WebSocket.prototype, 'onmessage', {
    set(handler) {
      setter.call(this, e => {
        const text = String(e.data);
        if (text.startsWith('reply ')) {
          const call = calls.get(Number(text.split(/[ \n]/)[1]));
          if (call) Object.assign(call, { arrived: performance.now(), bytes: text.length });
        }
        return handler(e);
      });
    },
  });
  const parse = JSON.parse;
  window.__parses = [];
  JSON.parse = function (text, reviver) {
    if (typeof text !== 'string' || text.length < 50000) return parse.call(this, text, reviver);
    const t0 = performance.now();
    const out = parse.call(this, text, reviver);
    window.__parses.push({ at: t0, ms: performance.now() - t0, bytes: text.length });
    return out;
  };
};

// In the page: the parts of the nested map's work since `since`.
const PARTS = since => {
  // The map's own question is the first; the finer answer the page asks
  // for in the background after it is not part of the step.
  const calls = window.__calls.filter(c => c.cmd === 'map_tree' && c.sent >= since && c.arrived);
  const last = calls[0];
  const parse = last ? window.__parses.filter(p => p.at >= last.arrived && p.bytes >= last.bytes * 0.9)[0] : null;
  const sum = name => performance.getEntriesByName(name).filter(e => e.startTime >= since).reduce((s, e) => s + e.duration, 0);
  return {
    asks: calls.length,
    answer: last ? last.arrived - last.sent : 0,
    bytes: last ? last.bytes : 0,
    parse: parse ? parse.ms : 0,
    layout: sum('nestmap layout'),
    paint: sum('nestmap paint'),
  };
};

// In the page: the same question as the map on show asked again with
// nothing else going on: the ms from the request to the answer parsed.
const ASK_AGAIN = async () => {
  const t0 = performance.now();
  await invoke('map_tree', { path: NEST.path, min_size: NEST.minSize, max_cells: mapCellBudget(NEST.w, NEST.h), key: NEST.key });
  return performance.now() - t0;
};

// In the page: scans `root` with the map view `view` and answers the ms
// from the finished status to the frame that shows the map.
const SCAN = async ([root, view, limit]) => {
  const $ = id => document.getElementById(id);
  const deadline = performance.now() + limit;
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
  const scanSent = performance.now();
  $('btn-scan').click();
  const t0 = await shown;
  if (view === 'nested') {
    // Seen as the paint's task sets it, not looked for once a frame (which
    // would count up to a frame more).
    const canvas = $('nmap');
    const ready = () => canvas.dataset.path === LAST.tree.path && canvas.getAttribute('aria-busy') === 'false';
    await new Promise((done, fail) => {
      if (ready()) { done(); return; }
      const timer = setTimeout(() => { seen.disconnect(); fail(new Error('the nested map never came')); }, Math.max(0, deadline - performance.now()));
      const seen = new MutationObserver(() => {
        if (!ready()) return;
        seen.disconnect();
        clearTimeout(timer);
        done();
      });
      seen.observe(canvas, { attributes: true, attributeFilter: ['aria-busy', 'data-path'] });
    });
  }
  await frame();
  const end = performance.now();
  const answered = window.__calls.filter(c => /^scan_paths?$/.test(c.cmd) && c.arrived).pop();
  return { first: end - t0, fromScanAnswer: answered ? end - answered.arrived : NaN, scanSent, cells: view === 'nested' ? NEST.cells.length : document.querySelectorAll('#map g.cell').length };
};

// In the page: zooms into the largest folder on show (a double-click on its
// frame's top edge) and answers the ms to the frame that shows it (with the
// program's answer in, for the nested map).
const ZOOM = async ([view, limit]) => {
  const frame = () => new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));
  const deadline = performance.now() + limit;
  const t0 = performance.now();
  if (view === 'nested') {
    const canvas = document.getElementById('nmap');
    const cell = NEST.cells.filter(c => c.kind === 'dir' && c.parent === -1).sort((a, b) => b.size - a.size)[0];
    const box = canvas.getBoundingClientRect();
    canvas.dispatchEvent(new MouseEvent('dblclick', { bubbles: true,
      clientX: box.left + cell.x + cell.w / 2, clientY: box.top + cell.y + 0.5 }));
    while (!(canvas.dataset.path === cell.path && canvas.getAttribute('aria-busy') === 'false')) {
      if (performance.now() > deadline) throw new Error('the zoom never came');
      await frame();
    }
  } else {
    document.querySelector('#map g.cell.drill').dispatchEvent(new MouseEvent('click', { bubbles: true }));
  }
  await frame();
  return { zoom: performance.now() - t0, zoomSince: t0 };
};

// In the page: arms a watch for the next resize; answers, once it has
// come, the ms from the resize event to the frame that shows the new size.
const ARM = () => {
  window.__resized = new Promise(done => window.addEventListener('resize', () => {
    const t0 = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done({ resize: performance.now() - t0, resizeSince: t0 }), 0)));
  }, { once: true }));
};

// A CPU profile of the page over what `step` does, kept in the profile
// folder as NAME.cpuprofile, with its largest self times printed. The
// profile's last `ms` milliseconds (the step's own time) are the ones
// summed.
async function profiled(page, name, step) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp.send('Profiler.start');
  let out;
  try {
    out = await step();
  } finally {
    const { profile } = await cdp.send('Profiler.stop');
    await cdp.detach().catch(() => {});
    writeFileSync(join(profileDir, name + '.cpuprofile'), JSON.stringify(profile));
    const ms = out ? out.first || out.zoom || out.resize || 0 : 0;
    console.error(`bench: profile of ${name}, the last ${Math.round(ms)} ms, self time by function:\n` + selfTimes(profile, ms));
  }
  return out;
}

function selfTimes(profile, ms) {
  const nodes = new Map(profile.nodes.map(n => [n.id, n]));
  const from = profile.endTime - ms * 1000 - 20000;
  // [samples, ms until the next sample]: on a busy machine a sample may be
  // followed by a long wait for the processor (or a call that blocks), so
  // both are shown.
  const self = new Map();
  let t = profile.startTime;
  profile.samples.forEach((id, i) => {
    t += profile.timeDeltas[i];
    const next = profile.timeDeltas[i + 1] || 0;
    if (t < from) return;
    const f = nodes.get(id).callFrame;
    const name = (f.functionName || '(anonymous)') + (f.url ? ' ' + f.url.split('/').pop() + ':' + (f.lineNumber + 1) : '');
    const at = self.get(name) || [0, 0];
    self.set(name, [at[0] + 1, at[1] + next / 1000]);
  });
  return [...self].sort((a, b) => b[1][1] - a[1][1]).slice(0, 25)
    .map(([n, [count, ms]]) => '  ' + ms.toFixed(1).padStart(7) + ' ms ' + String(count).padStart(5) + ' samples  ' + n).join('\n');
}

const median = xs => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  return s.length ? (s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : NaN;
};

async function round(browser, view, number) {
  const watch = profileDir && view === 'nested' && number === 1;
  const step = (page, name, work) => (watch ? profiled(page, name, work) : work());
  const app = await startApp();
  const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
  const errors = [];
  page.on('pageerror', e => errors.push(String(e)));
  try {
    await page.addInitScript(WATCH);
    await page.goto(app.url, { timeout: STEP_MS });
    await page.waitForFunction(() => typeof invoke === 'function' && typeof setMapView === 'function' && !document.getElementById('btn-scan').disabled, null, { timeout: STEP_MS });
    const row = { view, load: load1() };
    const scan = await step(page, 'first', () => bounded(page.evaluate(SCAN, [tree, view, SCAN_MS]), SCAN_MS + 5000, 'scan'));
    Object.assign(row, scan);
    if (view === 'nested') {
      row.firstParts = await page.evaluate(PARTS, scan.scanSent);
      row.firstParts.idle = await page.evaluate(ASK_AGAIN);
    }
    const zoom = await step(page, 'zoom', () => bounded(page.evaluate(ZOOM, [view, STEP_MS]), STEP_MS + 5000, 'zoom'));
    Object.assign(row, zoom);
    if (view === 'nested') row.zoomParts = await page.evaluate(PARTS, zoom.zoomSince);
    await page.evaluate(ARM);
    const resized = await step(page, 'resize', async () => {
      await page.setViewportSize({ width: 1000, height: 800 });
      return bounded(page.evaluate(() => window.__resized), STEP_MS, 'resize');
    });
    Object.assign(row, resized);
    if (view === 'nested') row.resizeParts = await page.evaluate(PARTS, resized.resizeSince);
    if (errors.length) throw new Error('page errors: ' + errors.join('; '));
    return row;
  } finally {
    await page.close().catch(() => {});
    await app.stop();
  }
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const runEnd = setTimeout(() => { console.error('bench: the run did not end in time'); process.exit(1); }, RUN_MS);
const rows = [];
let failed = 0;
try {
  for (let r = 1; r <= runs; r++) {
    for (const view of ['nested', 'folders']) {
      console.error(`bench: round ${r}/${runs}, ${view} map (load ${load()})`);
      try {
        const row = await round(browser, view, r);
        rows.push(row);
        console.error('bench: ' + JSON.stringify(row, (k, v) => (typeof v === 'number' ? Math.round(v * 10) / 10 : v)));
      } catch (e) {
        failed++;
        console.error(`bench: round ${r}, ${view} map failed: ${e.message}`);
      }
    }
  }
} finally {
  await browser.close();
  clearTimeout(runEnd);
}

const f = x => (Number.isFinite(x) ? x.toFixed(0) : '-');
const m = (view, key) => median(rows.filter(x => x.view === view).map(x => x[key]));
const part = (key, name) => median(rows.filter(x => x.view === 'nested' && x[key]).map(x => x[key][name]));
console.log(`tree: ${tree}, ${runs} rounds (${failed} failed), load average median ${median(rows.map(x => x.load)).toFixed(2)}, ${load()} at the end`);
console.log('medians, ms          nested map   folder map   (goal for the nested map)');
console.log(`  first frame        ${f(m('nested', 'first')).padStart(10)}   ${f(m('folders', 'first')).padStart(10)}   (150)`);
console.log(`  zoom               ${f(m('nested', 'zoom')).padStart(10)}   ${f(m('folders', 'zoom')).padStart(10)}   (100)`);
console.log(`  resize redraw      ${f(m('nested', 'resize')).padStart(10)}   ${f(m('folders', 'resize')).padStart(10)}   (50)`);
console.log(`  cells drawn        ${f(m('nested', 'cells')).padStart(10)}   ${f(m('folders', 'cells')).padStart(10)}`);
console.log(`  scan's answer to the map's frame ${f(m('nested', 'fromScanAnswer')).padStart(5)}   ${f(m('folders', 'fromScanAnswer')).padStart(10)}`);
console.log(`nested map: the answer asked again when idle, ${f(part('firstParts', 'idle'))} ms (request to parsed answer)`);
console.log('nested map, medians  asks   answer ms   KiB   parse ms   layout ms   paint ms');
for (const [key, label] of [['firstParts', 'first frame'], ['zoomParts', 'zoom'], ['resizeParts', 'resize redraw']]) {
  const p = name => part(key, name);
  console.log(`  ${label.padEnd(16)} ${f(p('asks')).padStart(5)} ${f(p('answer')).padStart(11)} ${f(p('bytes') / 1024).padStart(5)} ${f(p('parse')).padStart(10)} ${f(p('layout')).padStart(11)} ${f(p('paint')).padStart(10)}`);
}
if (failed) process.exitCode = 1;
