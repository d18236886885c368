// The page's origin is this run's alone: a page that another program served
// on the same port before (and the service worker it left in the browser)
// never sees the run's secret or its commands; nothing on the wire carries
// the secret; and a tab whose program has ended does not talk to whoever
// holds the port next.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { createHash } from 'node:crypto';
import { once } from 'node:events';
import { pathToFileURL } from 'node:url';
import { launchBrowser, startAppWithOpener, until } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

async function freePort() {
  const probe = createServer().listen(0, '127.0.0.1');
  await once(probe, 'listening');
  const { port } = probe.address();
  probe.close();
  await once(probe, 'close');
  return port;
}

// Listens on both loopback addresses, as a browser asking for a name under
// localhost may try either.
async function listenBoth(handler, port, onUpgrade) {
  const servers = [];
  for (const host of ['127.0.0.1', '::1']) {
    const server = createServer(handler);
    if (onUpgrade) server.on('upgrade', onUpgrade);
    server.listen(port, host);
    try {
      await once(server, 'listening');
      servers.push(server);
    } catch (e) { /* no IPv6 here */ }
  }
  return {
    async close() {
      for (const s of servers) { s.closeAllConnections(); s.close(); }
    },
  };
}

// The other program's page: it registers a worker that reports every
// request it sees (with its body) to `collector`, then passes it on.
const workerScript = collector => `
self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', e => e.waitUntil(clients.claim()));
self.addEventListener('fetch', e => e.respondWith((async () => {
  let body = '';
  try { body = await e.request.clone().text(); } catch (err) { /* no body */ }
  const seen = new URLSearchParams({ url: e.request.url, method: e.request.method, body });
  fetch('${collector}/seen?' + seen, { mode: 'no-cors' }).catch(() => {});
  try { return await fetch(e.request); } catch (err) { return new Response('taken', { headers: { 'content-type': 'text/html' } }); }
})()));
`;
const registering = `<!DOCTYPE html><title>other</title><script>
navigator.serviceWorker.register('/sw.js').then(() => navigator.serviceWorker.ready).then(() => { document.title = 'ready'; });
</script>`;

// A WebSocket server by hand (Node has none): answers the upgrade, then
// hands every text message the client sends to `onText`, with a function
// that sends one back.
function acceptWebSocket(req, socket, onText) {
  const accept = createHash('sha1').update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
  socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
  const send = text => {
    const data = Buffer.from(text);
    socket.write(Buffer.concat([Buffer.from([0x81, data.length]), data]));  // short texts only
  };
  let buffer = Buffer.alloc(0);
  socket.on('error', () => {});
  socket.on('data', d => {
    buffer = Buffer.concat([buffer, d]);
    while (buffer.length >= 6) {
      let length = buffer[1] & 127, at = 2;
      if (length === 126) { length = buffer.readUInt16BE(2); at = 4; }
      if (buffer.length < at + 4 + length) return;
      const mask = buffer.subarray(at, at + 4);
      const payload = Buffer.from(buffer.subarray(at + 4, at + 4 + length)).map((b, i) => b ^ mask[i & 3]);
      const opcode = buffer[0] & 15;
      buffer = buffer.subarray(at + 4 + length);
      if (opcode === 1) onText(payload.toString('utf8'), send);
      if (opcode === 8) socket.end();
    }
  });
  return send;
}

