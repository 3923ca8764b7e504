import { getBridge, invoke, listen, withBridge } from "./bridge.js";
import {
  isLargeEnough,
  labelPosition,
  rectFromPoints,
  regionToSend,
  sizeLabelText,
  veilClipPath,
} from "./lib/selection.js";

const dimLayer = document.getElementById("dim-layer");
const selectionBox = document.getElementById("selection-box");
const sizeTooltip = document.getElementById("size-tooltip");

const RENDER_TIMER = "frontend-render-mask";

let currentMode = "ocr";
let isDrawing = false;
let startX = 0;
let startY = 0;
let veilShown = false;
// When the mode event arrived, for the trace of how long the frozen picture took to show;
// null when no mode event waits for its picture.
let renderStart = null;
// Counts the pictures asked for: a picture that is ready after a newer freeze or mode event
// is not shown.
let pictureTurn = 0;
// The frozen picture is painted by the window itself, under the page, wherever the shell can
// (the page's transparent background shows it and the web process holds no copy); otherwise
// by an image element behind everything that covers the page. `backdropAsked` is whether the
// window may paint one now; `shownPicture` is the image element while the page shows one. The
// element that was decoded is the one painted, so that picture is loaded and decoded once (a
// CSS background would load and decode its address a second time, after the window is shown).
// Both are let go when the use ends, so that nothing holds a screen that is no longer shown.
let backdropAsked = false;
let shownPicture = null;

function setVeil(shown) {
  veilShown = shown;
  dimLayer.style.display = shown ? "block" : "none";
}

function clearCutOut() {
  dimLayer.style.clipPath = "";
}

function hideSelection() {
  selectionBox.style.display = "none";
  sizeTooltip.style.display = "none";
}

function placeBox(rect) {
  selectionBox.style.left = `${rect.left}px`;
  selectionBox.style.top = `${rect.top}px`;
  selectionBox.style.width = `${rect.width}px`;
  selectionBox.style.height = `${rect.height}px`;
}

function dropElement() {
  if (shownPicture !== null) {
    shownPicture.remove();
    shownPicture.removeAttribute("src");
    shownPicture = null;
  }
}

function dropPicture() {
  pictureTurn += 1;
  dropElement();
  if (backdropAsked) {
    backdropAsked = false;
    withBridge("Failed to clear the frozen screen:", (bridge) => bridge.window?.setBackdrop?.(null));
  }
}

function traceRender() {
  if (renderStart !== null) {
    console.log(`${RENDER_TIMER}: ${(performance.now() - renderStart).toFixed(3)} ms`);
    renderStart = null;
  }
}

function onModeEvent(mode) {
  console.log("⏱️ [前端埋点] 收到 set_snipper_mode 事件");
  renderStart = performance.now();
  currentMode = mode;
  dropPicture();
  clearCutOut();
  setVeil(false);
}

// The page's own picture becomes the background only once it is decoded.
function showElement(url, turn) {
  const picture = new Image();
  picture.id = "frozen-picture";
  picture.alt = "";
  picture.draggable = false;
  picture.src = url;
  return picture
    .decode()
    .catch(() => {}) // an unreadable picture still ends up as the background, as before
    .then(() => {
      if (turn !== pictureTurn) {
        picture.removeAttribute("src");
        return;
      }
      dropElement();
      shownPicture = picture;
      document.body.prepend(picture);
      traceRender();
    });
}

// The window's showing waits until the picture is painted: the first frame on the screen
// already holds the whole picture. A newer picture replaces this one in the window without a
// frame of none between them.
function showPicture(bridge, url) {
  const turn = pictureTurn;
  let painted = Promise.resolve(false);
  if (typeof bridge.window?.setBackdrop === "function") {
    backdropAsked = true;
    painted = bridge.window.setBackdrop(url).catch((error) => {
      console.error("Failed to paint the frozen screen:", error);
      return false;
    });
  }
  const shown = painted.then((byWindow) => {
    if (turn !== pictureTurn) return undefined;
    if (!byWindow) return showElement(url, turn);
    dropElement();
    traceRender();
    return undefined;
  });
  bridge.window?.showAfter?.(shown);
}

function onFreezeEvent(path) {
  console.log("⏱️ [前端埋点] 收到 freeze_screen 事件");
  const bridge = getBridge();
  pictureTurn += 1;
  setVeil(true);
  if (typeof path === "string" && path !== "" && bridge) {
    showPicture(bridge, bridge.convertFileSrc(path));
  } else {
    dropPicture();
    traceRender();
  }
}

function onPress(event) {
  if (event.button !== 0) return;
  isDrawing = true;
  startX = event.clientX;
  startY = event.clientY;
  placeBox({ left: startX, top: startY, width: 0, height: 0 });
  selectionBox.style.display = "block";
  sizeTooltip.textContent = sizeLabelText(0, 0);
  sizeTooltip.style.left = `${startX + 10}px`;
  sizeTooltip.style.top = `${startY + 15}px`;
  sizeTooltip.style.display = "block";
}

function onMove(event) {
  if (!isDrawing) return;
  const rect = rectFromPoints(startX, startY, event.clientX, event.clientY);
  placeBox(rect);
  if (veilShown) dimLayer.style.clipPath = veilClipPath(rect);
  sizeTooltip.textContent = sizeLabelText(rect.width, rect.height);
  const place = labelPosition(
    rect,
    sizeTooltip.offsetWidth,
    sizeTooltip.offsetHeight,
    window.innerWidth,
    window.innerHeight,
  );
  sizeTooltip.style.left = `${place.left}px`;
  sizeTooltip.style.top = `${place.top}px`;
}

async function onRelease(event) {
  if (!isDrawing) return;
  isDrawing = false;
  const rect = rectFromPoints(startX, startY, event.clientX, event.clientY);
  hideSelection();
  if (veilShown) clearCutOut();
  if (isLargeEnough(rect)) {
    const command = currentMode === "monitor" ? "on_monitor_region_selected" : "on_snipped";
    await invoke(command, regionToSend(rect), "Failed to invoke snipped event:");
  }
  currentMode = "ocr";
  await invoke("hide_window", { label: "snipper" }, "Failed to hide snipper window:");
  if (!isDrawing) endUse();
}

// The use is over and the window hidden: the page lets go of the frozen picture.
function endUse() {
  dropPicture();
}

function onKey(event) {
  if (event.key !== "Escape") return;
  // Handled here: a key press that the page leaves unhandled goes back to the window, which
  // this very press hides, and the web view then swallows the next key press after the window
  // is shown again (the next capture's Esc).
  event.preventDefault();
  isDrawing = false;
  hideSelection();
  invoke("hide_window", { label: "snipper" }, "Failed to hide snipper window via ESC:").then(() => {
    if (!isDrawing) endUse();
  });
}

document.addEventListener("mousedown", onPress);
document.addEventListener("mousemove", onMove);
document.addEventListener("mouseup", onRelease);
document.addEventListener("keydown", onKey);

listen("set_snipper_mode", onModeEvent);
listen("freeze_screen", onFreezeEvent);
