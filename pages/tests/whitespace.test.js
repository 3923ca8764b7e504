import assert from "node:assert/strict";
import test from "node:test";
import { isBlank, trimWhiteSpace } from "../lib/whitespace.js";

const SET = [
  0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0xa0, 0x1680,
  0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a,
  0x2028, 0x2029, 0x202f, 0x205f, 0x3000, 0xfeff,
];

test("every character of the white-space set is trimmed at both ends", () => {
  for (const code of SET) {
    const ws = String.fromCharCode(code);
    assert.equal(trimWhiteSpace(`${ws}${ws}a${ws}b${ws}`), `a${ws}b`, `U+${code.toString(16)}`);
    assert.ok(isBlank(ws + ws), `U+${code.toString(16)} alone is blank`);
  }
});

test("characters outside the set stay, also those some engines count as space", () => {
  // next line, zero-width space, Mongolian vowel separator, zero-width joiner
  for (const code of [0x85, 0x200b, 0x180e, 0x200d]) {
    const c = String.fromCharCode(code);
    assert.equal(trimWhiteSpace(` ${c} `), c, `U+${code.toString(16)}`);
    assert.equal(isBlank(c), false);
  }
});

test("absent values trim to the empty text", () => {
  assert.equal(trimWhiteSpace(undefined), "");
  assert.equal(trimWhiteSpace(null), "");
  assert.ok(isBlank(null));
  assert.ok(isBlank(""));
});
