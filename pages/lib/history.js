import { isBlank } from "./whitespace.js";

export const MAX_HISTORY = 50;

// Beginnings of the back end's no-text message and error texts: shown, never stored.
const NOT_STORED_PREFIXES = ["未在框选区域", "识别出错", "截图出错"];

/** Local time of day as "HH:MM:SS". */
export function formatClockTime(date) {
  const two = (n) => String(n).padStart(2, "0");
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

/** True when a selection's text is a result to keep: not empty, not a no-text or error text. */
export function isStorableResult(text) {
  if (typeof text !== "string" || text === "") return false;
  return !NOT_STORED_PREFIXES.some((prefix) => text.startsWith(prefix));
}

/**
 * The history with a new record for the text put first and cut to MAX_HISTORY, and the new
 * record's id; a blank text leaves the history as it is and gives the id null.
 */
export function addRecord(history, text, nowMs, date = new Date(nowMs)) {
  if (isBlank(text)) return { history, id: null };
  const record = { id: nowMs, text, time: formatClockTime(date) };
  return { history: [record, ...history].slice(0, MAX_HISTORY), id: nowMs };
}

/** The history without any record of that id. */
export function removeRecords(history, id) {
  return history.filter((record) => record.id !== id);
}

/** Position of the record with that id, or -1; null and undefined find nothing. */
export function indexOfRecord(history, id) {
  if (id === null || id === undefined) return -1;
  return history.findIndex((record) => record.id === id);
}

/**
 * The stored history read back: a value that does not parse, or is not a list, gives an
 * empty history; entries that are not records are dropped, so that drawing cannot fail.
 */
export function parseHistory(stored) {
  if (stored === null || stored === undefined) return [];
  let value;
  try {
    value = JSON.parse(stored);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.filter((record) => record !== null && typeof record === "object" && !Array.isArray(record));
}
