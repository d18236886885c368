// The browser shell under hostile local traffic, on loopback only: every
// attack is bounded in size and time and ends by itself; each runs against
// a fresh server whose largest memory is read afterwards.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { startApp, fakePrograms, until, http, tempDir, result, dirNode } from './support.mjs';
import { openTab, openSocket, frame, handshake, hostFor } from './ws.mjs';

const MB = 1024 * 1024;

// The largest resident memory the process had so far, in MiB.
function peakMiB(app) {
  const kb = Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${app.child.pid}/status`, 'utf8'))[1]);
  return Math.round(kb / 1024 * 10) / 10;
}

// Opens a raw connection, writes what `feed` yields until the server
// answers or closes (bounded by the feed itself and by `ms`), and collects
// everything the server sends until it closes.
function raw(port, feed, ms = 15000) {
  return new Promise(resolve => {
    const socket = connect(port, '127.0.0.1');
    const chunks = [];
    let closed = false;
    const timer = setTimeout(() => socket.destroy(), ms);
    socket.on('data', d => chunks.push(d));
    socket.on('error', () => {});
    socket.on('close', () => {
      closed = true;
      clearTimeout(timer);
      resolve({ text: Buffer.concat(chunks).toString('latin1'), timedOut: Date.now() >= started + ms });
    });
    const started = Date.now();
    socket.on('connect', async () => {
      for (const piece of feed) {
        if (closed || socket.destroyed || chunks.length) return;
        if (!socket.write(piece)) await new Promise(r => { socket.once('drain', r); socket.once('close', r); });
        // A write that the system takes at once does not yield: let the
        // answer be read between pieces, as a client reading while it sends
        // would, or a peer that drains fast gets no chance to be heard.
        else await new Promise(r => setImmediate(r));
      }
    });
  });
}

function* repeat(count, piece) {
  for (let i = 0; i < count; i++) yield piece;
}

const answers = text => (text.match(/^HTTP\/1\.1 \d{3} /gm) || []).length;

test('oversized requests without the secret are refused early and hold no memory', async t => {
  const cases = [
    // A gzip body that would unpack to 1.1 GB, to the hand-over address.
    ['gzip body', port => {
      const member = gzipSync(Buffer.alloc(64 * MB));
      const body = Buffer.concat(Array(17).fill(member));
      return [Buffer.from(`POST /open HTTP/1.1\r\nHost: ${hostFor(port)}\r\nContent-Type: application/x-www-form-urlencoded\r\n` +
        `Content-Encoding: gzip\r\nContent-Length: ${body.length}\r\n\r\n`), body];
    }, /^HTTP\/1\.1 413 Payload Too Large\r\n/],
    // 300 chunks of 1 MiB to an unknown path.
    ['chunked body', port => [Buffer.from(`POST /nothing HTTP/1.1\r\nHost: ${hostFor(port)}\r\nTransfer-Encoding: chunked\r\n\r\n`),
      ...repeat(300, Buffer.concat([Buffer.from('100000\r\n'), Buffer.alloc(MB, 'a'), Buffer.from('\r\n')]))],
    /^HTTP\/1\.1 413 Payload Too Large\r\n/],
    // A request line of 300 MB without a line break.
    ['endless request line', () => [Buffer.from('GET /'), ...repeat(300, Buffer.alloc(MB, 'a'))],
      /^HTTP\/1\.1 431 Request Header Fields Too Large\r\n/],
    // About 290,000 header lines.
    ['header flood', port => [Buffer.from(`GET / HTTP/1.1\r\nHost: ${hostFor(port)}\r\n`),
      ...repeat(290, Buffer.from('X-Flood: 0123456789\r\n'.repeat(1000)))],
    /^HTTP\/1\.1 431 Request Header Fields Too Large\r\n/],
  ];
  for (const [name, feed, status] of cases) {
    const app = await startApp();
    try {
      const r = await raw(app.port, feed(app.port));
      assert.match(r.text, status, name);
      assert.equal(answers(r.text), 1, name);
      assert.equal(r.timedOut, false, `${name}: the connection was closed`);
      const peak = peakMiB(app);
      t.diagnostic(`${name}: largest memory ${peak} MiB`);
      assert.ok(peak < 100, `${name}: ${peak} MiB`);
    } finally {
      assert.equal(await app.stop(), 0);
    }
  }
});

test('with the secret, a message over the bound ends the tab before it is read', async t => {
  const app = await startApp();
  try {
    const tab = await openTab(app);
    tab.socket.write(frame(Buffer.alloc(MB), { declared: 1100 * MB }));
    assert.equal(await tab.socket.next(m => m.startsWith('reply')), null);
    const peak = peakMiB(app);
    t.diagnostic(`1100 MiB message: largest memory ${peak} MiB`);
    assert.ok(peak < 100, `${peak} MiB`);
    const other = await openTab(app);
    assert.equal((await other.call('home_dir')).ok, true);
    other.close();
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

test('with the secret, frames that declare a gigabyte cost only what was sent, and other tabs are answered meanwhile', async t => {
  const app = await startApp();
  const uploads = [];
  try {
    const other = await openTab(app);
    // Four tabs each declare a message of 2^30 - 1 bytes and send 10.
    for (let i = 0; i < 4; i++) {
      const tab = await openTab(app);
      tab.socket.write(frame(Buffer.from('{"id":1,"cm'), { declared: 2 ** 30 - 1 }));
      uploads.push(tab);
    }
    await new Promise(r => setTimeout(r, 500));
    const started = Date.now();
    assert.equal((await other.call('home_dir')).ok, true);
    const latency = Date.now() - started;
    const peak = peakMiB(app);
    t.diagnostic(`4 declared 1 GiB frames with 10 bytes each: largest memory ${peak} MiB, another tab answered in ${latency} ms`);
    assert.ok(peak < 100, `${peak} MiB`);

    // A real message of 64 MiB (arguments that the command passes over):
    // about twice its size on top of what the program held before (the
    // pieces as they came, then the message whole), never three times.
    const before = peakMiB(app);
    const big = uploads[0];
    const body = JSON.stringify({ unused: 'x'.repeat(64 * MB) });
    const message = Buffer.from(JSON.stringify({ id: 2, cmd: 'home_dir' }) + '\n' + body);
    const fresh = await openTab(app);
    fresh.socket.write(frame(message));
    const reply = await fresh.socket.next(m => m.startsWith('reply 2 '), 60000);
    assert.ok(reply.startsWith('reply 2 '));
    const grown = peakMiB(app) - before;
    t.diagnostic(`one 64 MiB message: largest memory grew by ${grown} MiB`);
    assert.ok(grown < 2.5 * 64, `${grown} MiB`);
    big.close();
    fresh.close();
    other.close();
  } finally {
    for (const tab of uploads) tab.close();
    assert.equal(await app.stop(), 0);
  }
});

test('with the secret, commands whose answers are never read make the server hold no more than a few', async t => {
  // Each listing of this folder is about 350 KB.
  const dir = tempDir();
  for (let i = 0; i < 1500; i++) writeFileSync(join(dir.dir, String(i).padStart(200, 'n')), '');
  const app = await startApp();
  try {
    const tab = await openTab(app);
    tab.socket.socket.pause();
    const count = 300;
    // A few at a time, as a page would send them.
    for (let id = 1; id <= count; id++) {
      tab.socket.send(JSON.stringify({ id, cmd: 'shell:list_folder' }) + '\n' + JSON.stringify({ path: dir.dir }));
      if (id % 10 === 0) await new Promise(r => setTimeout(r, 100));
    }
    await new Promise(r => setTimeout(r, 1000));
    const peak = peakMiB(app);
    t.diagnostic(`${count} unread listings of 350 KB: largest memory ${peak} MiB`);
    assert.ok(peak < 60, `${peak} MiB`);
    // Once read, every command is answered: none was dropped or refused.
    tab.socket.socket.resume();
    for (let id = 1; id <= count; id++) {
      const reply = await tab.socket.next(m => m.startsWith(`reply ${id} `), 30000);
      assert.ok(reply.startsWith(`reply ${id} ok\n`), reply.slice(0, 100));
    }
    tab.close();
  } finally {
    assert.equal(await app.stop(), 0);
    dir.remove();
  }
});

test('a refused request is answered once and its connection closed: its body is never read as a request', async () => {
  const app = await startApp();
  try {
    const host = app.host;
    const smuggled = `GET / HTTP/1.1\r\nHost: ${host}\r\n\r\n`;
    const cases = [
      ['unknown path', `POST /ipc/probe HTTP/1.1\r\nHost: ${host}\r\nContent-Length: ${smuggled.length}\r\n\r\n${smuggled}`, 404],
      ['foreign origin', `POST /open HTTP/1.1\r\nHost: ${host}\r\nOrigin: http://evil.example\r\nContent-Type: text/plain\r\n` +
        `Content-Length: ${smuggled.length}\r\n\r\n${smuggled}`, 403],
      ['foreign host', `POST /open HTTP/1.1\r\nHost: evil.example\r\nContent-Length: ${smuggled.length}\r\n\r\n${smuggled}`, 421],
      ['a form to the hand-over address', `POST /open HTTP/1.1\r\nHost: ${host}\r\nContent-Type: application/x-www-form-urlencoded\r\n` +
        `Content-Length: ${smuggled.length}\r\n\r\n${smuggled}`, 404],
      ['body on GET', `GET / HTTP/1.1\r\nHost: ${host}\r\nContent-Length: ${smuggled.length}\r\n\r\n${smuggled}`, 400],
      ['chunked on GET', `GET / HTTP/1.1\r\nHost: ${host}\r\nTransfer-Encoding: chunked\r\n\r\n` +
        `${smuggled.length.toString(16)}\r\n${smuggled}\r\n0\r\n\r\n`, 400],
    ];
    for (const [name, request, status] of cases) {
      const r = await raw(app.port, [Buffer.from(request)]);
      assert.equal(answers(r.text), 1, `${name}: ${r.text.slice(0, 200)}`);
      assert.match(r.text, new RegExp(`^HTTP/1\\.1 ${status} `), name);
      assert.match(r.text, /\r\nConnection: close\r\n/i, name);
      assert.equal(r.timedOut, false, name);
    }

    // Smaller faults: a length that is no number, a request without a
    // length, a thousand ranges, a method of no use here.
    const bad = await raw(app.port, [Buffer.from(`POST /open HTTP/1.1\r\nHost: ${host}\r\nContent-Length: abc\r\n\r\n`)]);
    assert.match(bad.text, /^HTTP\/1\.1 400 Bad Request\r\n/);
    assert.doesNotMatch(bad.text, /exception|what/i);
    const started = Date.now();
    const empty = await raw(app.port, [Buffer.from(`POST /open HTTP/1.1\r\nHost: ${host}\r\n\r\n`)]);
    assert.match(empty.text, /^HTTP\/1\.1 404 Not Found\r\n/);
    assert.ok(Date.now() - started < 5000, 'answered without waiting for a body');
    const ranges = Array.from({ length: 1010 }, (_, i) => `${i}-${i}`).join(',');
    const ranged = await http(app.port, { headers: { Range: 'bytes=' + ranges } });
    assert.equal(ranged.status, 200);
    assert.ok(ranged.body.length < 200 * 1024);
    const put = await raw(app.port, [Buffer.from(`PUT / HTTP/1.1\r\nHost: ${host}\r\nContent-Length: 0\r\n\r\n`)]);
    assert.match(put.text, /^HTTP\/1\.1 405 Method Not Allowed\r\n/);
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

