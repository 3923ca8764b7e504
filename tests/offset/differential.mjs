// Differential test of the round polygon offsetter against Clipper2 itself (its WebAssembly
// build from npm, installed by scripts/setup.sh into .deps/npm).
//
//   node tests/offset/differential.mjs path/to/offset-dump
//
// Builds a table of polygons of the kinds text detection produces (quads of every size and
// angle, in both orientations, and concave polygons), each with the delta that unclipping
// gives it (area * ratio / perimeter), runs Clipper2's InflatePathsD(Round, Polygon, miter 2,
// precision 2, arc tolerance 0) and offset-dump on the same table, and compares the result
// paths vertex for vertex. Exit code 0: all equal; 1: a mismatch (each printed with its case);
// 77: Clipper2 is not installed (the test is skipped).

import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const SKIP = 77;
const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const modules = resolve(root, '.deps', 'npm', 'node_modules');
const clipperEntry = resolve(modules, 'clipper2-wasm', 'dist', 'umd', 'clipper2z.js');

const dumpTool = process.argv[2];
if (!dumpTool || !existsSync(dumpTool)) {
  console.error(`usage: node differential.mjs OFFSET_DUMP (not found: ${dumpTool ?? '(none)'})`);
  process.exit(2);
}
if (!existsSync(clipperEntry)) {
  console.log(`SKIP: Clipper2 (clipper2-wasm) is not installed under ${modules}; run scripts/setup.sh`);
  process.exit(SKIP);
}

// ---------------------------------------------------------------- the table of cases
const f32 = Math.fround;

// A small deterministic generator, so that every run checks the same polygons.
let seed = 0x2545f491;
function random() {
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return seed / 4294967296;
}
const between = (lo, hi) => lo + (hi - lo) * random();

// unclip's delta: in f64 from the f32 points, area * ratio / perimeter.
function unclipDelta(points, ratio) {
  let twice = 0;
  let perimeter = 0;
  for (let i = 0; i < points.length; i++) {
    const [x0, y0] = points[i];
    const [x1, y1] = points[(i + 1) % points.length];
    twice += x0 * y1 - x1 * y0;
    perimeter += Math.hypot(x1 - x0, y1 - y0);
  }
  return (Math.abs(twice) * 0.5 * f32(ratio)) / perimeter;
}

function quad(cx, cy, w, h, degrees) {
  const a = (degrees * Math.PI) / 180;
  const c = Math.cos(a);
  const s = Math.sin(a);
  return [[-w / 2, -h / 2], [w / 2, -h / 2], [w / 2, h / 2], [-w / 2, h / 2]].map(([x, y]) => [
    f32(cx + x * c - y * s),
    f32(cy + x * s + y * c),
  ]);
}

const cases = [];
function add(name, polygon, ratio = 1.5) {
  cases.push({ name, polygon, delta: unclipDelta(polygon, ratio) });
  cases.push({ name: `${name} reversed`, polygon: [...polygon].reverse(), delta: unclipDelta(polygon, ratio) });
}
function addWithDelta(name, polygon, delta) {
  cases.push({ name, polygon, delta });
}

