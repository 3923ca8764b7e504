// The monitoring tab of the main page: the region button, Run and Stop, the interval, the
// de-duplicated log with its copy and clear buttons, and the translation feed of the panel.
import { getBridge, invoke } from "./bridge.js";
import { formatOcrText } from "./lib/merge.js";
import {
  applyMonitorDecision,
  getMonitorTextDecision,
  isUsableMonitorText,
  logParagraphs,
  rememberMonitorText,
} from "./lib/monitor-dedup.js";
import { OverlayFeed } from "./lib/overlay-feed.js";

const RUNNING_STATUS = "监控运行中";
const STOPPED_STATUS = "未开启监控";
const RECOGNIZING_STATUS = "正在识别...";
const CLEARED_STATUS = "已清空日志";
const STATUS_RESET_MS = 1000;
const SIGN_IN_REFUSAL = "请先登录后再使用监控功能。";
const NO_REGION_REFUSAL = "请先点击『框选区域』选择需要监控的屏幕位置！";

function scrollToEnd(textArea) {
  textArea.scrollTop = textArea.scrollHeight;
}

/**
 * The monitoring tab over the main page's elements and state.
 *
 * @param {object} page
 * @param {object} page.els the main page's elements
 * @param {() => object|null} page.getRegion, page.setRegion the rectangle monitoring watches
 * @param {() => boolean} page.getMonitoring
 * @param {(on: boolean) => void} page.setMonitoring
 * @param {() => boolean} page.isSignedIn
 * @param {() => boolean} page.isTranslationEnabled
 * @param {(texts: string[], context: string[]) => Promise<string[]>} page.requestTranslations
 * @param {(message: string) => Promise<boolean>} page.customAlert
 * @param {(tabId: string) => void} page.showTab
 * @param {(mode: string) => void} page.startSelection
 * @param {() => void} page.saveSettings
 * @param {(button: Element, source: Element, label: string) => void} page.bindCopyButton
 */
export function createMonitoring(page) {
  const { els } = page;
  let monitorRecentTexts = [];

  const feed = new OverlayFeed({
    bridge: getBridge,
    requestTranslations: (texts, context) => page.requestTranslations(texts, context),
    isMonitoring: page.getMonitoring,
    isTranslationEnabled: page.isTranslationEnabled,
    translationLog: {
      get: () => els.monitorTranslate.value,
      set: (text) => {
        els.monitorTranslate.value = text;
        scrollToEnd(els.monitorTranslate);
      },
    },
  });

  const hideTranslationOverlay = () => feed.hideTranslationOverlay();

  function showRunState() {
    els.monitorStatus.textContent = page.getMonitoring() ? RUNNING_STATUS : STOPPED_STATUS;
  }

  function onRegionSelected(payload) {
    const { x, y, width, height } = payload ?? {};
    page.setRegion({ x, y, width, height });
    monitorRecentTexts = [];
    feed.clearContext();
    feed.advanceEpoch();
    hideTranslationOverlay();
    els.monitorStatus.textContent = `监控区域已锁定 (${width}x${height})，请点击开始监控`;
    page.showTab("monitor-tab");
  }

  function onOcrStart() {
    els.statusLine.classList.add("loading");
    els.statusLine.style.transform = "translateX(0)";
    els.monitorStatus.textContent = RECOGNIZING_STATUS;
  }

  function onOcrResult(payload) {
    const formatted = formatOcrText(typeof payload?.text === "string" ? payload.text : "", true);
    if (isUsableMonitorText(formatted)) {
      const log = els.monitorResult.value;
      const receivedAt = Date.now();
      const decision = getMonitorTextDecision(logParagraphs(log), formatted, receivedAt, monitorRecentTexts);
      if (decision.action !== "skip") {
        els.monitorResult.value = applyMonitorDecision(log, formatted, decision);
        monitorRecentTexts = rememberMonitorText(monitorRecentTexts, formatted, receivedAt);
        scrollToEnd(els.monitorResult);
        const paragraph = feed.paragraphOf(decision);
        if (page.isTranslationEnabled()) feed.translateMonitorBoxes(payload, formatted, decision, paragraph);
        else hideTranslationOverlay();
      }
    }
    els.statusLine.classList.remove("loading");
    els.statusLine.style.transform = "translateX(-100%)";
    showRunState();
  }

  function setRunLook(running) {
    els.monitorBtn.classList.toggle("monitoring", running);
    els.monitorBtn.querySelector(".btn-text").textContent = running ? "Stop" : "Run";
    els.statusLine.classList.toggle("monitoring", running);
    showRunState();
  }

  function run() {
    if (!page.isSignedIn()) {
      page.customAlert(SIGN_IN_REFUSAL);
      return;
    }
    const region = page.getRegion();
    if (!region) {
      page.customAlert(NO_REGION_REFUSAL);
      return;
    }
    const intervalMs = Number.parseInt(els.intervalSel.value, 10);
    page.setMonitoring(true);
    setRunLook(true);
    invoke("start_monitoring", { ...region, intervalMs }, "Failed to start monitoring:");
  }

  function stop() {
    page.setMonitoring(false);
    feed.advanceEpoch();
    feed.clearContext();
    hideTranslationOverlay();
    setRunLook(false);
    invoke("stop_monitoring", {}, "Failed to stop monitoring:");
  }

  function onIntervalChange() {
    page.saveSettings();
    const region = page.getRegion();
    const bridge = getBridge();
    if (!page.getMonitoring() || !region || !bridge) return;
    const intervalMs = Number.parseInt(els.intervalSel.value, 10);
    // The running loop takes the new pause (and the region of now); a failure changes nothing.
    bridge.invoke("start_monitoring", { ...region, intervalMs }).catch(() => {});
  }

  function clear() {
    els.monitorResult.value = "";
    els.monitorTranslate.value = "";
    monitorRecentTexts = [];
    feed.clearContext();
    feed.advanceEpoch();
    hideTranslationOverlay();
    els.monitorStatus.textContent = CLEARED_STATUS;
    setTimeout(showRunState, STATUS_RESET_MS);
  }

  function bind() {
    els.selectMonitorRegion.addEventListener("click", () => page.startSelection("monitor"));
    els.monitorBtn.addEventListener("click", () => (page.getMonitoring() ? stop() : run()));
    els.intervalSel.addEventListener("change", onIntervalChange);
    page.bindCopyButton(els.copyMonitor, els.monitorResult, "复制全部");
    els.clearMonitor.addEventListener("click", clear);
  }

  return {
    bind,
    onRegionSelected,
    stop,
    onOcrStart,
    onOcrResult,
    hideTranslationOverlay,
    onPanelReady: () => feed.onPanelReady(),
    onPanelClosed: () => feed.onPanelClosed(),
    feed,
  };
}