test('64 slow connections and 32 silent WebSockets do not hold up the page, and SIGTERM still ends the program at once', async t => {
  const app = await startApp();
  const slow = [];
  try {
    const tab = await openTab(app);
    const timed = async count => {
      const delays = [];
      for (let i = 0; i < count; i++) {
        const started = Date.now();
        assert.equal((await tab.call('home_dir')).ok, true);
        delays.push(Date.now() - started);
        await new Promise(r => setTimeout(r, 100));
      }
      return Math.max(...delays);
    };
    const quiet = await timed(10);

    // Each sends a request line, then a header line every second.
    for (let i = 0; i < 64; i++) {
      const socket = connect(app.port, '127.0.0.1');
      socket.on('error', () => {});
      socket.write('GET / HTTP/1.1\r\n');
      slow.push({ socket, timer: setInterval(() => socket.write(`X-Slow-${i}: still here\r\n`), 1000) });
    }
    // And 32 connections that became WebSockets but never give the secret.
    for (let i = 0; i < 32; i++) {
      const socket = await openSocket(app.port);
      slow.push({ socket, timer: null });
    }
    await new Promise(r => setTimeout(r, 500));
    const loaded = await timed(25);
    t.diagnostic(`largest delay of the page's command: ${quiet} ms alone, ${loaded} ms beside 64 slow connections and 32 silent WebSockets`);
    assert.ok(loaded < 1000, `${loaded} ms`);

    const stopping = Date.now();
    app.child.kill('SIGTERM');
    const [code] = await new Promise(resolve => app.child.once('exit', (...a) => resolve(a)));
    const took = Date.now() - stopping;
    t.diagnostic(`SIGTERM to exit: ${took} ms`);
    assert.equal(code, 0);
    assert.ok(took < 2000, `${took} ms`);
  } finally {
    for (const { socket, timer } of slow) {
      clearInterval(timer);
      (socket.destroy ? socket.destroy() : socket.close());
    }
    await app.stop();
  }
});

