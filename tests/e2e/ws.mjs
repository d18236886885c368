// A small WebSocket client for driving the browser shell's server from the
// tests (Node 20 has none without a flag), with full control over the
// upgrade request's headers and over the frames that go out.
import { request } from 'node:http';
import { randomBytes, createHmac } from 'node:crypto';

// The name each app's server answers to, by port (startApp fills it in):
// requests go to 127.0.0.1 with this name as their Host.
export const hostOf = new Map();
export const hostFor = port => hostOf.get(port) ?? `127.0.0.1:${port}`;

// Opens ws://HOST/ws (or `path`) on 127.0.0.1:PORT with the given headers over the
// defaults (undefined leaves a header out). Resolves with the socket, or rejects with the refusing HTTP
// status as `status` (and its body as `body`).
export function openSocket(port, { headers = {}, path = '/ws' } = {}) {
  const all = {
    Host: hostFor(port), Origin: `http://${hostFor(port)}`, Connection: 'Upgrade', Upgrade: 'websocket',
    'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': randomBytes(16).toString('base64'), ...headers,
  };
  for (const [name, value] of Object.entries(all)) if (value === undefined) delete all[name];
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, path, headers: all });
    req.on('upgrade', (res, socket, head) => resolve(new Socket(socket, head)));
    req.on('response', res => {
      const chunks = [];
      res.on('data', c => chunks.push(c));
      res.on('end', () => reject(Object.assign(new Error('refused: ' + res.statusCode),
        { status: res.statusCode, body: Buffer.concat(chunks).toString('utf8') })));
    });
    req.on('error', reject);
    req.end();
  });
}

// One frame, masked as a client must mask; `declared` overrides the length
// that the header announces (for frames that never arrive whole).
export function frame(payload, { opcode = 1, fin = true, declared } = {}) {
  const data = Buffer.isBuffer(payload) ? payload : Buffer.from(payload, 'utf8');
  const length = declared ?? data.length;
  const head = [(fin ? 0x80 : 0) | opcode];
  if (length < 126) head.push(0x80 | length);
  else if (length < 65536) head.push(0x80 | 126, length >> 8, length & 255);
  else {
    head.push(0x80 | 127);
    const big = Buffer.alloc(8);
    big.writeBigUInt64BE(BigInt(length));
    head.push(...big);
  }
  const mask = randomBytes(4);
  const masked = Buffer.alloc(data.length);
  for (let i = 0; i < data.length; i++) masked[i] = data[i] ^ mask[i & 3];
  return Buffer.concat([Buffer.from(head), mask, masked]);
}

class Socket {
  constructor(socket, head) {
    this.socket = socket;
    this.messages = [];
    this.waiters = [];
    this.closed = new Promise(resolve => socket.on('close', resolve));
    this.buffer = Buffer.alloc(0);
    this.parts = [];
    socket.on('data', d => this.take(d));
    socket.on('error', () => {});
    if (head && head.length) this.take(head);
  }

  take(data) {
    this.buffer = Buffer.concat([this.buffer, data]);
    for (;;) {
      const b = this.buffer;
      if (b.length < 2) return;
      let length = b[1] & 127, at = 2;
      if (length === 126) { if (b.length < 4) return; length = b.readUInt16BE(2); at = 4; }
      else if (length === 127) { if (b.length < 10) return; length = Number(b.readBigUInt64BE(2)); at = 10; }
      if (b.length < at + length) return;
      const fin = (b[0] & 0x80) !== 0, opcode = b[0] & 15, payload = b.subarray(at, at + length);
      this.buffer = b.subarray(at + length);
      if (opcode === 9) this.socket.write(frame(payload, { opcode: 10 }));
      else if (opcode === 8) this.socket.end();
      else if (opcode !== 10) {
        this.parts.push(payload);
        if (fin) {
          const text = Buffer.concat(this.parts).toString('utf8');
          this.parts = [];
          this.messages.push(text);
          for (const w of this.waiters.splice(0)) w();
        }
      }
    }
  }

  send(text) { this.socket.write(frame(text)); }
  write(bytes) { return this.socket.write(bytes); }
  close() { this.socket.destroy(); }

  // The next message that `match` accepts (all earlier ones stay), or null
  // once the socket has closed.
  async next(match = () => true, ms = 10000) {
    const end = Date.now() + ms;
    for (;;) {
      const i = this.messages.findIndex(match);
      if (i >= 0) return this.messages.splice(i, 1)[0];
      if (this.socket.destroyed || this.socket.readableEnded) return null;
      if (Date.now() > end) throw new Error('no such message in time');
      await new Promise(resolve => {
        const timer = setTimeout(resolve, 50);
        this.waiters.push(() => { clearTimeout(timer); resolve(); });
      });
    }
  }
}

// The hand-shake's proofs: HMAC-SHA256 under the secret over both nonces.
export const proof = (secret, side, first, second) =>
  createHmac('sha256', secret).update(`tarnwell ${side}\n${first}\n${second}`).digest('hex');

// Answers the server's challenge as the page does; resolves with the
// server's answer (its welcome with its proof checked, or what it said).
export async function handshake(socket, secret, { nonce = randomBytes(16).toString('hex') } = {}) {
  const challenge = await socket.next();
  if (!challenge || !challenge.startsWith('challenge ')) return { welcomed: false, first: challenge };
  const serverNonce = challenge.slice(10).trim();
  socket.send(`hello ${nonce} ${proof(secret, 'page', serverNonce, nonce)}`);
  const answer = await socket.next();
  const welcomed = answer === `welcome ${proof(secret, 'server', nonce, serverNonce)}\n`;
  return { welcomed, first: answer, serverNonce };
}

// A tab of the page: a socket that proved the secret and was welcomed; its
// calls answer { ok, text } and its events collect in `events`.
export async function openTab(app, options) {
  const socket = await openSocket(app.port, options);
  const { welcomed, first } = await handshake(socket, app.secret);
  if (!welcomed) {
    socket.close();
    throw new Error('not welcomed: ' + first);
  }
  socket.send('ready');
  let id = 0;
  const tab = {
    socket,
    get events() {
      return socket.messages.filter(m => m.startsWith('event ')).map(m => {
        const cut = m.indexOf('\n');
        return { event: m.slice(6, cut), payload: JSON.parse(m.slice(cut + 1)) };
      });
    },
    async call(cmd, args = {}) {
      const mine = ++id;
      socket.send(JSON.stringify({ id: mine, cmd }) + '\n' + JSON.stringify(args));
      const reply = await socket.next(m => m.startsWith(`reply ${mine} `), 60000);
      if (reply === null) throw new Error('the socket closed before the answer');
      const cut = reply.indexOf('\n');
      return { ok: reply.slice(0, cut).endsWith(' ok'), text: reply.slice(cut + 1) };
    },
    close: () => socket.close(),
  };
  return tab;
}
