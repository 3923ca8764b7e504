// The translation panel's page: the last translated lines of monitoring, fed by the main
// page's events, with a header to drag the window by and a close button.
import { listen, withBridge } from "./bridge.js";
import { TRANSLATION_PANEL_LABEL, tidyPanelLines } from "./lib/overlay-feed.js";

const PLACEHOLDER_TEXT = "等待翻译...";

const header = document.getElementById("translation-panel-header");
const closeButton = document.getElementById("translation-panel-close");
const linesElement = document.getElementById("translation-panel-lines");

// The lines last shown, as JSON; "[]" after the placeholder.
let lastSignature = "";

function renderPanel(lines = []) {
  const shown = tidyPanelLines(lines);
  const signature = JSON.stringify(shown);
  if (signature === lastSignature) return;
  lastSignature = signature;
  linesElement.replaceChildren();
  if (shown.length === 0) {
    const placeholder = document.createElement("div");
    placeholder.className = "translation-panel-placeholder";
    placeholder.textContent = PLACEHOLDER_TEXT;
    linesElement.appendChild(placeholder);
    return;
  }
  for (const line of shown) {
    const element = document.createElement("div");
    element.className = "translation-panel-line";
    element.textContent = line;
    linesElement.appendChild(element);
  }
  dropLinesThatDoNotFit();
}

// The lines stand at the bottom and the oldest would be cut at the top: a line is shown whole
// or not at all, the newest always.
function dropLinesThatDoNotFit() {
  const top = linesElement.getBoundingClientRect().top + (Number.parseFloat(getComputedStyle(linesElement).paddingTop) || 0);
  while (linesElement.children.length > 1 && linesElement.firstElementChild.getBoundingClientRect().top < top - 0.5) {
    linesElement.firstElementChild.remove();
  }
}

function onUpdate(payload) {
  renderPanel(Array.isArray(payload?.lines) ? payload.lines : []);
}

function onClear() {
  lastSignature = "";
  renderPanel([]);
}

header.addEventListener("mousedown", (event) => {
  if (event.button !== 0 || event.target.closest("#translation-panel-close")) return;
  withBridge("Failed to start translation panel drag:", (bridge) => bridge.window.startDragging(), {
    level: "warn",
  });
});

closeButton.addEventListener("click", () =>
  withBridge(
    "Failed to close translation panel:",
    async (bridge) => {
      await bridge.event.emit("translation-panel-closed", null);
      await bridge.invoke("hide_window", { label: TRANSLATION_PANEL_LABEL });
    },
    { level: "warn" },
  ),
);

async function start() {
  await Promise.all([listen("translation-overlay-update", onUpdate), listen("translation-overlay-clear", onClear)]);
  await withBridge("Failed to synchronize translation panel:", (bridge) => bridge.event.emit("translation-panel-ready", null), {
    level: "warn",
  });
}

start();
