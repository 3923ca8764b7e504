import { isBlank, trimWhiteSpace } from "./whitespace.js";

// The translation feed of monitoring: every frame the log accepts is translated by the web
// service, into the translation log and onto the small panel beside the watched region.
// Recognition can deliver frames faster than the service translates them, so one chain of
// requests runs at a time and only the newest waiting frame is kept; a request under way is
// never cancelled, and whether its answer is still wanted is decided when it returns. The
// epoch `overlayRequestSeq` makes every frame accepted before a region choice, Stop or Clear
// stale.

export const TRANSLATION_PENDING_LINE = "翻译中...";
export const TRANSLATION_PANEL_LABEL = "translation_overlay";
export const TRANSLATION_PANEL_LINE_LIMIT = 4;
export const MONITOR_CONTEXT_LIMIT = 6;
export const MONITOR_CONTEXT_SENT = 4;

const PANEL_LINE_SEPARATOR = " / ";

const replacesLast = (decision) => decision?.action === "replace-last";

/** The texts a frame is translated by: its non-blank lines, or its merged text alone. */
export function monitorSourceTexts(payload, formatted) {
  const boxes = payload?.boxes;
  const texts = Array.isArray(boxes)
    ? boxes.map((box) => box?.text).filter((text) => typeof text === "string" && !isBlank(text))
    : [];
  return texts.length > 0 ? texts : [formatted];
}

/**
 * The panel's lines after an update: the new lines replace the last line (joined by " / ")
 * when asked or when it is the pending line, else they are appended; trimmed, empty ones
 * dropped, the last four kept.
 */
export function nextPanelLines(current, newLines, replaceLast) {
  const lines = [...current];
  const last = lines[lines.length - 1];
  if ((replaceLast || last === TRANSLATION_PENDING_LINE) && lines.length > 0) {
    lines[lines.length - 1] = newLines.join(PANEL_LINE_SEPARATOR);
  } else {
    lines.push(...newLines);
  }
  return tidyPanelLines(lines);
}

/** Lines as the panel shows them: as text, trimmed, empty ones dropped, the last four kept. */
export function tidyPanelLines(lines) {
  return (Array.isArray(lines) ? lines : [])
    .map((line) => trimWhiteSpace(line === undefined || line === null ? "" : String(line)))
    .filter((line) => line !== "")
    .slice(-TRANSLATION_PANEL_LINE_LIMIT);
}

/** The translation log with its last line replaced by `translation`. */
export function replaceLastLogLine(log, translation) {
  const trimmed = trimWhiteSpace(log);
  if (trimmed === "") return translation;
  const cut = trimmed.lastIndexOf("\n");
  return cut < 0 ? translation : `${trimmed.slice(0, cut + 1)}${translation}`;
}

/** The translation log with `translation` appended as its last line(s). */
export function appendLogLine(log, translation) {
  const trimmed = trimWhiteSpace(log);
  return trimmed === "" ? translation : `${trimmed}\n${translation}`;
}

export class OverlayFeed {
  /**
   * @param {object} deps
   * @param {() => object|null} deps.bridge the shell's bridge, or null without it
   * @param {(texts: string[], context: string[]) => Promise<string[]>} deps.requestTranslations
   * @param {() => boolean} deps.isMonitoring
   * @param {() => boolean} deps.isTranslationEnabled
   * @param {{get: () => string, set: (text: string) => void}} deps.translationLog
   * @param {Console} [deps.console]
   */
  constructor({ bridge, requestTranslations, isMonitoring, isTranslationEnabled, translationLog, console: log }) {
    this.bridge = bridge;
    this.requestTranslations = requestTranslations;
    this.isMonitoring = isMonitoring;
    this.isTranslationEnabled = isTranslationEnabled;
    this.translationLog = translationLog;
    this.console = log ?? globalThis.console;

    this.overlayRequestSeq = 0;
    this.monitorTranslationWorkerActive = false;
    this.queuedMonitorTranslationJob = null;
    this.monitorTranslationContext = [];
    this.translationPanelLines = [];
    this.translationPanelShown = false;
    this.translationPanelHasPending = false;
    this.lastTranslationPanelSignature = "";
    // Advanced by every hide: an update that was showing the panel when it was hidden stops.
    this.panelGeneration = 0;
    // Every paragraph of the monitoring log has a number: an "append" starts a new one, a
    // "replace-last" keeps the last one's. A translation replaces the last one shown only when
    // it is that same paragraph's; a translation dropped for a newer frame shows nothing, so
    // the paragraph shown last may be an earlier one, whose translation then stays.
    this.paragraphSeq = 0;
    this.logParagraph = -1; // the paragraph whose translation ends the translation log
    this.panelParagraph = -1; // the paragraph whose translation is the panel's last line
  }

