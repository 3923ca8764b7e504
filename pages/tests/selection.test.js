import assert from "node:assert/strict";
import test from "node:test";
import {
  isLargeEnough,
  labelPosition,
  rectFromPoints,
  regionToSend,
  sizeLabelText,
  veilClipPath,
} from "../lib/selection.js";

test("dragging either way between two points gives the same rectangle", () => {
  const expected = { left: 10, top: 20, width: 90, height: 30 };
  assert.deepEqual(rectFromPoints(10, 20, 100, 50), expected);
  assert.deepEqual(rectFromPoints(100, 50, 10, 20), expected);
  assert.deepEqual(rectFromPoints(10, 50, 100, 20), expected);
});

test("a selection counts only with both sides longer than 5 px", () => {
  const cases = [
    [0, 0, false],
    [5, 200, false],
    [200, 5, false],
    [5.4, 100, true],
    [6, 6, true],
  ];
  for (const [width, height, expected] of cases) {
    assert.equal(isLargeEnough({ left: 0, top: 0, width, height }), expected, `${width} x ${height}`);
  }
});

test("the sent rectangle is rounded with halves up and never clamped", () => {
  assert.deepEqual(regionToSend({ left: 10.5, top: -2.5, width: 99.49, height: 3000.5 }), {
    x: 11,
    y: -2,
    width: 99,
    height: 3001,
  });
  assert.deepEqual(regionToSend({ left: -40.6, top: 2000, width: 6, height: 6 }), {
    x: -41,
    y: 2000,
    width: 6,
    height: 6,
  });
});

test("the size label reads width × height px", () => {
  assert.equal(sizeLabelText(0, 0), "0 × 0 px");
  assert.equal(sizeLabelText(640, 48), "640 × 48 px");
});

test("the size label moves away from the page's edges", () => {
  const label = [80, 24];
  const page = [1920, 1080];
  const cases = [
    // below right of the rectangle
    [{ left: 100, top: 100, width: 200, height: 100 }, { left: 310, top: 210 }],
    // right edge: to the rectangle's left side
    [{ left: 1700, top: 100, width: 200, height: 100 }, { left: 1610, top: 210 }],
    // bottom edge: above the rectangle
    [{ left: 100, top: 900, width: 200, height: 160 }, { left: 310, top: 866 }],
    // no room on the left or above either: 10 px from the page's edge
    [{ left: 30, top: 20, width: 1870, height: 1050 }, { left: 10, top: 10 }],
    // exactly fitting stays in place
    [{ left: 0, top: 0, width: 1830, height: 1046 }, { left: 1840, top: 1056 }],
  ];
  for (const [rect, expected] of cases) {
    assert.deepEqual(labelPosition(rect, ...label, ...page), expected, JSON.stringify(rect));
  }
});

test("the veil's cut-out traces the frame, then the rectangle the other way", () => {
  assert.equal(
    veilClipPath({ left: 10, top: 20, width: 30, height: 40 }),
    "polygon(0% 0%, 100% 0%, 100% 100%, 0% 100%, 0% 0%, 10px 0%, 10px 20px, 10px 60px, " +
      "40px 60px, 40px 20px, 10px 20px, 10px 0%)",
  );
});
