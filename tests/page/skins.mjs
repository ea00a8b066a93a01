// Skin pictures made on the spot: a tiny PNG encoder and a painter that fills
// the standard skin layout with known colours, so a test can tell which part
// of the figure came from which rectangle.
import zlib from 'node:zlib';

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(body) >>> 0);
  return Buffer.concat([len, body, crc]);
}

// RGBA PNG of w × h; pixel(x, y) gives [r, g, b, a].
export function png(w, h, pixel) {
  const raw = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++) {
    const row = y * (w * 4 + 1);
    raw[row] = 0;
    for (let x = 0; x < w; x++) raw.set(pixel(x, y), row + 1 + x * 4);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Rectangles of the layout in 64-wide units: [x, y, w, h, colour].
const INNER = [
  [0, 0, 32, 16, [214, 170, 130]], // head
  [0, 16, 16, 16, [60, 70, 160]], // right leg
  [16, 16, 24, 16, [60, 160, 170]], // body
  [40, 16, 16, 16, [214, 170, 130]], // right arm
  [16, 48, 16, 16, [70, 80, 180]], // left leg
  [32, 48, 16, 16, [200, 160, 120]], // left arm
];
const HAT = [32, 0, 32, 16, [120, 60, 40]];
const OUTER = [
  [0, 32, 16, 16, [40, 40, 120]],
  [16, 32, 24, 16, [200, 70, 110]],
  [40, 32, 16, 16, [200, 70, 110]],
  [0, 48, 16, 16, [40, 40, 120]],
  [48, 48, 16, 16, [200, 70, 110]],
];
// The right arm's front face (classic: 44,20 4×12; slim: 44,20 3×12) gets a
// red first column, so a mirrored copy shows it on the other side.
const MARK = [44, 20, 1, 12, [230, 20, 20]];

// size: 64 or 128 wide; legacy: half as high; hat, outer: paint those layers.
export function skinPNG({ size = 64, legacy = false, hat = true, outer = false } = {}) {
  const k = size / 64;
  const rects = [...INNER, ...(hat ? [HAT] : []), ...(outer && !legacy ? OUTER : []), MARK];
  const h = legacy ? size / 2 : size;
  return png(size, h, (x, y) => {
    const ux = x / k;
    const uy = y / k;
    let c = null;
    for (const [rx, ry, rw, rh, col] of rects) {
      if (ux >= rx && ux < rx + rw && uy >= ry && uy < ry + rh) c = col;
    }
    if (!c) return [0, 0, 0, 0];
    // A faint checker makes the pixels visible in screenshots.
    const d = ((Math.floor(ux) + Math.floor(uy)) & 1) ? 12 : 0;
    return [Math.max(0, c[0] - d), Math.max(0, c[1] - d), Math.max(0, c[2] - d), 255];
  });
}
