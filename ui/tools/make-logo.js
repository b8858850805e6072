// Draws the product logo, public/logo.png: a 1024 x 1024 RGBA disc in the page's blue to
// purple gradient with a white K. Run once with node; the PNG is committed.
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const SIZE = 1024;
const FROM = [0x5b, 0x7c, 0xfa];
const TO = [0xa8, 0x66, 0xf0];

function distanceToSegment(px, py, [ax, ay], [bx, by]) {
  const dx = bx - ax;
  const dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// The K: a stem and two arms, as thick round-capped strokes.
const strokes = [
  [[380, 280], [380, 744]],
  [[660, 280], [400, 530]],
  [[470, 470], [670, 744]],
];
const HALF_STROKE = 52;

function coverage(distanceInside) {
  return Math.max(0, Math.min(1, distanceInside + 0.5));
}

const raw = Buffer.alloc(SIZE * (SIZE * 4 + 1));
for (let y = 0; y < SIZE; y++) {
  const row = y * (SIZE * 4 + 1);
  raw[row] = 0;
  for (let x = 0; x < SIZE; x++) {
    const cx = x + 0.5;
    const cy = y + 0.5;
    const disc = coverage(SIZE / 2 - 8 - Math.hypot(cx - SIZE / 2, cy - SIZE / 2));
    const t = (cx + cy) / (2 * SIZE);
    const glyph = coverage(HALF_STROKE - Math.min(...strokes.map((s) => distanceToSegment(cx, cy, ...s))));
    const i = row + 1 + x * 4;
    for (let c = 0; c < 3; c++) {
      const gradient = FROM[c] + (TO[c] - FROM[c]) * t;
      raw[i + c] = Math.round(gradient + (255 - gradient) * glyph);
    }
    raw[i + 3] = Math.round(255 * disc);
  }
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const out = Buffer.alloc(body.length + 8);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), body.length + 4);
  return out;
}

const header = Buffer.alloc(13);
header.writeUInt32BE(SIZE, 0);
header.writeUInt32BE(SIZE, 4);
header[8] = 8; // bit depth
header[9] = 6; // RGBA
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', header),
  chunk('IDAT', deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
writeFileSync(new URL('../public/logo.png', import.meta.url), png);
