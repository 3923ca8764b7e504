import { invoke, listen, withBridge } from "./bridge.js";
import { blurDecision, fitPopupHeight } from "./lib/popup.js";

const PIN_KEY = "korvani_popup_pinned";
const COPY_FEEDBACK_MS = 1500;
const FIT_DELAY_MS = 30;

const textArea = document.getElementById("popup-text");
const pinButton = document.getElementById("popup-pin-btn");
const closeButton = document.getElementById("popup-close-btn");
const copyButton = document.getElementById("popup-copy-btn");
const header = document.querySelector(".popup-header");

let isPinned = localStorage.getItem(PIN_KEY) === "true";
let lastShowTime = 0;
let lastMouseDownTime = 0;
let isMouseInside = false;
let copyFeedbackTimer = null;

pinButton.classList.toggle("active", isPinned);

/** Fits the window's height to the text; the width stays what the window has now. */
async function adjustWindowSize() {
  textArea.style.height = "auto";
  const { windowHeight, textHeight } = fitPopupHeight(textArea.scrollHeight);
  textArea.style.height = `${textHeight}px`;
  await withBridge("Failed to resize window:", async (bridge) => {
    const size = await bridge.window.innerSize();
    const scale = await bridge.window.scaleFactor();
    await bridge.invoke("resize_popup", { width: size.width / scale, height: windowHeight });
  });
}

function closePopup() {
  return invoke("hide_window", { label: "popup" }, "Failed to hide popup:");
}

function handleBlur() {
  const decision = blurDecision({ isPinned, isMouseInside, lastMouseDownTime, lastShowTime }, Date.now());
  if (decision === "hide") closePopup();
}

function handleFocus() {
  lastShowTime = Date.now();
}

function onResult(text) {
  lastShowTime = Date.now();
  textArea.value = typeof text === "string" ? text : String(text ?? "");
  textArea.focus({ preventScroll: true });
  textArea.scrollTop = 0;
  setTimeout(adjustWindowSize, FIT_DELAY_MS);
}

async function copyText() {
  const text = textArea.value;
  if (text === "") return;
  try {
    await navigator.clipboard.writeText(text);
  } catch (error) {
    console.error("无法复制文本: ", error);
    return;
  }
  copyButton.classList.add("success");
  clearTimeout(copyFeedbackTimer);
  copyFeedbackTimer = setTimeout(() => copyButton.classList.remove("success"), COPY_FEEDBACK_MS);
}

function togglePin() {
  isPinned = !isPinned;
  localStorage.setItem(PIN_KEY, String(isPinned));
  pinButton.classList.toggle("active", isPinned);
}

async function watchFocus() {
  const unlisten = await withBridge("Failed to listen focus changes:", (bridge) =>
    bridge.window.onFocusChanged((focused) => (focused ? handleFocus() : handleBlur())),
  );
  if (unlisten) return;
  // Without the shell's focus event the browser window's own events stand in.
  window.addEventListener("focus", handleFocus);
  window.addEventListener("blur", handleBlur);
}

document.body.addEventListener("mouseenter", () => {
  isMouseInside = true;
});
document.body.addEventListener("mouseleave", () => {
  isMouseInside = false;
});
document.addEventListener(
  "mousedown",
  () => {
    lastMouseDownTime = Date.now();
  },
  true,
);

header.addEventListener("mousedown", (event) => {
  if (event.button !== 0 || event.target.closest("button")) return;
  withBridge("Failed to start dragging:", (bridge) => bridge.window.startDragging());
});

pinButton.addEventListener("click", togglePin);
closeButton.addEventListener("click", closePopup);
copyButton.addEventListener("click", copyText);

listen("ocr_popup_result", onResult);
watchFocus();
