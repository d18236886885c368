// Screen dumps of the test's X server: xwd's output (ZPixmap, 24/32 bits
// per pixel) turned into pixels and PNG files.
import { execFileSync } from 'node:child_process';
import { deflateSync, crc32 } from 'node:zlib';

export function grabScreen(display) {
  const buf = execFileSync('xwd', ['-root', '-silent'], { env: { ...process.env, DISPLAY: display }, maxBuffer: 1 << 28 });
  const u32 = o => buf.readUInt32BE(o);
  const headerSize = u32(0), width = u32(16), height = u32(20), byteOrder = u32(28), bpp = u32(44);
  const bytesPerLine = u32(48), ncolors = u32(76);
  const start = headerSize + ncolors * 12;
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const o = start + y * bytesPerLine + x * (bpp / 8);
      const px = byteOrder === 0 ? buf.readUInt32LE(o) : buf.readUInt32BE(o);
      const d = (y * width + x) * 3;
      rgb[d] = (px >> 16) & 255; rgb[d + 1] = (px >> 8) & 255; rgb[d + 2] = px & 255;
    }
  }
  return { width, height, rgb };
}

export function distinctColours({ rgb }) {
  const seen = new Set();
  for (let i = 0; i < rgb.length; i += 3) seen.add((rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2]);
  return seen.size;
}

export function toPng({ width, height, rgb }) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) rgb.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body) >>> 0);
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}
