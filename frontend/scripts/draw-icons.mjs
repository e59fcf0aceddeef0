// Draws the two application icons as 1024 x 1024 RGBA PNG files.
// Usage: node scripts/draw-icons.mjs [output directory]
// The output is deterministic, so the committed PNGs only change when the
// artwork here changes.

import { writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const SIZE = 1024;
// Samples per axis on pixels that straddle an edge; interior pixels take one.
const EDGE_SAMPLES = 4;

// ---------------------------------------------------------------- PNG writer

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function encodePng(width, height, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per channel
  header[9] = 6; // colour type: RGBA
  header[10] = 0; // deflate
  header[11] = 0; // adaptive filtering
  header[12] = 0; // no interlace
  const stride = width * 4;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y += 1) {
    raw[y * (stride + 1)] = 0; // filter: none
    rgba.copy(raw, y * (stride + 1) + 1, y * stride, (y + 1) * stride);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// ------------------------------------------------------------------ geometry
// Shapes are signed distance functions in pixel units: negative inside.

function roundedRect(cx, cy, halfWidth, halfHeight, radius) {
  return (x, y) => {
    const qx = Math.abs(x - cx) - (halfWidth - radius);
    const qy = Math.abs(y - cy) - (halfHeight - radius);
    return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - radius;
  };
}

const box = (x0, y0, x1, y1, radius = 0) =>
  roundedRect((x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2, radius);

const ring = (cx, cy, radius, width) => (x, y) => Math.abs(Math.hypot(x - cx, y - cy) - radius) - width / 2;
const union = (...shapes) => (x, y) => Math.min(...shapes.map((s) => s(x, y)));
const clipRight = (shape, xMin) => (x, y) => Math.max(shape(x, y), xMin - x);

// ------------------------------------------------------------------- drawing

function mix(a, b, t) {
  return a.map((v, i) => v + (b[i] - v) * t);
}

function hex(text) {
  const n = parseInt(text.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

// Fraction of the pixel covered by the shape, supersampled near its edge.
function coverage(shape, px, py) {
  const d = shape(px + 0.5, py + 0.5);
  if (d <= -1) return 1;
  if (d >= 1) return 0;
  let inside = 0;
  for (let sy = 0; sy < EDGE_SAMPLES; sy += 1) {
    for (let sx = 0; sx < EDGE_SAMPLES; sx += 1) {
      if (shape(px + (sx + 0.5) / EDGE_SAMPLES, py + (sy + 0.5) / EDGE_SAMPLES) < 0) inside += 1;
    }
  }
  return inside / (EDGE_SAMPLES * EDGE_SAMPLES);
}

// Source-over compositing of one straight-alpha colour onto the pixel.
function blend(pixels, offset, rgb, alpha) {
  if (alpha <= 0) return;
  const dstA = pixels[offset + 3] / 255;
  const outA = alpha + dstA * (1 - alpha);
  for (let i = 0; i < 3; i += 1) {
    const dst = pixels[offset + i];
    pixels[offset + i] = Math.round((rgb[i] * alpha + dst * dstA * (1 - alpha)) / outA);
  }
  pixels[offset + 3] = Math.round(outA * 255);
}

function drawIcon({ top, bottom, glyph, glyphColour, glow }) {
  const pixels = Buffer.alloc(SIZE * SIZE * 4);
  // Leave a transparent margin around the tile, as desktop icons do.
  const tile = roundedRect(SIZE / 2, SIZE / 2, 412, 412, 92);
  const topRgb = hex(top);
  const bottomRgb = hex(bottom);
  const glowRgb = hex(glow);
  const glyphRgb = hex(glyphColour);
  for (let y = 0; y < SIZE; y += 1) {
    for (let x = 0; x < SIZE; x += 1) {
      const offset = (y * SIZE + x) * 4;
      const tileCover = coverage(tile, x, y);
      if (tileCover === 0) continue;
      const t = (x + y) / (2 * SIZE);
      blend(pixels, offset, mix(topRgb, bottomRgb, t), tileCover);
      // A soft light in the upper left corner gives the tile some depth.
      const light = Math.max(0, 1 - Math.hypot(x - 300, y - 260) / 620) * 0.35;
      blend(pixels, offset, glowRgb, light * tileCover);
      const glyphCover = coverage(glyph, x, y);
      blend(pixels, offset, glyphRgb, glyphCover * tileCover);
    }
  }
  return pixels;
}

// A broad "H" inside a thin ring.
const halvorineGlyph = union(
  box(332, 292, 432, 732, 28),
  box(592, 292, 692, 732, 28),
  box(332, 466, 692, 558, 20),
  ring(512, 512, 300, 26),
);

// A "P" whose bowl is a thick ring joined to the stem.
const pimbrascoGlyph = union(box(352, 244, 452, 780, 36), clipRight(ring(500, 420, 128, 96), 402));

const ICONS = {
  'halvorine.png': { top: '#38BDF8', bottom: '#3730A3', glow: '#FFFFFF', glyph: halvorineGlyph, glyphColour: '#FFFFFF' },
  'pimbrasco.png': { top: '#FDBA74', bottom: '#BE185D', glow: '#FFFFFF', glyph: pimbrascoGlyph, glyphColour: '#FFFFFF' },
};

const here = dirname(fileURLToPath(import.meta.url));
const outDir = resolve(process.argv[2] ?? join(here, '..', 'src', 'assets', 'icons'));
mkdirSync(outDir, { recursive: true });
for (const [file, design] of Object.entries(ICONS)) {
  const png = encodePng(SIZE, SIZE, drawIcon(design));
  writeFileSync(join(outDir, file), png);
  console.log(`${join(outDir, file)}: ${png.length} bytes`);
}