// Axis-aligned quads, integer and fractional corners (box corners are f32 values).
for (const [x, y, w, h] of [
  [0, 0, 10, 10], [3, 7, 40, 12], [12.5, 30.25, 87.75, 19.5], [100, 50, 4, 4], [0, 0, 300, 24],
  [640.5, 480.5, 33.3, 11.1], [5, 5, 3, 3],
]) {
  add(`axis ${x},${y} ${w}x${h}`, [[x, y], [x + w, y], [x + w, y + h], [x, y + h]].map(([a, b]) => [f32(a), f32(b)]));
}
// Rotated quads at several angles.
for (const degrees of [0.5, 1, 2, 5, 10, 15, 22.5, 30, 45, 60, 75, 89, 90.5, 120, 135, 170, -3, -30]) {
  add(`rotated ${degrees}deg 60x14`, quad(200, 120, 60, 14, degrees));
  add(`rotated ${degrees}deg 23.7x9.1`, quad(51.3, 77.9, 23.7, 9.1, degrees));
}
// Thin quads.
for (const [w, h, deg] of [[200, 3, 0], [3, 50, 0], [150, 3.5, 4], [4, 90, 87], [500, 5, -1.5]]) {
  add(`thin ${w}x${h} at ${deg}deg`, quad(300, 300, w, h, deg));
}
// Large quads: coordinates in the thousands.
for (const [cx, cy, w, h, deg] of [
  [3500, 2800, 900, 40, 0], [4000.25, 3000.75, 1200, 64, 2.5], [1800, 7000, 2500, 120, -7],
  [9000, 9000, 30, 600, 91],
]) {
  add(`large ${w}x${h} at ${cx},${cy} ${deg}deg`, quad(cx, cy, w, h, deg));
}
// Random quads like the detector's boxes.
for (let i = 0; i < 60; i++) {
  const w = between(4, 400);
  const h = between(3, Math.min(80, w));
  add(`random quad ${i}`, quad(between(0, 2000), between(0, 2000), w, h, between(-20, 20)));
}
// Concave polygons (text type "seal" gives simplified contours).
const concave = {
  'L shape': [[0, 0], [40, 0], [40, 10], [10, 10], [10, 30], [0, 30]],
  'U shape': [[0, 0], [10, 0], [10, 40], [30, 40], [30, 0], [40, 0], [40, 50], [0, 50]],
  'chevron': [[0, 0], [20, 10], [40, 0], [40, 15], [20, 25], [0, 15]],
  'notched box': [[0, 0], [60, 0], [60, 20], [32, 20], [30, 14], [28, 20], [0, 20]],
  'star': [[50, 0], [61, 35], [98, 35], [68, 57], [79, 91], [50, 70], [21, 91], [32, 57], [2, 35], [39, 35]],
  'T shape': [[0, 0], [60, 0], [60, 12], [36, 12], [36, 50], [24, 50], [24, 12], [0, 12]],
  'tilted L': [[10.5, 3.25], [70.1, 12.8], [68.4, 23.7], [26.6, 17.0], [22.9, 40.2], [7.1, 37.7]],
  'shallow dent': [[0, 0], [50, 1], [100, 0], [100, 20], [0, 20]],
};
for (const [name, pts] of Object.entries(concave)) {
  add(`concave ${name}`, pts.map(([x, y]) => [f32(x), f32(y)]));
}
// A curved band like a seal's text line: an arc of a ring, outer arc then inner arc.
{
  const band = [];
  const steps = 12;
  for (let i = 0; i <= steps; i++) {
    const a = Math.PI * (0.15 + (0.7 * i) / steps);
    band.push([f32(200 - 150 * Math.cos(a)), f32(200 - 150 * Math.sin(a))]);
  }
  for (let i = steps; i >= 0; i--) {
    const a = Math.PI * (0.15 + (0.7 * i) / steps);
    band.push([f32(200 - 118 * Math.cos(a)), f32(200 - 118 * Math.sin(a))]);
  }
  add('concave seal band', band);
}
// A wavy text contour, as approx_polygon leaves it.
{
  const top = [];
  const bottom = [];
  for (let i = 0; i <= 10; i++) {
    top.push([f32(10 + i * 12), f32(20 + ((i % 2) ? 3.5 : 0))]);
    bottom.push([f32(10 + i * 12), f32(38 - ((i % 3) ? 2.25 : 0))]);
  }
  add('concave wavy contour', [...top, ...bottom.reverse()]);
}
// Other unclip ratios and small deltas, where the arc rule's |delta| * pi limit takes over.
add('ratio 2.0 rotated quad', quad(90, 40, 50, 12, 12), 2.0);
add('ratio 0.5 L shape', concave['L shape'].map(([x, y]) => [f32(x), f32(y)]), 0.5);
for (const delta of [0.004, 0.05, 0.12, 0.15, 0.2, 0.5]) {
  addWithDelta(`square delta ${delta}`, [[0, 0], [10, 0], [10, 10], [0, 10]], delta);
  addWithDelta(`rotated quad delta ${delta}`, quad(30, 30, 20, 8, 33), delta);
}
// Degenerate input: collinear points, repeated points, one point.
addWithDelta('collinear points', [[0, 0], [5, 5], [10, 10]], 1);
addWithDelta('collinear points reversed', [[10, 10], [5, 5], [0, 0]], 1);
addWithDelta('repeated corner', [[0, 0], [0, 0], [20, 0], [20, 8], [0, 8], [0, 0]], 2);
addWithDelta('single point', [[7, 7], [7, 7], [7, 7]], 3);
addWithDelta('single point, negative delta', [[7, 7]], -3);
addWithDelta('single point, sub-unit delta', [[7, 7]], 0.009);
addWithDelta('collinear points, negative delta', [[0, 0], [5, 5], [10, 10]], -1);
addWithDelta('two points', [[3, 4], [30.5, 12.25]], 2);
// Shrinking: every corner turns concave and the union removes the loops.
addWithDelta('shrink axis quad', [[0, 0], [40, 0], [40, 20], [0, 20]], -3);
addWithDelta('shrink rotated quad', quad(100, 100, 60, 30, 17), -4);