test('connections beyond the bound are answered 503 and closed; a tab keeps working', async () => {
  const app = await startApp();
  const idle = [];
  try {
    const tab = await openTab(app);
    const replies = [];
    for (let i = 0; i < 130; i++) {
      const socket = connect(app.port, '127.0.0.1');
      socket.on('error', () => {});
      let text = '';
      socket.on('data', d => { text += d; });
      socket.on('close', () => replies.push(text));
      idle.push(socket);
    }
    // Not yet a page: 112 at most; the rest are told so at once.
    await until(() => replies.length >= 130 - 112);
    assert.equal(replies.length, 130 - 112);
    for (const text of replies) assert.match(text, /^HTTP\/1\.1 503 Service Unavailable\r\n/);
    assert.equal((await tab.call('home_dir')).ok, true);
  } finally {
    for (const socket of idle) socket.destroy();
    assert.equal(await app.stop(), 0);
  }
});

test('tabs up to the bound are served; one more is told why and closed; a closed tab makes room', async () => {
  const app = await startApp();
  const tabs = [];
  try {
    // The page's own bound: 32 tabs.
    for (let i = 0; i < 32; i++) tabs.push(await openTab(app));
    const extra = await openSocket(app.port);
    assert.equal((await handshake(extra, app.secret)).first, 'refused\n标签页过多：Tarnwell 最多同时服务 32 个页面');
    await extra.closed;
    const answers = await Promise.all(tabs.map(tab => tab.call('home_dir')));
    assert.ok(answers.every(a => a.ok));
    tabs.shift().close();
    // The server counts the tab out once it sees the connection close.
    for (let tries = 0; tabs.length < 32; tries++) {
      try {
        tabs.push(await openTab(app));
      } catch (e) {
        if (tries >= 50) throw e;
        await new Promise(r => setTimeout(r, 100));
      }
    }
    assert.equal((await tabs.at(-1).call('home_dir')).ok, true);
  } finally {
    for (const tab of tabs) tab.close();
    assert.equal(await app.stop(), 0);
  }
});

