import { createSignIn } from "./auth.js";
import { emit, hasBridge, invoke, listen, withBridge } from "./bridge.js";
import { DEFAULT_API_BASE_URL } from "./lib/auth-logic.js";
import { addRecord, indexOfRecord, isStorableResult, parseHistory, removeRecords } from "./lib/history.js";
import { formatOcrText } from "./lib/merge.js";
import { TranslationCache } from "./lib/translation-cache.js";
import { createTranslator } from "./lib/translation-requests.js";
import { createMonitoring } from "./monitor.js";

// ---- Storage keys, settings, constants ---------------------------------------------------

const OCR_HISTORY_KEY = "korvani_history";
const MERGE_KEY = "korvani_merge";
const INTERVAL_KEY = "korvani_interval";
const ENABLE_TRANSLATION_KEY = "korvani_enable_trans";
const TARGET_LANG_KEY = "korvani_trans_lang";
const MODEL_KEY = "korvani_model";

const READY_STATUS = "识别就绪";
const STATUS_RESET_MS = 1000;
const COPY_FEEDBACK_MS = 2000;
const TRANSLATING_TEXT = "正在翻译...";

// ---- Page state --------------------------------------------------------------------------

let API_BASE_URL = DEFAULT_API_BASE_URL;
let rawOcrText = "";
let currentHistoryId = null;
let currentRegion = null;
let isMonitoring = false;
let isTranslationAvailable = false;
let ocrHistory = [];

let els = null;

function lookUpElements() {
  const byId = (id) => document.getElementById(id);
  return {
    // recognition tab
    triggerSnipper: byId("trigger-snipper-btn"),
    mergeChk: byId("merge-lines-chk"),
    ocrResult: byId("ocr-result-text"),
    ocrTranslate: byId("ocr-translate-text"),
    ocrStatus: byId("ocr-status"),
    clearOcr: byId("clear-ocr-btn"),
    copyOcr: byId("copy-ocr-btn"),
    clearHistory: byId("clear-history-btn"),
    historyList: byId("ocr-history-list"),
    historyPlaceholder: byId("history-placeholder"),
    // monitoring tab
    selectMonitorRegion: byId("select-monitor-region-btn"),
    monitorBtn: byId("monitor-btn"),
    monitorTranslationOption: byId("monitor-translation-option"),
    translationChk: byId("enable-translation-chk"),
    targetLang: byId("translation-target-lang"),
    intervalSel: byId("monitor-interval-sel"),
    monitorResult: byId("monitor-result-text"),
    monitorTranslate: byId("monitor-translate-text"),
    monitorStatus: byId("monitor-status"),
    clearMonitor: byId("clear-monitor-btn"),
    copyMonitor: byId("copy-monitor-btn"),
    statusLine: document.querySelector(".status-line"),
    // settings tab
    modelSel: byId("ocr-model-sel"),
    // title bar
    minimize: byId("titlebar-minimize"),
    close: byId("titlebar-close"),
    // the page's own dialog
    dialogOverlay: byId("global-dialog-overlay"),
    dialogTitle: byId("dialog-title"),
    dialogMessage: byId("dialog-message"),
    dialogCancel: byId("dialog-cancel-btn"),
    dialogConfirm: byId("dialog-confirm-btn"),
  };
}

// ---- The page's dialog -------------------------------------------------------------------

/** Answers the dialog on show, if one is open (set while a dialog waits for its click). */
let answerOpenDialog = null;

/**
 * Shows the dialog and resolves to true on confirm, false on cancel. A dialog opened while
 * another is shown takes its place and answers the one it replaces with cancel: the user never
 * saw that question when the click comes, so the click must not confirm it.
 */
