import { getBridge, invoke, listen } from "./bridge.js";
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
// Counts the pictures asked for: a picture that finishes decoding after a newer freeze or
// mode event is not shown.
let pictureTurn = 0;
// The frozen picture, an image element behind everything that covers the page, while the page
// shows it. The element that was decoded is the one painted, so the picture is loaded and
// decoded once (a CSS background would load and decode its address a second time, after the
// window is shown). Let go when the use ends, so that a hidden page holds no copy of a screen
// that is no longer shown.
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

function dropPicture() {
  pictureTurn += 1;
  if (shownPicture !== null) {
    shownPicture.remove();
    shownPicture.removeAttribute("src");
    shownPicture = null;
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

// The picture becomes the background only once it is decoded, and the window's showing waits
// for that: the first frame on the screen already holds the whole picture.
function showPicture(bridge, url) {
  const turn = pictureTurn;
  const picture = new Image();
  picture.id = "frozen-picture";
  picture.alt = "";
  picture.draggable = false;
  picture.src = url;
  const shown = picture
    .decode()
    .catch(() => {}) // an unreadable picture still ends up as the background, as before
    .then(() => {
      if (turn !== pictureTurn) {
        picture.removeAttribute("src");
        return;
      }
      shownPicture = picture;
      document.body.prepend(picture);
      traceRender();
    });
  bridge.window?.showAfter?.(shown);
}

function onFreezeEvent(path) {
  console.log("⏱️ [前端埋点] 收到 freeze_screen 事件");
  const bridge = getBridge();
  dropPicture();
  setVeil(true);
  if (typeof path === "string" && path !== "" && bridge) {
    showPicture(bridge, bridge.convertFileSrc(path));
  } else {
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
