import { trimWhiteSpace } from "./whitespace.js";

// Characters across which two lines join without a space: CJK ideographs, CJK symbols and
// punctuation, and the half-width and full-width forms.
function joinsDirectly(code) {
  return (
    (code >= 0x4e00 && code <= 0x9fa5) ||
    (code >= 0x3000 && code <= 0x303f) ||
    (code >= 0xff00 && code <= 0xffef)
  );
}

/**
 * The text as the result areas show it. With merge off it is returned unchanged; with merge
 * on its lines are trimmed, empty ones dropped, and the rest joined into one paragraph:
 * directly between two CJK characters, with one space otherwise.
 */
export function formatOcrText(text, merge) {
  if (text === undefined || text === null || text === "") return "";
  const source = String(text);
  if (!merge) return source;
  const pieces = source
    .split("\n")
    .map(trimWhiteSpace)
    .filter((piece) => piece !== "");
  if (pieces.length === 0) return "";
  let result = pieces[0];
  for (let i = 1; i < pieces.length; i += 1) {
    const before = pieces[i - 1];
    const piece = pieces[i];
    const direct =
      joinsDirectly(before.charCodeAt(before.length - 1)) && joinsDirectly(piece.charCodeAt(0));
    result += direct ? piece : ` ${piece}`;
  }
  return result;
}