function showCustomDialog(message, title = "提示", withCancel = false) {
  answerOpenDialog?.(false);
  els.dialogTitle.textContent = title;
  els.dialogMessage.textContent = message ?? "";
  els.dialogCancel.hidden = !withCancel;
  els.dialogOverlay.hidden = false;
  return new Promise((resolve) => {
    const finish = (answer) => {
      els.dialogConfirm.removeEventListener("click", onConfirm);
      els.dialogCancel.removeEventListener("click", onCancel);
      els.dialogOverlay.hidden = true;
      answerOpenDialog = null;
      resolve(answer);
    };
    const onConfirm = () => finish(true);
    const onCancel = () => finish(false);
    els.dialogConfirm.addEventListener("click", onConfirm);
    els.dialogCancel.addEventListener("click", onCancel);
    answerOpenDialog = finish;
  });
}

function customAlert(message, title = "提示") {
  return showCustomDialog(message, title, false);
}

function customConfirm(message, title = "确认") {
  return showCustomDialog(message, title, true);
}

// ---- Status texts and copy buttons -------------------------------------------------------

function showOcrStatusBriefly(text) {
  els.ocrStatus.textContent = text;
  setTimeout(() => {
    els.ocrStatus.textContent = READY_STATUS;
  }, STATUS_RESET_MS);
}

/** A copy button: writes the source's text to the clipboard and shows "已复制" for a while. */
function bindCopyButton(button, source, label) {
  let feedbackTimer = null;
  button.addEventListener("click", async () => {
    const text = source.value;
    if (text === "") return;
    try {
      await navigator.clipboard.writeText(text);
    } catch (error) {
      console.error("Failed to copy text:", error);
      return;
    }
    button.classList.add("success");
    button.textContent = "已复制";
    clearTimeout(feedbackTimer);
    feedbackTimer = setTimeout(() => {
      button.classList.remove("success");
      button.textContent = label;
    }, COPY_FEEDBACK_MS);
  });
}

// ---- History -----------------------------------------------------------------------------

function loadHistory() {
  ocrHistory = parseHistory(localStorage.getItem(OCR_HISTORY_KEY));
  renderHistory();
}

function writeHistory() {
  localStorage.setItem(OCR_HISTORY_KEY, JSON.stringify(ocrHistory));
}

function saveHistory() {
  writeHistory();
  renderHistory();
}

/** Puts a record for the text first and gives its id; a blank text adds nothing (null). */
function addHistoryRecord(text) {
  const { history, id } = addRecord(ocrHistory, text, Date.now());
  if (id === null) return null;
  ocrHistory = history;
  saveHistory();
  return id;
}

const DELETE_ICON =
  '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"><path d="M6 6l12 12M18 6L6 18"/></svg>';

function makeHistoryItem(record) {
  const item = document.createElement("div");
  item.className = "history-item";

  const time = document.createElement("span");
  time.className = "history-item-time";
  time.textContent = String(record.time ?? "");

  const remove = document.createElement("button");
  remove.className = "history-item-delete";
  remove.title = "删除此条记录";
  remove.innerHTML = DELETE_ICON;

  const text = document.createElement("div");
  text.className = "history-item-text";
  text.textContent = String(record.text ?? "");

  item.append(time, remove, text);
  item.addEventListener("click", () => showHistoryRecord(record));
  remove.addEventListener("click", (event) => {
    event.stopPropagation();
    ocrHistory = removeRecords(ocrHistory, record.id);
    saveHistory();
  });
  return item;
}

function renderHistory() {
  for (const item of els.historyList.querySelectorAll(".history-item")) item.remove();
  els.historyPlaceholder.hidden = ocrHistory.length > 0;
  for (const record of ocrHistory) els.historyList.appendChild(makeHistoryItem(record));
}

function showHistoryRecord(record) {
  currentHistoryId = record.id;
  rawOcrText = String(record.text ?? "");
  els.ocrResult.value = formatOcrText(rawOcrText, els.mergeChk.checked);
  els.ocrTranslate.value = typeof record.translation === "string" ? record.translation : "";
  showOcrStatusBriefly("已加载历史");
}

