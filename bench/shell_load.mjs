// Browser-shell load benchmark, on loopback only and bounded in size and
// time: how long another tab waits for a command while one tab sends a
// large message (against the same tab's wait with no upload, in the same
// round), the program's largest memory for that message against its size,
// and the time from SIGTERM to exit beside 32 tabs that each run 16 scans.
//
//   node bench/shell_load.mjs [TARNWELL]
//
// Environment: TARNWELL_BENCH_RUNS (rounds, default 3),
// TARNWELL_BENCH_UPLOAD_MB (the message's size, default 64).
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');
process.env.TARNWELL_EXE = resolve(process.argv[2] || join(ROOT, 'build/test/tarnwell'));
const { startApp, tempDir } = await import(join(ROOT, 'tests/e2e/support.mjs'));
const { openTab, frame } = await import(join(ROOT, 'tests/e2e/ws.mjs'));

const MB = 1024 * 1024;
const runs = Math.max(1, Number(process.env.TARNWELL_BENCH_RUNS || 3));
const uploadMB = Math.max(1, Number(process.env.TARNWELL_BENCH_UPLOAD_MB || 64));
const say = m => console.error('bench: ' + m);

const memory = (app, field) =>
  Number(new RegExp(field + ':\\s+(\\d+) kB').exec(readFileSync(`/proc/${app.child.pid}/status`, 'utf8'))[1]) * 1024;
const median = xs => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Another tab's `home_dir`, one call after the other, until `done` says so
// (at most 60 s): the longest wait, when it began (ms after `since`), and
// the median.
async function waits(tab, done, since = Date.now()) {
  const all = [];
  let at = 0;
  const end = Date.now() + 60000;
  while (!done() && Date.now() < end) {
    const began = Date.now();
    const started = process.hrtime.bigint();
    const answer = await tab.call('home_dir');
    if (!answer.ok) throw new Error(answer.text);
    const took = Number(process.hrtime.bigint() - started) / 1e6;
    if (!all.length || took > Math.max(...all)) at = began - since;
    all.push(took);
  }
  return { longest: Math.max(...all), at, median: median(all), calls: all.length };
}

async function uploadRound() {
  const app = await startApp();
  try {
    const other = await openTab(app);
    const big = await openTab(app);
    // The arguments that the command passes over, as the page sends them.
    const body = JSON.stringify({ unused: 'x'.repeat(uploadMB * MB) });
    const bytes = frame(Buffer.from(JSON.stringify({ id: 1, cmd: 'home_dir' }) + '\n' + body));
    let calm = 0;
    const idle = await waits(other, () => ++calm > 50);
    const before = memory(app, 'VmRSS');
    let answered = false;
    const started = Date.now();
    const upload = (async () => {
      big.socket.write(bytes);
      await big.socket.next(m => m.startsWith('reply 1 '), 60000);
      answered = true;
      return Date.now() - started;
    })();
    const busy = await waits(other, () => answered, started);
    const took = await upload;
    const grown = memory(app, 'VmHWM') - before;
    other.close();
    big.close();
    return { idle, busy, took, ratio: grown / (uploadMB * MB) };
  } finally {
    await app.stop();
  }
}

async function sigtermRound(tree) {
  const app = await startApp();
  const tabs = [];
  try {
    while (tabs.length < 32) tabs.push(await openTab(app));
    const opts = { top_n: 10, dup_min_mb: 0, no_dup: false };
    for (const tab of tabs)
      for (let id = 1; id <= 16; id++)
        tab.socket.send(JSON.stringify({ id, cmd: 'scan_path' }) + '\n' + JSON.stringify({ root: tree, opts }));
    const end = Date.now() + 30000;
    while (!tabs.some(tab => tab.events.length > 0) && Date.now() < end) await new Promise(r => setTimeout(r, 20));
    await new Promise(r => setTimeout(r, 1000));
    const exited = new Promise(r => app.child.once('exit', r));
    const started = Date.now();
    app.child.kill('SIGTERM');
    await exited;
    return Date.now() - started;
  } finally {
    for (const tab of tabs) tab.close();
    await app.stop();
  }
}

const dir = tempDir();
try {
  for (let d = 0; d < 40; d++) {
    mkdirSync(join(dir.dir, 'd' + d));
    for (let f = 0; f < 100; f++) writeFileSync(join(dir.dir, 'd' + d, 'f' + f), 'x');
  }
  const rows = [];
  for (let round = 1; round <= runs; round++) {
    say(`round ${round} of ${runs}`);
    const upload = await uploadRound();
    const exit = await sigtermRound(dir.dir);
    rows.push({ ...upload, exit });
  }
  const f = x => x.toFixed(1);
  console.log(`| round | other tab idle: median / longest ms | during a ${uploadMB} MiB message: median / longest ms (calls, the longest began at ms) | message answered ms | peak / message size | SIGTERM to exit, 32 tabs x 16 scans ms |`);
  console.log('|---|---|---|---|---|---|');
  rows.forEach((r, i) => console.log(`| ${i + 1} | ${f(r.idle.median)} / ${f(r.idle.longest)} | ${f(r.busy.median)} / ${f(r.busy.longest)} (${r.busy.calls}, ${r.busy.at}) | ${r.took} | ${r.ratio.toFixed(2)} | ${r.exit} |`));
} finally {
  dir.remove();
}
