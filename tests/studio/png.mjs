// PNG files for the browser tests: the exported pictures and the browser's screenshots read into
// RGBA pixels, and small true-colour pictures written for import. Only what those files use:
// 8-bit samples (1 to 8 bits for indexed), no interlacing.

import zlib from 'node:zlib';

const SIGNATURE = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// {width, height, rgba (Buffer), indices (Uint8Array, indexed files only), palette}
export function decodePng(bytes) {
  if (!bytes.subarray(0, 8).equals(SIGNATURE)) throw new Error('not a PNG file');
  let width = 0;
  let height = 0;
  let depth = 0;
  let type = 0;
  let palette = [];
  const idat = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const name = bytes.toString('latin1', at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (name === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      depth = data[8];
      type = data[9];
      if (data[12] !== 0) throw new Error('interlaced PNG');
    } else if (name === 'PLTE') {
      palette = [];
      for (let i = 0; i + 2 < data.length; i += 3) palette.push([data[i], data[i + 1], data[i + 2]]);
    } else if (name === 'IDAT') {
      idat.push(data);
    }
    at += 12 + length;
    if (name === 'IEND') break;
  }
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[type];
  if (depth !== 8 && type !== 3) throw new Error(`PNG of ${depth}-bit samples`);
  const bpp = Math.max(1, (channels * depth) / 8);
  const stride = Math.ceil((width * channels * depth) / 8);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; ++x) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= bpp ? rows[y * stride + x - bpp] : 0;
      const b = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const c = x >= bpp && y > 0 ? rows[(y - 1) * stride + x - bpp] : 0;
      const add = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
      if (add === undefined) throw new Error(`PNG row filter ${filter}`);
      rows[y * stride + x] = (v + add) & 0xff;
    }
  }
  const rgba = Buffer.alloc(width * height * 4);
  const indices = type === 3 ? new Uint8Array(width * height) : undefined;
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const o = (y * width + x) * 4;
      const row = y * stride;
      if (type === 3) {
        const perByte = 8 / depth;
        const shift = 8 - depth * ((x % perByte) + 1);
        const index = (rows[row + Math.floor(x / perByte)] >> shift) & ((1 << depth) - 1);
        indices[y * width + x] = index;
        const [r, g, b] = palette[index] || [0, 0, 0];
        rgba.set([r, g, b, 255], o);
      } else if (type === 2) {
        rgba.set([rows[row + x * 3], rows[row + x * 3 + 1], rows[row + x * 3 + 2], 255], o);
      } else if (type === 6) {
        rows.copy(rgba, o, row + x * 4, row + x * 4 + 4);
      } else {
        const g = rows[row + x * channels];
        rgba.set([g, g, g, type === 4 ? rows[row + x * 2 + 1] : 255], o);
      }
    }
  }
  return { width, height, rgba, indices, palette };
}

function crc32(buffer) {
  let crc = ~0;
  for (const byte of buffer) {
    crc ^= byte;
    for (let k = 0; k < 8; ++k) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

function chunk(name, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(name, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// An RGB PNG of width x height whose pixel (x, y) is colour(x, y) = [r, g, b].
export function encodeRgbPng(width, height, colour) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) raw.set(colour(x, y), y * (width * 3 + 1) + 1 + x * 3);
  }
  return Buffer.concat([SIGNATURE, chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// The pixels of a decoded picture enlarged `scale` times, nearest neighbour.
export function enlarge({ width, height, rgba }, scale) {
  const out = Buffer.alloc(width * scale * height * scale * 4);
  for (let y = 0; y < height * scale; ++y) {
    for (let x = 0; x < width * scale; ++x) {
      const from = (Math.floor(y / scale) * width + Math.floor(x / scale)) * 4;
      rgba.copy(out, (y * width * scale + x) * 4, from, from + 4);
    }
  }
  return out;
}