  /** The number of an accepted frame's paragraph (see paragraphSeq); call once per frame. */
  paragraphOf(decision) {
    if (!replacesLast(decision)) this.paragraphSeq += 1;
    return this.paragraphSeq;
  }

  /** Makes every job made so far stale (region choice, Stop, Clear). */
  advanceEpoch() {
    this.overlayRequestSeq += 1;
  }

  clearContext() {
    this.monitorTranslationContext = [];
  }

  /**
   * Queues an accepted frame for translation; resolves when the chain it started (if any)
   * has ended. Callers do not wait for it.
   */
  async translateMonitorBoxes(payload, formatted, decision, paragraph = this.paragraphOf(decision)) {
    const job = {
      data: payload,
      formatted,
      decision,
      paragraph,
      sourceTexts: monitorSourceTexts(payload, formatted),
      epoch: this.overlayRequestSeq,
    };
    if (this.monitorTranslationWorkerActive) {
      this.queuedMonitorTranslationJob = job;
      return;
    }
    this.monitorTranslationWorkerActive = true;
    // A frame that arrives after Stop (its pass was under way) is not current: it must not put
    // the panel back up with a pending line that nothing would take down again.
    if (this.isMonitoring()) {
      this.translationPanelHasPending = true;
      const replacePanelLine = this.panelParagraph === paragraph;
      await this.updateTranslationPanel(payload, [TRANSLATION_PENDING_LINE], replacePanelLine);
      // The pending line stands in the paragraph's place now.
      if (replacePanelLine) this.panelParagraph = -1;
    }
    await this.runMonitorTranslationWorker(job);
  }

  async runMonitorTranslationWorker(first) {
    let job = first;
    try {
      while (job) {
        const context = this.monitorTranslationContext.slice(-MONITOR_CONTEXT_SENT);
        const translations = await this.requestTranslations(job.sourceTexts, context);
        const newer = this.queuedMonitorTranslationJob !== null;
        const current =
          job.epoch === this.overlayRequestSeq && this.isMonitoring() && this.isTranslationEnabled();
        if (current && !newer) {
          await this.showTranslations(job, translations);
        } else if (this.translationPanelHasPending) {
          // A newer frame waits, or this one went stale while the pending line stood: the
          // line goes, and with it the panel when it was the only line.
          await this.clearPendingTranslationPanelLine();
          this.translationPanelHasPending = false;
        }
        job = this.queuedMonitorTranslationJob;
        this.queuedMonitorTranslationJob = null;
      }
    } finally {
      this.monitorTranslationWorkerActive = false;
    }
  }

  async showTranslations(job, translations) {
    const shown = (Array.isArray(translations) ? translations : [])
      .map((text) => (typeof text === "string" ? text : ""))
      .filter((text) => !isBlank(text));
    const joined = shown.join("\n");
    if (joined !== "") {
      if (replacesLast(job.decision) && this.logParagraph === job.paragraph) this.replaceMonitorTranslationLastLine(joined);
      else this.translationLog.set(appendLogLine(this.translationLog.get(), joined));
      this.logParagraph = job.paragraph;
    }
    if (shown.length > 0) {
      const replacePanelLine =
        this.translationPanelHasPending || (replacesLast(job.decision) && this.panelParagraph === job.paragraph);
      await this.updateTranslationPanel(job.data, shown, replacePanelLine);
      this.panelParagraph = job.paragraph;
    } else if (this.translationPanelHasPending) {
      // Nothing came back: the pending line would otherwise stay until the panel is hidden.
      await this.clearPendingTranslationPanelLine();
    }
    this.translationPanelHasPending = false;
    this.rememberMonitorTranslationContext(job.formatted);
  }