/** The user's edit of the result area becomes the current record's text. */
function onResultEdited() {
  rawOcrText = els.ocrResult.value;
  const index = indexOfRecord(ocrHistory, currentHistoryId);
  if (index < 0) return;
  ocrHistory[index].text = rawOcrText;
  const drawn = els.historyList.querySelectorAll(".history-item")[index];
  const drawnText = drawn?.querySelector(".history-item-text");
  if (drawnText) drawnText.textContent = rawOcrText;
  writeHistory();
}

async function clearHistory() {
  if (!(await customConfirm("确定要清空所有单次截屏识别记录吗？"))) return;
  ocrHistory = [];
  saveHistory();
}

// ---- Translation -------------------------------------------------------------------------

function isTranslationEnabled() {
  return isTranslationAvailable && els.translationChk.checked;
}

function setTranslationAreasShown(shown) {
  els.ocrTranslate.hidden = !shown;
  els.monitorTranslate.hidden = !shown;
}

/**
 * Translates a new result for the record it was added as; the answer lands on that record
 * (when it still exists) and is shown only while that record is the current one.
 */
async function translateSingleResult(recordId, text) {
  els.ocrTranslate.value = TRANSLATING_TEXT;
  const answer = await requestTranslation(text);
  const record = ocrHistory.find((entry) => entry.id === recordId);
  if (!record) return;
  record.translation = answer;
  saveHistory();
  if (currentHistoryId === recordId) els.ocrTranslate.value = answer;
}

// ---- Sign-in and translation requests ------------------------------------------------------

function getApiBaseUrl() {
  return API_BASE_URL;
}

const signIn = createSignIn({
  getApiBaseUrl,
  setTranslationAvailable: (available) => {
    isTranslationAvailable = available;
  },
  isTranslationEnabled: () => isTranslationEnabled(),
  showTranslationAreas: () => setTranslationAreasShown(true),
  syncTranslationControls: () => syncTranslationControls(),
  customAlert: (message) => customAlert(message),
  // Monitoring needs a signed-in user: signing out stops it as Stop does, panel included.
  onSignOut: () => {
    if (isMonitoring) monitoring().stop();
  },
});

const translationCache = new TranslationCache();
const translator = createTranslator({
  fetch: (url, init) => fetch(url, init),
  getApiBaseUrl,
  getValidAuthToken: () => signIn.getValidAuthToken(),
  getTargetLang: () => els?.targetLang?.value || "zh-CN",
  cache: translationCache,
});

/** Translates one text into the chosen language; "" for a blank text. */
function requestTranslation(text, context = []) {
  return translator.requestTranslation(text, context);
}

/** Translates a list of texts; one answer per text (see lib/translation-requests.js). */
function requestTranslations(texts, context = []) {
  return translator.requestTranslations(texts, context);
}

/** Starts a sign-in in the system browser. */
function startWebLogin() {
  signIn.startWebLogin();
}

/**
 * Brings the translation controls in line with the sign-in state: signed out, the switch and
 * the language are disabled (the switch keeps its position); translation areas only while
 * translation is enabled.
 */
function syncTranslationControls() {
  els.translationChk.disabled = !isTranslationAvailable;
  els.targetLang.disabled = !isTranslationAvailable;
  els.monitorTranslationOption.classList.toggle("is-disabled", !isTranslationAvailable);
  els.monitorTranslationOption.title = isTranslationAvailable ? "" : "请先登录以使用翻译";
  if (!isTranslationEnabled()) setTranslationAreasShown(false);
}

/** Hides the translation panel and clears its lines. */
function hideTranslationOverlay() {
  monitoring().hideTranslationOverlay();
}

/** Binds the account area, the login dialog and the external links; checks the sign-in. */
function initSignIn() {
  return signIn.initSignIn();
}

function onMonitorRegionSelected(payload) {
  monitoring().onRegionSelected(payload);
}
function onMonitorOcrStart() {
  monitoring().onOcrStart();
}
function onMonitorOcrResult(payload) {
  monitoring().onOcrResult(payload);
}
function onTranslationPanelReady() {
  monitoring().onPanelReady();
}
function onTranslationPanelClosed() {
  monitoring().onPanelClosed();
}

