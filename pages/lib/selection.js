// Geometry of the selection page: the rectangle between the press point and the pointer,
// the size label and its place, the veil's cut-out, and the rectangle that is sent.

/** The rectangle spanned by two points, whichever way the drag went. */
export function rectFromPoints(startX, startY, x, y) {
  return {
    left: Math.min(startX, x),
    top: Math.min(startY, y),
    width: Math.abs(startX - x),
    height: Math.abs(startY - y),
  };
}

export function sizeLabelText(width, height) {
  return `${width} × ${height} px`;
}

// Gap between the rectangle (or the page's edge) and the size label.
const LABEL_GAP = 10;

/**
 * Where the size label goes: below and right of the rectangle's bottom-right corner, moved to
 * the rectangle's left or top side when it would leave the page, and 10 px from the page's
 * edge when there is no room there either.
 */
export function labelPosition(rect, labelWidth, labelHeight, pageWidth, pageHeight) {
  let left = rect.left + rect.width + LABEL_GAP;
  let top = rect.top + rect.height + LABEL_GAP;
  if (left + labelWidth > pageWidth) {
    left = rect.left - labelWidth - LABEL_GAP;
    if (left < 0) left = LABEL_GAP;
  }
  if (top + labelHeight > pageHeight) {
    top = rect.top - labelHeight - LABEL_GAP;
    if (top < 0) top = LABEL_GAP;
  }
  return { left, top };
}

/**
 * The veil's clip: the page's frame clockwise, then the rectangle counter-clockwise, joined
 * along the top edge, so that the non-zero fill leaves the rectangle clear.
 */
export function veilClipPath(rect) {
  const l = `${rect.left}px`;
  const t = `${rect.top}px`;
  const r = `${rect.left + rect.width}px`;
  const b = `${rect.top + rect.height}px`;
  const points = [
    "0% 0%", "100% 0%", "100% 100%", "0% 100%", "0% 0%",
    `${l} 0%`, `${l} ${t}`, `${l} ${b}`, `${r} ${b}`, `${r} ${t}`, `${l} ${t}`, `${l} 0%`,
  ];
  return `polygon(${points.join(", ")})`;
}

/** A selection counts only when both sides are longer than 5 px. */
export function isLargeEnough(rect) {
  return rect.width > 5 && rect.height > 5;
}

/** The rectangle as sent to the back end: whole numbers, halves rounded up, never clamped. */
export function regionToSend(rect) {
  return {
    x: Math.round(rect.left),
    y: Math.round(rect.top),
    width: Math.round(rect.width),
    height: Math.round(rect.height),
  };
}
