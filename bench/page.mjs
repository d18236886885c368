// Page benchmark: from the click on "scan" to the finished status in
// headless Chromium (the browser shell of the real program), against the
// dump mode on the same tree, rounds interleaved. Also the longest task of
// the page after the click (PerformanceObserver 'longtask'), where the time
// between the walk's end and the finished status goes, and how long a
// drill-down into the map takes, and the page's JS heap once the result is
// shown (and how much of it is the result the page keeps).
//
//   node bench/page.mjs TREE [TARNWELL]
//
// Environment: TARNWELL_BENCH_RUNS (rounds, default 3), CHROMIUM (default
// /usr/bin/chromium). Started by bench/page, which builds and finds the tree.
import { spawn, spawnSync } from 'node:child_process';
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
  console.error('usage: node bench/page.mjs TREE [TARNWELL]');
  process.exit(2);
}
const runs = Math.max(1, Number(process.env.TARNWELL_BENCH_RUNS || 3));
const say = m => console.error('bench: ' + m);

// One dump of the tree: wall and CPU seconds.
function dump() {
  const t0 = process.hrtime.bigint();
  const r = spawnSync('/usr/bin/time', ['-f', '%U %S', exe, '--dump', '--no-dup', tree, '--dump-file', '/dev/null'],
    { encoding: 'utf8' });
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  if (r.status !== 0) throw new Error('dump failed: ' + r.stderr);
  const [u, s] = r.stderr.trim().split('\n').pop().split(' ').map(Number);
  return { wall, cpu: u + s };
}

// The program in the browser shell, with a home of its own.
async function startApp() {
  const home = mkdtempSync(join(tmpdir(), 'tarnwell-bench-page-'));
  const env = { ...process.env, HOME: home, APPDATA: join(home, 'appdata'), TARNWELL_UI: 'browser',
    TARNWELL_LANG: 'zh', TARNWELL_OPEN_BROWSER: '0', TARNWELL_SERVICE_URL: '' };
  const child = spawn(exe, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', d => { stderr += d; });
  const [line] = await Promise.race([
    once(createInterface({ input: child.stdout }), 'line'),
    once(child, 'exit').then(([code]) => { throw new Error(`exited with ${code}: ${stderr}`); }),
  ]);
  const exited = once(child, 'exit');
  return {
    url: line,
    // Stops the program; answers the CPU seconds it used (user and system,
    // all threads, in clock ticks of 1/100 s).
    async stop() {
      let cpu = NaN;
      try {
        const fields = readFileSync(`/proc/${child.pid}/stat`, 'utf8').split(') ')[1].split(' ');
        cpu = (Number(fields[11]) + Number(fields[12])) / 100;
      } catch (e) { /* gone already */ }
      child.kill('SIGTERM');
      await exited;
      rmSync(home, { recursive: true, force: true });
      return cpu;
    },
  };
}

// Observes long tasks from the start; the page's own code is untouched.
const OBSERVE = () => {
  window.__benchLong = [];
  // When each message of the shell's socket reaches the page (received
  // whole and decoded), before the page's own handler sees it.
  window.__benchMessages = [];
  const Native = window.WebSocket;
  window.WebSocket = function (...args) {
    const socket = new Native(...args);
    socket.addEventListener('message', e => {
      window.__benchMessages.push({ at: performance.now(), length: typeof e.data === 'string' ? e.data.length : 0 });
    });
    return socket;
  };
  window.WebSocket.prototype = Native.prototype;
  Object.assign(window.WebSocket, { CONNECTING: 0, OPEN: 1, CLOSING: 2, CLOSED: 3 });
  new PerformanceObserver(list => {
    for (const e of list.getEntries()) window.__benchLong.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
};

// In the page: clicks "scan", waits for the finished status and the frame
// that shows it; answers the times (ms since the click) of each step.
const SCAN = async root => {
  const $ = id => document.getElementById(id);
  $('root').value = root;
  $('dup').checked = false;
  $('topn').value = '20';
  // A user types a path before the click: the page has settled by then
  // (its start-up work, about half a second of CPU, does not count).
  await new Promise(r => setTimeout(r, 1000));
  window.__benchLong.length = 0;
  const status = $('status');
  const finished = new Promise(resolveFinished => {
    const seen = new MutationObserver(() => {
      if (!status.textContent.startsWith('扫描完成')) return;
      seen.disconnect();
      resolveFinished(performance.now());
    });
    seen.observe(status, { childList: true, characterData: true, subtree: true });
  });
  const t0 = performance.now();
  window.__benchMessages.length = 0;
  $('btn-scan').click();
  const shown = await finished;
  const painted = await new Promise(r => requestAnimationFrame(() => setTimeout(() => r(performance.now()), 0)));
  // Let tasks queued by the result run before the long tasks are read.
  await new Promise(r => setTimeout(r, 500));
  // The scan's answer is the longest message after the click.
  const answer = window.__benchMessages.filter(m => m.at > t0).reduce((a, m) => (!a || m.length > a.length ? m : a), null);
  const after = window.__benchLong.filter(t => t.start + t.duration > t0);
  return {
    walk: LAST ? LAST.elapsed_ms : NaN,
    received: answer ? answer.at - t0 : NaN,
    answerBytes: answer ? answer.length : NaN,
    shown: shown - t0,
    painted: painted - t0,
    longest: after.reduce((m, t) => Math.max(m, t.duration), 0),
    longTasks: after.length,
    cells: document.querySelectorAll('#map g.cell').length,
  };
};

// In the page: drills into the largest folder of the map three times and
// goes back up; answers the slowest step in ms, up to the frame that shows
// the folder (a folder whose subfolders the page must ask for first is
// drawn when they come).
const DRILL = async () => {
  const frame = () => new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));
  let slowest = 0;
  const step = async (act, path) => {
    const t0 = performance.now();
    act();
    while (MAPPATH !== path && performance.now() - t0 < 10000) await new Promise(r => setTimeout(r, 1));
    await frame();
    slowest = Math.max(slowest, performance.now() - t0);
  };
  for (let i = 0; i < 3; i++) {
    const cell = document.querySelector('#map g.cell.drill');
    if (!cell) break;
    await step(() => cell.dispatchEvent(new MouseEvent('click', { bubbles: true })), cell.getAttribute('data-path'));
  }
  const up = PARENT.get(MAPPATH);
  await step(() => document.getElementById('map-up').click(), up);
  return slowest;
};

// The page's JS heap once the result is shown, after a full garbage
// collection: what the page keeps, not what it passed through.
async function heapUsed(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize;
  } finally {
    await cdp.detach();
  }
}

