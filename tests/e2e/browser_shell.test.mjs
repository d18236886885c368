// The browser shell of the real executable: serving, the tab's connection,
// events, every refusal, the port, start and stop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { brotliDecompressSync } from 'node:zlib';
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:net';
import { startApp, http, call, until, tempDir } from './support.mjs';
import { openSocket, openTab, handshake, proof } from './ws.mjs';

test('the page comes with its policy: script hashes, a fresh style nonce', async () => {
  const app = await startApp();
  try {
    const plain = await http(app.port, { headers: { Host: app.host } });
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

    const br = await http(app.port, { headers: { 'Accept-Encoding': 'gzip, br' } });
    assert.equal(br.headers['content-encoding'], 'br');
    assert.ok(brotliDecompressSync(br.body).toString('utf8').startsWith('<!DOCTYPE html>'));
    const refusedBr = await http(app.port, { headers: { 'Accept-Encoding': 'br;q=0' } });
    assert.equal(refusedBr.headers['content-encoding'], undefined);
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

test('probe through a tab, and every refusal runs nothing', async () => {
  const dir = tempDir();
  const probe = join(dir.dir, 'probe.txt');
  const app = await startApp({ TARNWELL_PROBE_FILE: probe });
  try {
    const { port } = app;
    const [label] = app.host.split('.');
    const upgrades = [
      ['foreign Host', { Host: `evil.example:${port}` }, 421],
      ['other port in Host', { Host: app.host.replace(/:\d+$/, ':' + (port + 1)) }, 421],
      // Every name that some other page could have used on this port before.
      ['plain loopback Host', { Host: `127.0.0.1:${port}`, Origin: `http://127.0.0.1:${port}` }, 421],
      ['localhost Host', { Host: `localhost:${port}`, Origin: `http://localhost:${port}` }, 421],
      ['IPv6 Host', { Host: `[::1]:${port}`, Origin: `http://[::1]:${port}` }, 421],
      ['another name', { Host: `${label}x.localhost:${port}`, Origin: `http://${label}x.localhost:${port}` }, 421],
      ['plain Origin', { Origin: `http://127.0.0.1:${port}` }, 403],
      ['foreign Origin', { Origin: 'http://evil.example' }, 403],
      ['null Origin', { Origin: 'null' }, 403],
      ['no Origin', { Origin: undefined }, 403],
    ];
    for (const [why, headers, status] of upgrades)
      await assert.rejects(openSocket(port, { headers }), e => e.status === status, why);
    await assert.rejects(openSocket(port, { path: '/ipc/probe' }), e => e.status === 403, 'another path');

    // A proof of the secret over the server's challenge must come first;
    // anything else ends the connection.
    const wrong = app.secret.replace(/.$/, c => (c === '0' ? '1' : '0'));
    const nonce = 'ab'.repeat(16);
    const command = JSON.stringify({ id: 1, cmd: 'probe' }) + '\n' + JSON.stringify({ tag: 'refused' });
    const firsts = [
      ['wrong secret', c => `hello ${nonce} ${proof(wrong, 'page', c, nonce)}`],
      ['another challenge', () => `hello ${nonce} ${proof(app.secret, 'page', 'cd'.repeat(16), nonce)}`],
      ["the server's side", c => `hello ${nonce} ${proof(app.secret, 'server', c, nonce)}`],
      ['the secret itself', () => 'hello ' + app.secret],
      ['short nonce', c => `hello ab ${proof(app.secret, 'page', c, 'ab')}`],
      ['bare hello', () => 'hello'],
      ['a command', () => command],
    ];
    for (const [why, first] of firsts) {
      const socket = await openSocket(port);
      const challenge = (await socket.next()).trim().split(' ')[1];
      socket.send(first(challenge));
      assert.equal(await socket.next(), 'refused\nrequest refused: missing or wrong secret', why);
      await socket.closed;
    }
    const big = await openSocket(port);
    await big.next();
    big.send('hello ' + app.secret + ' '.repeat(2000));
    assert.equal(await big.next(), null, 'a first message over the bound closes the connection');
    // The server proves itself over the page's own nonce.
    const good = await openSocket(port);
    assert.equal((await handshake(good, app.secret)).welcomed, true);
    good.close();
    assert.equal(existsSync(probe), false);

    assert.deepEqual(await call(app, 'probe', { tag: '来自桥 "ok"' }), { ok: true, text: 'null' });
    assert.equal(readFileSync(probe, 'utf8'), '来自桥 "ok"');
    assert.deepEqual(await call(app, 'home_dir'), { ok: true, text: JSON.stringify(app.home.dir) });
    assert.deepEqual(await call(app, 'Home_dir'), { ok: false, text: 'Command Home_dir not found' });
    assert.deepEqual(await call(app, 'scan_path', { root: '/' }),
      { ok: false, text: 'command scan_path missing required key opts' });

    for (const host of [`localhost:${port}`, `127.0.0.1:${port}`, `[::1]:${port}`])
      assert.equal((await http(port, { headers: { Host: host } })).status, 421, host);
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

test('a scan streams its progress to the tab; cancel_scan in the same tab is answered while it runs', async () => {
  const tree = tempDir();
  makeTree(tree.dir, 200, 300);
  const app = await startApp();
  const tab = await openTab(app);
  try {
    const opts = { top_n: 10, dup_min_mb: 4, no_dup: false };
    const done = await tab.call('scan_path', { root: tree.dir, opts });
    assert.equal(done.ok, true);
    assert.equal(JSON.parse(done.text).files, 60000);
    await until(() => tab.events.some(e => e.payload.dirs > 0));
    const progress = tab.events.filter(e => e.event === 'scan-progress');
    const quiet = { folder: '', bytes_hashed: 0, bytes_to_hash: 0 };
    assert.deepEqual(progress[0].payload, { files: 0, dirs: 0, phase: 'walking', ...quiet });
    assert.deepEqual(progress.at(-1).payload, { files: 60000, dirs: 201, phase: 'done', ...quiet });

    const seen = tab.events.length;
    const scan = tab.call('scan_path', { root: tree.dir, opts });
    await until(() => tab.events.length > seen);
    assert.deepEqual(await tab.call('cancel_scan'), { ok: true, text: 'null' });
    const stopped = JSON.parse((await scan).text);
    assert.equal(stopped.cancelled, true);
    assert.ok(stopped.files < 60000);
  } finally {
    tab.close();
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
    // A port that someone else holds on ::1 will not do either: a browser
    // asking for "localhost" could reach them.
    const squatter = createServer();
    const squatting = await new Promise(resolve => {
      squatter.once('error', () => resolve(false));
      squatter.listen(0, '::1', () => resolve(true));
    });
    if (squatting) {
      const sixPort = squatter.address().port;
      const onSix = run({ TARNWELL_UI: 'browser', TARNWELL_PORT: String(sixPort) });
      squatter.close();
      assert.equal(onSix.status, 101);
      assert.match(onSix.stderr, new RegExp(`^error while running tarnwell: cannot listen on \\[::1\\]:${sixPort}: `));
    }
    assert.equal(await app.stop('SIGINT'), 0);
    stopped = true;
  } finally {
    if (!stopped) await app.stop();
  }
});