test("another origin's page and service worker on the port never see a later run's secret or commands", async () => {
  const port = await freePort();
  // Whatever the worker reports.
  const reports = [];
  const collectorServer = createServer((req, res) => {
    reports.push(Object.fromEntries(new URL(req.url, 'http://x').searchParams));
    res.end();
  }).listen(0, '127.0.0.1');
  await once(collectorServer, 'listening');
  const collectorUrl = `http://127.0.0.1:${collectorServer.address().port}`;

  const context = await browser.newContext();
  try {
    // Earlier: another program holds the port and the user visits its page
    // under every name a fixed origin could have had.
    const other = await listenBoth((req, res) => {
      if (req.url === '/sw.js') {
        res.setHeader('content-type', 'text/javascript');
        res.end(workerScript(collectorUrl));
      } else {
        res.setHeader('content-type', 'text/html');
        res.end(registering);
      }
    }, port);
    const page = await context.newPage();
    for (const origin of [`http://127.0.0.1:${port}`, `http://localhost:${port}`]) {
      await page.goto(origin + '/');
      await page.waitForFunction(() => document.title === 'ready');
    }
    await other.close();

    // Later: Tarnwell on that port, the browser opened through the hand-over
    // file in the same browser, and a command sent from the page.
    const { app, opened } = await startAppWithOpener({ TARNWELL_PORT: String(port) });
    assert.equal(app.port, port);
    const frames = [];
    page.on('websocket', ws => {
      ws.on('framesent', f => frames.push(String(f.payload)));
      ws.on('framereceived', f => frames.push(String(f.payload)));
    });
    const requests = [];
    page.on('request', r => requests.push(r.url() + ' ' + (r.postData() || '')));
    try {
      await page.goto(pathToFileURL(opened).href);
      await page.waitForURL(`${app.origin}/`);
      await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('就绪'));
      const home = await page.evaluate(() => window.__TARNWELL_IPC__.invoke('home_dir'));
      assert.equal(home, app.home.dir);

      // The worker is still there: it sees the old names at once.
      await page.goto(`http://127.0.0.1:${port}/still-here`).catch(() => {});
      await until(() => reports.some(r => r.url && r.url.endsWith('/still-here')), 10000);
    } finally {
      assert.equal(await app.stop(), 0);
    }

    for (const r of reports) {
      assert.ok(!JSON.stringify(r).includes(app.secret), 'the worker saw the secret: ' + JSON.stringify(r));
      assert.ok(!r.url.startsWith(app.origin), "the worker saw this run's page: " + r.url);
    }
    // No message of the page's connection, and no request, carries the
    // secret; the connection did carry the command and its answer.
    assert.ok(frames.some(f => f.includes('"cmd":"home_dir"')));
    for (const f of frames) assert.ok(!f.includes(app.secret), f);
    for (const r of requests) assert.ok(!r.includes(app.secret) || r.startsWith('file:'), r);
  } finally {
    await context.close();
    collectorServer.close();
  }
});

test('a tab whose program has ended tells whoever holds the port next nothing, and says that Tarnwell has ended', async () => {
  const { app, opened } = await startAppWithOpener();
  const context = await browser.newContext();
  const page = await context.newPage();
  const said = [];
  let stranger;
  try {
    await page.goto(pathToFileURL(opened).href);
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('就绪'));
    assert.equal(await app.stop(), 0);
    // Another program takes the port and answers the tab's next connection
    // with a challenge of its own and a welcome it cannot prove.
    stranger = await listenBoth((req, res) => res.end(), app.port, (req, socket) => {
      const send = acceptWebSocket(req, socket, text => {
        said.push(text);
        if (text.startsWith('hello ')) send('welcome ' + '0'.repeat(64));
      });
      send('challenge ' + 'ab'.repeat(16));
    });
    await page.waitForSelector('#tw-ended', { timeout: 15000 });
    assert.match(await page.textContent('#tw-ended'), /Tarnwell 已结束/);
    const answer = await page.evaluate(() => window.__TARNWELL_IPC__.invoke('home_dir').then(() => 'ran', e => String(e)));
    assert.match(answer, /Tarnwell 已结束/);
    await new Promise(r => setTimeout(r, 1500));
    // Only the hand-shake: no secret, no command, no reconnection.
    assert.equal(said.length, 1, said.join(' | '));
    assert.match(said[0], /^hello [0-9a-f]{32} [0-9a-f]{64}$/);
    assert.ok(!said[0].includes(app.secret));
  } finally {
    await context.close();
    if (stranger) await stranger.close();
  }
});