  async updateTranslationPanel(rect, newLines, replaceLast = false) {
    const bridge = this.bridge();
    if (!bridge || !Array.isArray(newLines) || newLines.length === 0) return;
    const lines = nextPanelLines(this.translationPanelLines, newLines, replaceLast);
    this.translationPanelLines = lines;
    const signature = JSON.stringify(lines);
    if (signature === this.lastTranslationPanelSignature && this.translationPanelShown) return;
    this.lastTranslationPanelSignature = signature;
    const generation = this.panelGeneration;
    try {
      if (!this.translationPanelShown) {
        const { x, y, width, height } = rect ?? {};
        await bridge.invoke("show_translation_panel", { x, y, width, height });
        // Hidden while it was being shown: the hide stands.
        if (generation !== this.panelGeneration) return;
        this.translationPanelShown = true;
      }
      await bridge.event.emit("translation-overlay-update", { lines });
    } catch (error) {
      this.console.error("Failed to update translation panel:", error);
    }
  }

  async clearPendingTranslationPanelLine() {
    const lines = this.translationPanelLines;
    if (lines[lines.length - 1] !== TRANSLATION_PENDING_LINE) return;
    if (lines.length === 1) {
      await this.hidePanel();
      return;
    }
    this.translationPanelLines = lines.slice(0, -1);
    this.lastTranslationPanelSignature = JSON.stringify(this.translationPanelLines);
    const bridge = this.bridge();
    if (!bridge) return;
    try {
      await bridge.event.emit("translation-overlay-update", { lines: this.translationPanelLines });
    } catch (error) {
      this.console.error("Failed to clear pending translation line:", error);
    }
  }

  /** Hides and clears the panel and drops the waiting job; a running chain goes on. */
  async hideTranslationOverlay() {
    this.queuedMonitorTranslationJob = null;
    await this.hidePanel();
  }

  async hidePanel() {
    this.panelGeneration += 1;
    this.panelParagraph = -1;
    this.translationPanelLines = [];
    this.translationPanelShown = false;
    this.translationPanelHasPending = false;
    this.lastTranslationPanelSignature = "";
    const bridge = this.bridge();
    if (!bridge) return;
    try {
      await bridge.event.emit("translation-overlay-clear", { lines: [] });
    } catch (error) {
      this.console.error("Failed to hide translation overlay:", error);
    }
    try {
      await bridge.invoke("hide_window", { label: TRANSLATION_PANEL_LABEL });
    } catch (error) {
      this.console.error("Failed to hide translation overlay:", error);
    }
  }

  replaceMonitorTranslationLastLine(translation) {
    this.translationLog.set(replaceLastLogLine(this.translationLog.get(), translation));
  }

  rememberMonitorTranslationContext(text) {
    const lines = String(text ?? "")
      .split("\n")
      .map((line) => trimWhiteSpace(line))
      .filter((line) => line !== "");
    if (lines.length === 0) return;
    this.monitorTranslationContext = [...this.monitorTranslationContext, ...lines].slice(-MONITOR_CONTEXT_LIMIT);
  }

  /** The panel page has loaded: it gets the lines the page holds, if any. */
  async onPanelReady() {
    const bridge = this.bridge();
    if (!bridge || this.translationPanelLines.length === 0) return;
    try {
      await bridge.event.emit("translation-overlay-update", { lines: this.translationPanelLines });
    } catch (error) {
      this.console.error("Failed to update translation panel:", error);
    }
  }

  /** The user closed the panel: the next update shows it again beside the region. */
  onPanelClosed() {
    this.translationPanelShown = false;
  }
}