// ---------------------------------------------------------------- Clipper2
const require = createRequire(import.meta.url);
const factory = require(clipperEntry);
const C = await factory();

function clipperInflate(polygon, delta) {
  const paths = new C.PathsD();
  const path = C.MakePathD(polygon.flat());
  paths.push_back(path);
  const result = C.InflatePathsD(paths, delta, C.JoinType.Round, C.EndType.Polygon, 2.0, 2, 0);
  const out = [];
  for (let i = 0; i < result.size(); i++) {
    const p = result.get(i);
    const pts = [];
    for (let j = 0; j < p.size(); j++) {
      const q = p.get(j);
      pts.push([q.x, q.y]);
    }
    out.push(pts);
  }
  result.delete();
  paths.delete();
  path.delete();
  return out;
}

// ---------------------------------------------------------------- ours
const input = cases.map((c) => JSON.stringify({ polygon: c.polygon, delta: c.delta })).join('\n') + '\n';
const run = spawnSync(dumpTool, [], { input, encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 });
if (run.status !== 0) {
  console.error(`offset-dump failed (status ${run.status}): ${run.stderr}`);
  process.exit(1);
}
const ours = run.stdout.trim().split('\n').map((l) => JSON.parse(l));
if (ours.length !== cases.length) {
  console.error(`offset-dump answered ${ours.length} lines for ${cases.length} cases`);
  process.exit(1);
}

// ---------------------------------------------------------------- comparison
const units = (v) => Math.round(v * 100);
const show = (paths) => JSON.stringify(paths.map((p) => p.map(([x, y]) => [units(x), units(y)])));

let exact = 0;
const failures = [];
cases.forEach((c, i) => {
  const theirs = clipperInflate(c.polygon, c.delta);
  const mine = ours[i].paths;
  if (!mine) {
    failures.push(`${c.name}: offset-dump error ${ours[i].error}`);
    return;
  }
  let same = theirs.length === mine.length;
  for (let p = 0; same && p < theirs.length; p++) {
    same = theirs[p].length === mine[p].length &&
      theirs[p].every(([x, y], k) => x === mine[p][k][0] && y === mine[p][k][1]);
  }
  if (same) {
    exact++;
    return;
  }
  failures.push(
    `${c.name}: polygon ${JSON.stringify(c.polygon)} delta ${c.delta}\n` +
    `  Clipper2 (${theirs.map((p) => p.length).join('+')} points, in 0.01 units): ${show(theirs)}\n` +
    `  ours     (${mine.map((p) => p.length).join('+')} points): ${show(mine)}`);
});

for (const f of failures) console.log(`MISMATCH ${f}`);
console.log(`offset differential: ${cases.length} cases, ${exact} exact, ${failures.length} mismatched`);
process.exit(failures.length === 0 ? 0 : 1);
