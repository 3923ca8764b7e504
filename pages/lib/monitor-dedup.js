import { normalizeMonitorText } from "./normal-form.js";
import { trimWhiteSpace } from "./whitespace.js";

export { normalizeMonitorText };

// De-duplication of the monitoring log. The monitoring loop sends a text whenever the picture
// in its region changes, so the same words come back with small recognition differences, and
// a line being typed or revealed comes back ever longer. Every new text is compared, in a
// normal form, with the log's last paragraph and with the texts accepted lately, and is then
// dropped, put in place of the last paragraph, or appended.

export const MONITOR_DEDUP_RECENT_LIMIT = 8;
export const MONITOR_DUPLICATE_SIMILARITY = 0.9;
export const MONITOR_CLOSE_SIMILARITY = 0.8;
export const MONITOR_CLOSE_FRAME_MS = 100;
export const MONITOR_NEARBY_FRAME_MS = 200;
export const MONITOR_PREFIX_SIMILARITY = 0.82;

// Lower Jaro bound of the first short-time rule, and the length differences both allow.
const CLOSE_FRAME_LOWER_JARO = 0.75;
const CLOSE_FRAME_LENGTH_DIFFERENCE = 2;
const NEARBY_FRAME_LENGTH_DIFFERENCE = 1;
const NEARBY_FRAME_WINKLER = 0.9;

const WINKLER_BOOST_THRESHOLD = 0.7;
const WINKLER_PREFIX_LIMIT = 4;
const WINKLER_SCALE = 0.1;

/** The backend's no-text answer; it never enters the log. */
export const NO_TEXT_MESSAGE = "未在框选区域识别到任何文字内容。";

/** Jaro similarity of two texts, comparing code points; 0 to 1. */
export function jaroSimilarity(a, b) {
  if (a === b) return 1;
  if (a === "" || b === "") return 0;
  const left = Array.from(a);
  const right = Array.from(b);
  const window = Math.max(Math.floor(Math.max(left.length, right.length) / 2) - 1, 0);
  const leftMatched = new Array(left.length).fill(false);
  const rightMatched = new Array(right.length).fill(false);
  let matches = 0;
  for (let i = 0; i < left.length; i += 1) {
    const end = Math.min(i + window + 1, right.length);
    for (let j = Math.max(0, i - window); j < end; j += 1) {
      if (!rightMatched[j] && right[j] === left[i]) {
        leftMatched[i] = true;
        rightMatched[j] = true;
        matches += 1;
        break;
      }
    }
  }
  if (matches === 0) return 0;
  let transpositions = 0;
  let j = 0;
  for (let i = 0; i < left.length; i += 1) {
    if (!leftMatched[i]) continue;
    while (!rightMatched[j]) j += 1;
    if (left[i] !== right[j]) transpositions += 1;
    j += 1;
  }
  return (matches / left.length + matches / right.length + (matches - transpositions / 2) / matches) / 3;
}

/** Jaro-Winkler: Jaro raised by a common prefix of up to 4 code points when it is 0.7 or more. */
export function jaroWinklerSimilarity(a, b) {
  const jaro = jaroSimilarity(a, b);
  if (jaro < WINKLER_BOOST_THRESHOLD) return jaro;
  const left = Array.from(a);
  const right = Array.from(b);
  const limit = Math.min(WINKLER_PREFIX_LIMIT, left.length, right.length);
  let prefix = 0;
  while (prefix < limit && left[prefix] === right[prefix]) prefix += 1;
  return jaro + prefix * WINKLER_SCALE * (1 - jaro);
}

/** Leading code units the two texts share, over the shorter length; 0 when one is empty. */
export function commonPrefixRatio(a, b) {
  const shorter = Math.min(a.length, b.length);
  if (shorter === 0) return 0;
  let prefix = 0;
  while (prefix < shorter && a.charCodeAt(prefix) === b.charCodeAt(prefix)) prefix += 1;
  return prefix / shorter;
}

