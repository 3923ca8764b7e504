// Decisions of the result window: how tall the window gets for its text, and whether a loss
// of focus hides it.

// Header 26, footer 28 and paddings 16.
const CHROME_HEIGHT = 70;
const MIN_WINDOW_HEIGHT = 120;
const MAX_WINDOW_HEIGHT = 350;
const MIN_TEXT_HEIGHT = 24;
const ROOM_BELOW_TEXT = 6;

/** Window height and text-area height for a text area of the given scroll height. */
export function fitPopupHeight(scrollHeight) {
  const h = scrollHeight < MIN_TEXT_HEIGHT ? MIN_TEXT_HEIGHT : scrollHeight + ROOM_BELOW_TEXT;
  const windowHeight = h + CHROME_HEIGHT;
  if (windowHeight < MIN_WINDOW_HEIGHT) {
    return { windowHeight: MIN_WINDOW_HEIGHT, textHeight: MIN_WINDOW_HEIGHT - CHROME_HEIGHT };
  }
  if (windowHeight > MAX_WINDOW_HEIGHT) {
    return { windowHeight: MAX_WINDOW_HEIGHT, textHeight: MAX_WINDOW_HEIGHT - CHROME_HEIGHT };
  }
  return { windowHeight, textHeight: h };
}

// A press inside the page may move the focus away (the start of a drag, say).
export const PRESS_GUARD_MS = 500;
// The focus may flicker while the window is being shown.
export const SHOW_GUARD_MS = 300;

/**
 * Why the window stays after a loss of focus ("pinned", "pointer-inside", "recent-press",
 * "just-shown"), or "hide". The tests are taken in this order.
 */
export function blurDecision({ isPinned, isMouseInside, lastMouseDownTime, lastShowTime }, now) {
  if (isPinned) return "pinned";
  if (isMouseInside) return "pointer-inside";
  if (now - lastMouseDownTime < PRESS_GUARD_MS) return "recent-press";
  if (now - lastShowTime < SHOW_GUARD_MS) return "just-shown";
  return "hide";
}