// ---- Settings ----------------------------------------------------------------------------

function restoreSelect(select, value) {
  if (value === null) return;
  if ([...select.options].some((option) => option.value === value)) select.value = value;
}

function loadSettings() {
  els.mergeChk.checked = localStorage.getItem(MERGE_KEY) === "true";
  restoreSelect(els.intervalSel, localStorage.getItem(INTERVAL_KEY));
  const enableTranslation = localStorage.getItem(ENABLE_TRANSLATION_KEY);
  if (enableTranslation !== null) els.translationChk.checked = enableTranslation === "true";
  restoreSelect(els.targetLang, localStorage.getItem(TARGET_LANG_KEY));
  const model = localStorage.getItem(MODEL_KEY);
  if (model !== null) {
    restoreSelect(els.modelSel, model);
    changeOcrModel();
  }
  setTranslationAreasShown(isTranslationEnabled());
}

function saveSettings() {
  localStorage.setItem(MERGE_KEY, String(els.mergeChk.checked));
  localStorage.setItem(INTERVAL_KEY, els.intervalSel.value);
  localStorage.setItem(ENABLE_TRANSLATION_KEY, String(els.translationChk.checked));
  localStorage.setItem(TARGET_LANG_KEY, els.targetLang.value);
  // The model choice is stored by onModelChange, once its set is loaded.
}

/** The model set the back end holds: the standard set from start until a change succeeds. */
let loadedModel = "fast";
let modelRequests = 0;

/**
 * Asks the back end for the selector's model set. On success that set is the loaded one and
 * the answer is true. On an error the page shows it in its dialog and, unless a newer choice
 * is on its way, puts the selector back to the loaded set. Without the bridge nothing is asked
 * and the answer is true.
 */
async function changeOcrModel() {
  const modelType = els.modelSel.value;
  const request = ++modelRequests;
  if (!hasBridge()) return true;
  const outcome = await withBridge(null, async (bridge) => {
    try {
      await bridge.invoke("change_ocr_model", { modelType });
      return { ok: true };
    } catch (error) {
      console.error(error);
      return { ok: false, error };
    }
  });
  if (outcome?.ok) {
    loadedModel = modelType;
    return true;
  }
  if (request === modelRequests) restoreSelect(els.modelSel, loadedModel);
  customAlert(String(outcome?.error?.message ?? outcome?.error ?? ""));
  return false;
}

async function onModelChange() {
  const modelType = els.modelSel.value;
  // The choice is kept only once that set is loaded.
  if (await changeOcrModel()) localStorage.setItem(MODEL_KEY, modelType);
}

function onTranslationSwitch() {
  if (!isTranslationAvailable && els.translationChk.checked) {
    els.translationChk.checked = false;
    startWebLogin();
    return;
  }
  saveSettings();
  if (isTranslationEnabled()) {
    setTranslationAreasShown(true);
  } else {
    setTranslationAreasShown(false);
    hideTranslationOverlay();
  }
}

// ---- Recognition tab ---------------------------------------------------------------------

function startSelection(mode) {
  emit("set_snipper_mode", mode, "Failed to show snipper:");
  invoke("show_snipper", { mode }, "Failed to show snipper:");
}

function onSnipperResult(payload) {
  const { x, y, width, height } = payload ?? {};
  currentRegion = { x, y, width, height };
  const text = typeof payload?.text === "string" ? payload.text : "";
  rawOcrText = text;
  const shown = formatOcrText(text, els.mergeChk.checked);
  els.ocrResult.value = shown;
  els.ocrStatus.textContent = READY_STATUS;
  currentHistoryId = isStorableResult(text) ? addHistoryRecord(text) : null;
  showTab("ocr-tab");
  if (!isTranslationEnabled()) {
    els.ocrTranslate.value = "";
  } else if (currentHistoryId !== null) {
    translateSingleResult(currentHistoryId, shown);
  }
}

