import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import test from "node:test";

test("the logo is a 1003 × 1003 8-bit RGBA PNG", () => {
  const png = readFileSync(new URL("../assets/logo.png", import.meta.url));
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(png.toString("latin1", 12, 16), "IHDR");
  assert.equal(png.readUInt32BE(16), 1003);
  assert.equal(png.readUInt32BE(20), 1003);
  assert.equal(png[24], 8, "bit depth");
  assert.equal(png[25], 6, "colour type RGBA");
});