test('programs that commands start inherit none of the server\'s connections', async () => {
  const programs = fakePrograms({ 'xdg-open': 'ls -l /proc/$$/fd > "$(dirname "$0")/fds"' });
  const app = await startApp({ PATH: `${programs.dir}:${process.env.PATH}` });
  try {
    const tab = await openTab(app);
    assert.equal((await tab.call('open_path', { path: app.home.dir })).ok, true);
    await until(() => { try { return readFileSync(programs.dir + '/fds', 'utf8').includes('\n'); } catch (e) { return false; } });
    const fds = readFileSync(programs.dir + '/fds', 'utf8');
    assert.doesNotMatch(fds, /socket:/);
    tab.close();
  } finally {
    assert.equal(await app.stop(), 0);
    programs.remove();
  }
});

// Runs `script` in Node as the user "nobody"; resolves with what it printed.
function asNobody(script, args) {
  return new Promise((resolve, reject) => {
    const child = spawn('setpriv', ['--reuid=nobody', '--regid=nogroup', '--clear-groups', '--', process.execPath,
      '-e', script, '--', ...args.map(String)], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', d => { out += d; });
    child.on('error', reject);
    child.on('exit', () => resolve(out));
  });
}

// Opens `count` connections, each sending a request for the page; prints how
// many bytes each got back before its connection ended (or the time ran out).
const nobodyClient = `
const net = require('node:net');
const [port, host, count, ms] = process.argv.slice(1);
const got = [];
let open = Number(count);
for (let i = 0; i < Number(count); i++) {
  const s = net.connect(Number(port), '127.0.0.1');
  let bytes = 0;
  s.on('connect', () => s.write('GET / HTTP/1.1\\r\\nHost: ' + host + '\\r\\n\\r\\n'));
  s.on('data', d => { bytes += d.length; });
  s.on('error', () => {});
  s.on('close', () => { got.push(bytes); if (--open === 0) { console.log(JSON.stringify(got)); process.exit(0); } });
}
setTimeout(() => { console.log(JSON.stringify(got.concat(Array(open).fill('open')))); process.exit(0); }, Number(ms));
`;

test("another user's connections are closed unread and count against no bound", { skip: process.getuid() !== 0 && 'needs root to run a client as another user' }, async t => {
  const app = await startApp();
  try {
    const started = Date.now();
    // More than the bound on connections that are not yet a page.
    const got = JSON.parse(await asNobody(nobodyClient, [app.port, app.host, 150, 10000]));
    t.diagnostic(`150 connections of another user: all closed in ${Date.now() - started} ms`);
    assert.equal(got.length, 150);
    assert.ok(got.every(bytes => bytes === 0), JSON.stringify(got));
    // Meanwhile this user's page and tab are served as ever.
    assert.equal((await http(app.port)).status, 200);
    const tab = await openTab(app);
    assert.equal((await tab.call('home_dir')).ok, true);
    tab.close();
  } finally {
    assert.equal(await app.stop(), 0);
  }
});

test('SIGTERM ends the program at once whatever commands do: a pipe as the export target, a clipboard tool that never ends, 32 busy tabs', async t => {
  const dir = tempDir();
  const fifo = join(dir.dir, 'report.html');
  execFileSync('mkfifo', [fifo]);
  for (let d = 0; d < 40; d++) {
    mkdirSync(join(dir.dir, 'tree', 'd' + d), { recursive: true });
    for (let f = 0; f < 100; f++) writeFileSync(join(dir.dir, 'tree', 'd' + d, 'f' + f), 'x');
  }
  const programs = fakePrograms({ xclip: 'exec sleep 30', xsel: 'exec sleep 30', 'wl-copy': 'exec sleep 30' });
  const app = await startApp({ PATH: `${programs.dir}:${process.env.PATH}`, DISPLAY: ':99', WAYLAND_DISPLAY: undefined });
  const tabs = [];
  try {
    const tab = await openTab(app);
    tabs.push(tab);
    // A pipe without a reader is refused at once, not waited on.
    const res = result(dirNode(dir.dir, 'x', 1));
    assert.deepEqual(await tab.call('export_report', { result: res, fmt: 'html', target: fifo }),
      { ok: false, text: 'not a regular file (a FIFO, socket or device), so it is not replaced' });
    // A command that waits for a program that never ends.
    tab.socket.send(JSON.stringify({ id: 1000, cmd: 'copy_to_clipboard' }) + '\n' + JSON.stringify({ text: 'x' }));
    // 32 tabs, each with as many scans as it may run at once.
    while (tabs.length < 32) tabs.push(await openTab(app));
    const opts = { top_n: 10, dup_min_mb: 0, no_dup: false };
    for (const [i, each] of tabs.entries()) {
      for (let id = 1; id <= (i === 0 ? 14 : 16); id++)
        each.socket.send(JSON.stringify({ id, cmd: 'scan_path' }) + '\n' + JSON.stringify({ root: join(dir.dir, 'tree'), opts }));
    }
    await until(() => tabs.some(each => each.events.length > 0), 30000);
    await new Promise(r => setTimeout(r, 1000));

    const stopping = Date.now();
    app.child.kill('SIGTERM');
    const [code] = await new Promise(resolve => app.child.once('exit', (...a) => resolve(a)));
    const took = Date.now() - stopping;
    t.diagnostic(`SIGTERM beside a clipboard tool that never ends and 32 tabs of 16 scans: ${took} ms to exit`);
    assert.equal(code, 0);
    assert.ok(took < 5000, `${took} ms`);
  } finally {
    for (const each of tabs) each.close();
    await app.stop();
    programs.remove();
    dir.remove();
  }
});

test('a WebSocket that gives no proof loses its slot within seconds, silent or flooding pings', async t => {
  const app = await startApp();
  try {
    const silent = await openSocket(app.port);
    const flooding = await openSocket(app.port);
    const started = Date.now();
    const pings = setInterval(() => { for (let i = 0; i < 50; i++) flooding.write(frame(Buffer.alloc(0), { opcode: 9 })); }, 20);
    const took = await Promise.all([silent, flooding].map(s => s.closed.then(() => Date.now() - started)));
    clearInterval(pings);
    t.diagnostic(`slot held without a proof: ${took[0]} ms silent, ${took[1]} ms flooding pings`);
    for (const ms of took) assert.ok(ms < 9000, `${ms} ms`);
  } finally {
    assert.equal(await app.stop(), 0);
  }
});
