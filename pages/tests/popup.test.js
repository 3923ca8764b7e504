import assert from "node:assert/strict";
import test from "node:test";
import { blurDecision, fitPopupHeight } from "../lib/popup.js";

test("the window fits its text between 120 and 350 px", () => {
  const cases = [
    // scroll height, window height, text-area height
    [0, 120, 50],
    [23, 120, 50],
    [24, 120, 50],
    [44, 120, 50],
    [45, 121, 51],
    [200, 276, 206],
    [274, 350, 280],
    [275, 350, 280],
    [2000, 350, 280],
  ];
  for (const [scrollHeight, windowHeight, textHeight] of cases) {
    assert.deepEqual(fitPopupHeight(scrollHeight), { windowHeight, textHeight }, `scroll height ${scrollHeight}`);
  }
});

test("a loss of focus hides the window only when no guard holds, tested in order", () => {
  const now = 10_000;
  const idle = { isPinned: false, isMouseInside: false, lastMouseDownTime: 0, lastShowTime: 0 };
  const cases = [
    [idle, "hide"],
    [{ ...idle, isPinned: true, isMouseInside: true }, "pinned"],
    [{ ...idle, isMouseInside: true, lastShowTime: now }, "pointer-inside"],
    [{ ...idle, lastMouseDownTime: now - 499, lastShowTime: now }, "recent-press"],
    [{ ...idle, lastMouseDownTime: now - 500 }, "hide"],
    [{ ...idle, lastShowTime: now - 299 }, "just-shown"],
    [{ ...idle, lastShowTime: now - 300 }, "hide"],
  ];
  for (const [state, expected] of cases) {
    assert.equal(blurDecision(state, now), expected, JSON.stringify(state));
  }
});
