// The browser shell of the real executable: serving, bridge, events, and
// every refusal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync, mkdirSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { brotliDecompressSync } from 'node:zlib';
import { spawnSync } from 'node:child_process';
import { startApp, startAppWithOpener, http, call, events, until, tempDir } from './support.mjs';

test('the page comes with its policy: script hashes, a fresh style nonce', async () => {
  const app = await startApp();
  try {
    const plain = await http(app.port, { headers: { Host: `127.0.0.1:${app.port}` } });
    assert.equal(plain.status, 200);
    const csp = plain.headers['content-security-policy'];
    assert.equal((csp.match(/'sha256-[A-Za-z0-9+/=]+'/g) || []).length, 2);
    const nonce = /'nonce-([^']+)'/.exec(csp)[1];
    const html = plain.body.toString('utf8');
    assert.ok(html.includes(`<style nonce="${nonce}">`));
    assert.ok(html.includes('__TARNWELL_IPC__'));
    assert.ok(!html.includes(app.secret), 'the page must not carry the secret');
    const again = await http(app.port);
    assert.notEqual(/'nonce-([^']+)'/.exec(again.headers['content-security-policy'])[1], nonce);

    const br = await http(app.port, { headers: { 'Accept-Encoding': 'br' } });
    assert.equal(br.headers['content-encoding'], 'br');
    assert.ok(brotliDecompressSync(br.body).toString('utf8').startsWith('<!DOCTYPE html>'));
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

test('probe through the bridge, and every refusal runs nothing', async () => {
  const dir = tempDir();
  const probe = join(dir.dir, 'probe.txt');
  const app = await startApp({ TARNWELL_PROBE_FILE: probe });
  try {
    const body = JSON.stringify({ tag: 'refused' });
    const good = { 'X-Tarnwell-Secret': app.secret, 'Content-Type': 'application/json' };
    const refusals = [
      ['no secret', { 'Content-Type': 'application/json' }],
      ['wrong secret', { ...good, 'X-Tarnwell-Secret': app.secret.replace(/.$/, c => (c === '0' ? '1' : '0')) }],
      ['short secret', { ...good, 'X-Tarnwell-Secret': app.secret.slice(1) }],
      ['foreign Host', { ...good, Host: `evil.example:${app.port}` }],
      ['other port in Host', { ...good, Host: `127.0.0.1:${app.port + 1}` }],
      ['foreign Origin', { ...good, Origin: 'http://evil.example' }],
      ['null Origin', { ...good, Origin: 'null' }],
    ];
    for (const [why, headers] of refusals) {
      const r = await http(app.port, { method: 'POST', path: '/ipc/probe', headers, body });
      assert.ok(r.status >= 400 && r.status < 500, `${why}: ${r.status}`);
    }
    const huge = await http(app.port, {
      method: 'POST', path: '/ipc/probe', headers: { ...good, 'Content-Length': String(2 ** 31) }, body: body,
    }).catch(e => ({ status: 'reset: ' + e.code }));
    assert.equal(huge.status, 413);
    for (const path of ['/events', '/fs/list?path=/']) {
      assert.equal((await http(app.port, { path })).status, 403, path);
    }
    assert.equal((await http(app.port, { method: 'POST', path: '/session', headers: { 'X-Tarnwell-Launch': 'x' } })).status, 403);
    assert.equal(existsSync(probe), false);

    const ok = await call(app, 'probe', { tag: '来自桥 "ok"' });
    assert.deepEqual(ok, { status: 200, text: 'null' });
    assert.equal(readFileSync(probe, 'utf8'), '来自桥 "ok"');
    const same = await http(app.port, {
      method: 'POST', path: '/ipc/home_dir', headers: { ...good, Origin: `http://127.0.0.1:${app.port}` }, body: '{}',
    });
    assert.equal(same.status, 200);
    assert.equal(JSON.parse(same.body), join(app.home.dir));
    assert.deepEqual(await call(app, 'Home_dir'), { status: 299, text: 'Command Home_dir not found' });
    assert.deepEqual(await call(app, 'scan_path', { root: '/' }),
      { status: 299, text: 'command scan_path missing required key opts' });
  } finally {
    assert.equal(await app.stop(), 0);
    dir.remove();
  }
});

