import { WHITE_SPACE_CLASS } from "./whitespace.js";

// Punctuation that the normal form drops, besides white space. Fullwidth letters, digits and
// the ideographic space need no entry: NFKC has made them ASCII before the set is applied.
const DROPPED_PUNCTUATION =
  "\"'`.,\\uFF0C\\u3002\\uFF01\\uFF1F:\\uFF1A\\uFF1B\\u3001/\\\\()\\[\\]{}<>\\u300A\\u300B\\u3010\\u3011" +
  "\\u201C\\u201D\\u2018\\u2019\\-_=+*#@$%^&";

const DROPPED = new RegExp(`[${WHITE_SPACE_CLASS}${DROPPED_PUNCTUATION}]+`, "gu");

/**
 * The main page's normal form of a text, used to tell repeats apart from new texts: NFKC,
 * lower case (Unicode default mapping, no locale), white space and common punctuation removed.
 * An absent text gives "".
 */
export function normalizeMonitorText(text) {
  if (text === undefined || text === null) return "";
  return String(text).normalize("NFKC").toLowerCase().replace(DROPPED, "");
}
