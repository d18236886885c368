// A small client of WebKitGTK's remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER),
// enough to evaluate script in the window's page: a WebSocket handshake and
// text frames over a plain TCP connection, then the inspector's target
// protocol.
import { connect } from 'node:net';
import { randomBytes } from 'node:crypto';

function openSocket(host, port, path) {
  return new Promise((resolve, reject) => {
    const sock = connect(port, host);
    const listeners = [];
    let buf = Buffer.alloc(0), upgraded = false, parts = [];
    sock.on('error', reject);
    sock.on('connect', () => {
      sock.write(`GET ${path} HTTP/1.1\r\nHost: ${host}:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
        `Sec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
    });
    const send = (text, opcode = 1) => {
      const payload = Buffer.from(text);
      const mask = randomBytes(4);
      let head;
      if (payload.length < 126) head = Buffer.from([0x80 | opcode, 0x80 | payload.length]);
      else if (payload.length < 65536) { head = Buffer.alloc(4); head[0] = 0x80 | opcode; head[1] = 0x80 | 126; head.writeUInt16BE(payload.length, 2); }
      else { head = Buffer.alloc(10); head[0] = 0x80 | opcode; head[1] = 0x80 | 127; head.writeBigUInt64BE(BigInt(payload.length), 2); }
      const masked = Buffer.from(payload.map((b, i) => b ^ mask[i % 4]));
      sock.write(Buffer.concat([head, mask, masked]));
    };
    sock.on('data', chunk => {
      buf = Buffer.concat([buf, chunk]);
      if (!upgraded) {
        const end = buf.indexOf('\r\n\r\n');
        if (end < 0) return;
        if (!/^HTTP\/1\.1 101/.test(buf.subarray(0, end).toString())) { reject(new Error('no websocket upgrade')); return; }
        upgraded = true;
        buf = buf.subarray(end + 4);
        resolve({ send, onMessage: f => listeners.push(f), close: () => sock.destroy() });
      }
      for (;;) {
        if (buf.length < 2) return;
        const fin = buf[0] & 0x80, opcode = buf[0] & 0x0f;
        let len = buf[1] & 0x7f, at = 2;
        if (len === 126) { if (buf.length < 4) return; len = buf.readUInt16BE(2); at = 4; }
        else if (len === 127) { if (buf.length < 10) return; len = Number(buf.readBigUInt64BE(2)); at = 10; }
        if (buf.length < at + len) return;
        const payload = buf.subarray(at, at + len);
        buf = buf.subarray(at + len);
        if (opcode === 9) { send(payload, 10); continue; }
        if (opcode === 8) { sock.destroy(); return; }
        parts.push(payload);
        if (fin) {
          const text = Buffer.concat(parts).toString('utf8');
          parts = [];
          for (const f of listeners) f(text);
        }
      }
    });
  });
}

// The socket path of the page target showing `url` in the inspector's index
// (a page that is still loading is listed under another target first).
async function pageSocketPath(port, url) {
  const end = Date.now() + 20000;
  while (Date.now() < end) {
    try {
      const html = await (await fetch(`http://127.0.0.1:${port}/`)).text();
      for (const row of html.split('<tr>')) {
        const m = /socket\/\d+\/\d+\/WebPage/.exec(row);
        if (m && row.includes(`<div class="targeturl">${url}</div>`)) return '/' + m[0];
      }
    } catch (e) { /* not up yet */ }
    await new Promise(r => setTimeout(r, 100));
  }
  throw new Error('the inspector lists no page');
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([promise, new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(what + ' timed out')), ms);
  })]).finally(() => clearTimeout(timer));
}

// Connects to the page target showing `url` and returns evaluate(expression),
// which awaits a promise the expression yields and returns its value. A page
// still settling after its load may not announce itself on a first
// connection, so the connection is retried.
export async function inspectPage(port, url) {
  for (let attempt = 0; attempt < 10; attempt++) {
    const ws = await withTimeout(openSocket('127.0.0.1', port, await pageSocketPath(port, url)), 10000, 'the inspector socket');
    const page = await attach(ws);
    if (page) return page;
    ws.close();
  }
  throw new Error('the page target never announced itself');
}

async function attach(ws) {
  let targetId = null, nextId = 1;
  const waiting = new Map();
  let targetReady;
  const gotTarget = new Promise(r => { targetReady = r; });
  ws.onMessage(text => {
    const msg = JSON.parse(text);
    if (msg.method === 'Target.targetCreated') { targetId = msg.params.targetInfo.targetId; targetReady(); }
    if (msg.method === 'Target.dispatchMessageFromTarget') {
      const inner = JSON.parse(msg.params.message);
      if (inner.id && waiting.has(inner.id)) { waiting.get(inner.id)(inner); waiting.delete(inner.id); }
    }
  });
  try {
    await withTimeout(gotTarget, 3000, 'the page target');
  } catch (e) {
    return null;
  }
  const evaluate = expression => withTimeout(new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, reply => {
      if (reply.error) reject(new Error(reply.error.message));
      else if (reply.result.wasThrown) reject(new Error(JSON.stringify(reply.result.result)));
      else resolve(reply.result.result.value);
    });
    const message = JSON.stringify({ id, method: 'Runtime.evaluate',
      params: { expression, awaitPromise: true, returnByValue: true } });
    ws.send(JSON.stringify({ id: 100000 + id, method: 'Target.sendMessageToTarget', params: { targetId, message } }));
  }), 20000, 'evaluating ' + expression);
  return { evaluate, close: () => ws.close() };
}