const median = xs => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  if (!s.length) return NaN;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const rows = [];
try {
  for (let r = 1; r <= runs; r++) {
    say(`round ${r}/${runs} (load ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')})`);
    const d = dump();
    const app = await startApp();
    const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
    const errors = [];
    page.on('pageerror', e => errors.push(String(e)));
    await page.addInitScript(OBSERVE);
    await page.goto(app.url);
    await page.waitForFunction(() => typeof invoke === 'function' && !document.getElementById('btn-scan').disabled);
    // The drill-down steps time the one-level folder map (bench/map times the nested one).
    await page.evaluate(() => setMapView('folders'));
    const p = await page.evaluate(SCAN, tree);
    const heap = await heapUsed(page);
    const drill = await page.evaluate(DRILL);
    // What of it is the result the page keeps (LAST and the map's index of it).
    await page.evaluate(() => { LAST = null; BYPATH = new Map(); PARENT = new Map(); });
    const heapBare = await heapUsed(page);
    await page.close();
    const appCpu = await app.stop();
    if (errors.length) throw new Error('page errors: ' + errors.join('; '));
    rows.push({ dump: d.wall, dumpCpu: d.cpu, appCpu, drill, heap, heapBare, ...p, ratio: p.painted / 1000 / d.wall });
  }
} finally {
  await browser.close();
}

const f = (x, digits = 3) => (Number.isFinite(x) ? x.toFixed(digits) : '-');
const m = key => median(rows.map(r => r[key]));
console.log(`tree: ${tree}, ${runs} rounds, load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')} at the end`);
console.log('medians:');
console.log(`  dump                       ${f(m('dump'))} s (cpu ${f(m('dumpCpu'))} s)`);
console.log(`  click to finished status   ${f(m('painted') / 1000)} s (program cpu ${f(m('appCpu'))} s)`);
console.log(`  page / dump                ${f(m('ratio'), 2)}`);
console.log(`  walk (elapsed_ms)          ${f(m('walk') / 1000)} s`);
console.log(`  walk end to answer in page ${f((m('received') - m('walk')) / 1000)} s (${f(m('answerBytes') / 1e6, 1)} M characters)`);
console.log(`  answer to status           ${f((m('shown') - m('received')) / 1000)} s`);
console.log(`  status to painted          ${f((m('painted') - m('shown')) / 1000)} s`);
console.log(`  longest task after click   ${f(m('longest'), 0)} ms (most in a round ${f(Math.max(...rows.map(r => r.longest)), 0)} ms)`);
console.log(`  page heap with the result   ${f(m('heap') / 1048576, 1)} MiB (most in a round ${f(Math.max(...rows.map(r => r.heap)) / 1048576, 1)} MiB)`);
console.log(`  of which the kept result    ${f((m('heap') - m('heapBare')) / 1048576, 1)} MiB`);
console.log(`  slowest drill-down step    ${f(m('drill'), 0)} ms (most in a round ${f(Math.max(...rows.map(r => r.drill)), 0)} ms)`);
console.log('rounds (s): dump / page / ratio / longest task ms');
for (const r of rows) console.log(`  ${f(r.dump)} / ${f(r.painted / 1000)} / ${f(r.ratio, 2)} / ${f(r.longest, 0)}`);