/** The same text again: it replaces the last paragraph when it grew, else it is dropped. */
export function duplicateDecision(lastIndex, lastNormalized, nextNormalized) {
  return nextNormalized.length > lastNormalized.length
    ? { action: "replace-last", index: lastIndex }
    : { action: "skip" };
}

/**
 * What to do with a new text: "skip" it, let it "replace-last" (the paragraph at `index`),
 * or "append" it. `recent` is the list of recently accepted texts, newest first.
 */
export function getMonitorTextDecision(paragraphs, next, receivedAt = Date.now(), recent = []) {
  const N = normalizeMonitorText(next);
  if (N === "") return { action: "skip" };
  const lastIndex = paragraphs.length - 1;
  const K = lastIndex >= 0 ? normalizeMonitorText(paragraphs[lastIndex]) : "";
  if (K !== "") {
    if (K === N) return { action: "skip" };
    const s = jaroSimilarity(K, N);
    const r = commonPrefixRatio(K, N);
    const lastEntry = recent.find((entry) => entry.normalized === K);
    const elapsed = lastEntry ? receivedAt - lastEntry.receivedAt : Infinity;
    const lengthDifference = Math.abs(K.length - N.length);
    if (s >= MONITOR_DUPLICATE_SIMILARITY) return duplicateDecision(lastIndex, K, N);
    if (elapsed < MONITOR_CLOSE_FRAME_MS && lengthDifference <= CLOSE_FRAME_LENGTH_DIFFERENCE) {
      const w = jaroWinklerSimilarity(K, N);
      if (s >= MONITOR_CLOSE_SIMILARITY || (s >= CLOSE_FRAME_LOWER_JARO && w >= MONITOR_CLOSE_SIMILARITY)) {
        return duplicateDecision(lastIndex, K, N);
      }
    }
    if (elapsed < MONITOR_NEARBY_FRAME_MS && lengthDifference <= NEARBY_FRAME_LENGTH_DIFFERENCE) {
      const w = jaroWinklerSimilarity(K, N);
      if (s >= MONITOR_CLOSE_SIMILARITY && w >= NEARBY_FRAME_WINKLER) return duplicateDecision(lastIndex, K, N);
    }
    if (N.length > K.length && (N.startsWith(K) || r >= MONITOR_PREFIX_SIMILARITY)) {
      return { action: "replace-last", index: lastIndex };
    }
    if (K.length > N.length && (K.startsWith(N) || r >= MONITOR_PREFIX_SIMILARITY)) return { action: "skip" };
  }
  for (const entry of recent) {
    if (jaroSimilarity(entry.normalized, N) >= MONITOR_DUPLICATE_SIMILARITY) return { action: "skip" };
  }
  return { action: "append" };
}

/**
 * The recent list after accepting a text: its entry first, an older entry of the same normal
 * form removed, at most 8 kept. A text whose normal form is empty leaves the list as it is.
 */
export function rememberMonitorText(recent, text, receivedAt = Date.now()) {
  const normalized = normalizeMonitorText(text);
  if (normalized === "") return recent;
  const rest = recent.filter((entry) => entry.normalized !== normalized);
  return [{ text, normalized, receivedAt }, ...rest].slice(0, MONITOR_DEDUP_RECENT_LIMIT);
}

/** A merged result that may enter the log: not empty, not the no-text answer, not an error. */
export function isUsableMonitorText(text) {
  return text !== "" && text !== NO_TEXT_MESSAGE && !text.startsWith("识别出错") && !text.startsWith("截图出错");
}

/** The log's paragraphs: its trimmed text split at line feeds; none for an empty log. */
export function logParagraphs(logText) {
  const trimmed = trimWhiteSpace(logText);
  return trimmed === "" ? [] : trimmed.split("\n");
}

/** The log's text after a decision about the text; the same text for "skip". */
export function applyMonitorDecision(logText, text, decision) {
  const paragraphs = logParagraphs(logText);
  if (decision.action === "replace-last") {
    paragraphs[decision.index] = text;
    return paragraphs.join("\n");
  }
  if (decision.action === "append") return paragraphs.length === 0 ? text : `${paragraphs.join("\n")}\n${text}`;
  return logText;
}
