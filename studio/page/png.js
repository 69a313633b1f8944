// Reads the palette indices of an indexed PNG, as the server writes a picture: the browser shows
// colours only, and two palette entries may hold the same colour, so the inspector needs the
// index of each pixel from the file itself.

const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

function chunks(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let i = 0; i < SIGNATURE.length; ++i) {
    if (bytes[i] !== SIGNATURE[i]) throw new Error('not a PNG file');
  }
  const found = [];
  for (let at = 8; at + 8 <= bytes.length;) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    if (at + 12 + length > bytes.length) throw new Error('PNG file cut short');
    found.push({ type, data: bytes.subarray(at + 8, at + 8 + length) });
    at += 12 + length;
    if (type === 'IEND') break;
  }
  return found;
}

async function inflate(parts) {
  const stream = new Blob(parts).stream().pipeThrough(new DecompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the row filters in place; rows of `stride` bytes, filter type in front of each.
function unfilter(data, stride, height, bpp) {
  const rows = new Uint8Array(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = data[y * (stride + 1)];
    const source = data.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = rows.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : new Uint8Array(stride);
    for (let x = 0; x < stride; ++x) {
      const a = x >= bpp ? row[x - bpp] : 0;
      const c = x >= bpp ? up[x - bpp] : 0;
      const b = up[x];
      const v = source[x];
      switch (filter) {
        case 0: row[x] = v; break;
        case 1: row[x] = v + a; break;
        case 2: row[x] = v + b; break;
        case 3: row[x] = v + ((a + b) >> 1); break;
        case 4: row[x] = v + paeth(a, b, c); break;
        default: throw new Error(`PNG row filter ${filter}`);
      }
    }
  }
  return rows;
}

// {width, height, indices (one byte a pixel, rows top first), palette ([r, g, b] a entry)}
export async function decodeIndexed(bytes) {
  const found = chunks(bytes);
  const header = found.find((c) => c.type === 'IHDR');
  if (!header) throw new Error('PNG file without a header');
  const h = new DataView(header.data.buffer, header.data.byteOffset, header.data.byteLength);
  const width = h.getUint32(0);
  const height = h.getUint32(4);
  const depth = header.data[8];
  const colourType = header.data[9];
  const interlace = header.data[12];
  if (colourType !== 3) throw new Error('the PNG file is not indexed');
  if (interlace !== 0) throw new Error('interlaced PNG');
  const plte = found.find((c) => c.type === 'PLTE');
  const palette = [];
  if (plte) {
    for (let i = 0; i + 2 < plte.data.length; i += 3) {
      palette.push([plte.data[i], plte.data[i + 1], plte.data[i + 2]]);
    }
  }
  const data = await inflate(found.filter((c) => c.type === 'IDAT').map((c) => c.data));
  const stride = Math.ceil((width * depth) / 8);
  if (data.length < (stride + 1) * height) throw new Error('PNG pixel data cut short');
  const rows = unfilter(data, stride, height, 1);
  const indices = new Uint8Array(width * height);
  const perByte = 8 / depth;
  const mask = (1 << depth) - 1;
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const byte = rows[y * stride + Math.floor(x / perByte)];
      const shift = 8 - depth * ((x % perByte) + 1);
      indices[y * width + x] = (byte >> shift) & mask;
    }
  }
  return { width, height, indices, palette };
}