function clearResult() {
  rawOcrText = "";
  els.ocrResult.value = "";
  els.ocrTranslate.value = "";
  currentHistoryId = null;
  showOcrStatusBriefly("已清空");
}

function bindRecognitionTab() {
  els.triggerSnipper.addEventListener("click", () => startSelection("ocr"));
  els.mergeChk.addEventListener("change", () => {
    els.ocrResult.value = formatOcrText(rawOcrText, els.mergeChk.checked);
    saveSettings();
  });
  els.ocrResult.addEventListener("input", onResultEdited);
  bindCopyButton(els.copyOcr, els.ocrResult, "一键复制");
  els.clearOcr.addEventListener("click", clearResult);
  els.clearHistory.addEventListener("click", clearHistory);
}

// ---- Monitoring tab ----------------------------------------------------------------------

let monitoringTab = null;

/** The monitoring tab (pages/monitor.js), made on first use once the elements are known. */
function monitoring() {
  monitoringTab ??= createMonitoring({
    els,
    getRegion: () => currentRegion,
    setRegion: (region) => {
      currentRegion = region;
    },
    getMonitoring: () => isMonitoring,
    setMonitoring: (on) => {
      isMonitoring = on;
    },
    isSignedIn: () => isTranslationAvailable,
    isTranslationEnabled,
    requestTranslations,
    customAlert,
    showTab,
    startSelection,
    saveSettings,
    bindCopyButton,
  });
  return monitoringTab;
}

function bindMonitoringTab() {
  monitoring().bind();
}

// ---- Tabs, title bar, window ---------------------------------------------------------------

function activateTab(button) {
  for (const element of document.querySelectorAll(".nav-btn, .tab-content")) {
    element.classList.remove("active");
  }
  button.classList.add("active");
  document.getElementById(button.dataset.tab)?.classList.add("active");
}

function showTab(id) {
  document.querySelector(`.nav-btn[data-tab="${id}"]`)?.click();
}

function bindTabs() {
  for (const button of document.querySelectorAll(".nav-btn")) {
    button.addEventListener("click", () => activateTab(button));
  }
}

function onWindowShow() {
  if (!isMonitoring) return;
  els.statusLine.classList.add("monitoring");
  els.monitorStatus.textContent = "监控运行中";
}

function bindTitleBar() {
  els.minimize.addEventListener("click", () =>
    invoke("minimize_window", { label: "main" }, "Failed to minimize window:"),
  );
  els.close.addEventListener("click", () => invoke("hide_window", { label: "main" }, "Failed to hide window:"));
}

// ---- Start -------------------------------------------------------------------------------

async function start() {
  els = lookUpElements();
  els.translationChk.addEventListener("change", onTranslationSwitch);
  els.targetLang.addEventListener("change", saveSettings);
  els.modelSel.addEventListener("change", onModelChange);

  const apiUrl = await invoke("get_api_url", {}, "Failed to fetch API URL");
  if (typeof apiUrl === "string" && apiUrl !== "") API_BASE_URL = apiUrl;

  await initSignIn();

  bindTabs();
  if (hasBridge()) {
    await Promise.all([
      listen("translation-panel-ready", onTranslationPanelReady),
      listen("translation-panel-closed", onTranslationPanelClosed),
      listen("window_show", onWindowShow),
      listen("snipper_ocr_result", onSnipperResult),
      listen("monitor_region_selected", onMonitorRegionSelected),
      listen("monitor_ocr_start", onMonitorOcrStart),
      listen("monitor_ocr_result", onMonitorOcrResult),
    ]);
  }

  bindRecognitionTab();
  bindMonitoringTab();
  bindTitleBar();

  loadSettings();
  loadHistory();
}

// Settles once the page has started: the service address, the sign-in check, the controls.
export const started = start();
