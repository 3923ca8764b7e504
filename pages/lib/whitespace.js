// The pages' one white-space set, used for trimming and for blank texts. It is spelled out
// instead of relying on String.prototype.trim so that it does not follow the script engine's
// Unicode tables.
export const WHITE_SPACE_CLASS =
  "\\u0009-\\u000D\\u0020\\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000\\uFEFF";

const LEADING = new RegExp(`^[${WHITE_SPACE_CLASS}]+`);
const TRAILING = new RegExp(`[${WHITE_SPACE_CLASS}]+$`);

/** The text without white space at either end; an absent value gives "". */
export function trimWhiteSpace(text) {
  if (text === undefined || text === null) return "";
  return String(text).replace(LEADING, "").replace(TRAILING, "");
}

/** True when the text is empty after trimming. */
export function isBlank(text) {
  return trimWhiteSpace(text) === "";
}