function makeTree(root, dirs, filesPerDir) {
  for (let d = 0; d < dirs; d++) {
    const dir = join(root, 'd' + d);
    mkdirSync(dir, { recursive: true });
    for (let f = 0; f < filesPerDir; f++) writeFileSync(join(dir, 'f' + f), 'x'.repeat(f % 7));
  }
}

test('a scan streams its progress and answers; cancel_scan is answered while a scan runs', async () => {
  const tree = tempDir();
  makeTree(tree.dir, 200, 300);
  const app = await startApp();
  const stream = events(app);
  try {
    await stream.opened;
    const opts = { top_n: 10, dup_min_mb: 4, no_dup: false };
    const done = await call(app, 'scan_path', { root: tree.dir, opts });
    assert.equal(done.status, 200);
    const result = JSON.parse(done.text);
    assert.equal(result.files, 60000);
    await until(() => stream.seen.some(e => e.payload.dirs > 0));
    const progress = stream.seen.filter(e => e.event === 'scan-progress');
    const quiet = { folder: '', bytes_hashed: 0, bytes_to_hash: 0 };
    assert.deepEqual(progress[0].payload, { files: 0, dirs: 0, phase: 'walking', ...quiet });
    assert.deepEqual(progress.at(-1).payload, { files: 60000, dirs: 201, phase: 'done', ...quiet });

    stream.seen.length = 0;
    const scan = call(app, 'scan_path', { root: tree.dir, opts });
    await until(() => stream.seen.length > 0);
    const cancel = await call(app, 'cancel_scan');
    assert.deepEqual(cancel, { status: 200, text: 'null' });
    const stopped = JSON.parse((await scan).text);
    assert.equal(stopped.cancelled, true);
    assert.ok(stopped.files < 60000);
  } finally {
    stream.close();
    assert.equal(await app.stop(), 0);
    tree.remove();
  }
});

test('start-up failures end with code 101; SIGINT ends with 0', async () => {
  const exe = process.env.TARNWELL_EXE;
  const run = env => spawnSync(exe, [], { env: { ...process.env, TARNWELL_OPEN_BROWSER: '0', ...env }, encoding: 'utf8', timeout: 5000 });
  const ui = run({ TARNWELL_UI: 'bogus' });
  assert.equal(ui.status, 101);
  assert.match(ui.stderr, /^error while running tarnwell: TARNWELL_UI/);
  const port = run({ TARNWELL_UI: 'browser', TARNWELL_PORT: 'eighty' });
  assert.equal(port.status, 101);
  assert.equal(port.stdout, '');

  const app = await startApp();
  let stopped = false;
  try {
    const taken = run({ TARNWELL_UI: 'browser', TARNWELL_PORT: String(app.port) });
    assert.equal(taken.status, 101);
    assert.match(taken.stderr, /^error while running tarnwell: cannot listen on 127\.0\.0\.1:/);
    assert.equal(await app.stop('SIGINT'), 0);
    stopped = true;
  } finally {
    if (!stopped) await app.stop();
  }
});

test('the launch address opened in the browser holds a one-time token, not the secret', async () => {
  const { app, opened } = await startAppWithOpener();
  try {
    assert.ok(!opened.includes(app.secret));
    const launch = new URLSearchParams(new URL(opened).hash.slice(1)).get('launch');
    const exchange = () => http(app.port, { method: 'POST', path: '/session', headers: { 'X-Tarnwell-Launch': launch } });
    const first = await exchange();
    assert.equal(first.status, 200);
    assert.equal(first.body.toString(), app.secret);
    assert.equal((await exchange()).status, 403);
  } finally {
    assert.equal(await app.stop(), 0);
  }
});
