import assert from "node:assert/strict";
import test from "node:test";
import { formatOcrText } from "../lib/merge.js";

test("merge on joins lines: directly between CJK characters, with one space otherwise", () => {
  const cases = [
    ["你好\n世界", "你好世界"],
    ["Hello\nworld", "Hello world"],
    ["你好\nworld", "你好 world"],
    ["Hello\n世界", "Hello 世界"],
    ["  a \n\n b ", "a b"],
    ["第一行\r\n第二行\r\nthird\r\n", "第一行第二行 third"],
    ["句子。\n（注）", "句子。（注）"],
    ["「引用」\n文字", "「引用」文字"],
    // U+9FA6 lies just past the joining range
    ["\u9fa6\n字", "\u9fa6 字"],
    ["x\n\u3000\t\n y", "x y"],
    ["only", "only"],
    ["\n \n", ""],
  ];
  for (const [input, expected] of cases) {
    assert.equal(formatOcrText(input, true), expected, JSON.stringify(input));
  }
});

test("merge on never leaves a line feed", () => {
  assert.ok(!formatOcrText("a\nb\n\nc\r\nd", true).includes("\n"));
});

test("merge off returns the text exactly as received", () => {
  const text = "  第一行\r\nsecond \n\n";
  assert.equal(formatOcrText(text, false), text);
});

test("an empty or absent text gives the empty text either way", () => {
  for (const merge of [true, false]) {
    assert.equal(formatOcrText("", merge), "");
    assert.equal(formatOcrText(undefined, merge), "");
    assert.equal(formatOcrText(null, merge), "");
  }
});
