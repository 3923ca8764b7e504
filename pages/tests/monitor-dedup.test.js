import assert from "node:assert/strict";
import test from "node:test";
import {
  applyMonitorDecision,
  commonPrefixRatio,
  getMonitorTextDecision,
  isUsableMonitorText,
  jaroSimilarity,
  jaroWinklerSimilarity,
  logParagraphs,
  normalizeMonitorText,
  rememberMonitorText,
} from "../lib/monitor-dedup.js";

const REMOVED_PUNCTUATION = [
  "\u0022", "\u0027", "\u0060", "\u002E", "\u002C", "\uFF0C", "\u3002", "\u003A", "\uFF1A", "\u3001",
  "\u002F", "\u005C", "\u0028", "\u0029", "\u005B", "\u005D", "\u007B", "\u007D", "\u003C", "\u003E",
  "\u300A", "\u300B", "\u3010", "\u3011", "\u201C", "\u201D", "\u2018", "\u2019", "\u002D", "\u005F",
  "\u003D", "\u002B", "\u002A", "\u0023", "\u0040", "\u0024", "\u0025", "\u005E", "\u0026",
];
const WHITE_SPACE = [
  "\u0009", "\u000A", "\u000B", "\u000C", "\u000D", "\u0020", "\u00A0", "\u1680", "\u2000", "\u2001",
  "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
  "\u2029", "\u202F", "\u205F", "\u3000", "\uFEFF",
];

test("the normal form drops every white-space and listed punctuation character", () => {
  for (const ch of [...WHITE_SPACE, ...REMOVED_PUNCTUATION]) {
    const code = ch.codePointAt(0).toString(16);
    assert.equal(normalizeMonitorText(`a${ch}b`), "ab", `U+${code} inside`);
    assert.equal(normalizeMonitorText(`${ch}${ch}x${ch}`), "x", `U+${code} in runs at the ends`);
  }
});

test("the normal form: NFKC first, then lower case; characters outside the set stay", () => {
  const cases = [
    [undefined, ""],
    [null, ""],
    ["", ""],
    ["Hello, World!", "helloworld!"],
    ["Hello, world.", "helloworld"],
    // full-width letters, digits and the ideographic space become ASCII
    ["\uFF28\uFF45\uFF4C\uFF4C\uFF4F\u3000\uFF11\uFF12\uFF13", "hello123"],
    // full-width "！？；" become "!?;", which are not removed
    ["好！吗？是；", "好!吗?是;"],
    // the full-width comma and colon are removed
    ["甲，乙：丙", "甲乙丙"],
    // combining marks compose: e + U+0301 is é, the same as the precomposed letter
    ["Caf\u0065\u0301", "caf\u00E9"],
    ["CAF\u00C9", "caf\u00E9"],
    // compatibility forms: the ligature fi, circled digit, half-width katakana
    ["\uFB01ne \u2460 \uFF76\uFF9E", "fine 1 \u30AC".replace(/ /g, "")],
    // lower-casing is not locale-dependent: I becomes i, never dotless ı
    ["ISTANBUL", "istanbul"],
    ["ΣΊΣΥΦΟΣ", "σίσυφος"],
    // marks and symbols outside the set stay
    ["a~b|c?d!e;f", "a~b|c?d!e;f"],
    ["今天 天气\n很好。", "今天天气很好"],
  ];
  for (const [input, expected] of cases) {
    assert.equal(normalizeMonitorText(input), expected, JSON.stringify(input));
  }
});

test("Jaro and Jaro-Winkler against known values", () => {
  const cases = [
    // a, b, Jaro, Jaro-Winkler
    ["MARTHA", "MARHTA", 0.9444, 0.9611],
    ["martha", "marhta", 0.9444, 0.9611],
    ["DIXON", "DICKSONX", 0.7667, 0.8133],
    ["DWAYNE", "DUANE", 0.8222, 0.84],
    ["abcdefghij", "abcdefghxy", 0.8667, 0.92],
    ["abcdefghi", "abcdefxyz", 0.7778, 0.8667],
    ["helloworld", "helloworld!", 0.9697, 0.9818],
    ["今天天气", "今天天气很好", 0.8889, 0.9333],
    // below the boost threshold Jaro-Winkler is Jaro
    ["今天天气很好", "明天见", 0.5, 0.5],
    ["abc", "xyz", 0, 0],
    ["same", "same", 1, 1],
    ["", "", 1, 1],
    ["", "a", 0, 0],
    ["a", "", 0, 0],
    // a one-character text: match window 0
    ["a", "a", 1, 1],
    ["ab", "ba", 0, 0],
  ];
  for (const [a, b, jaro, winkler] of cases) {
    const label = `${a} / ${b}`;
    assert.ok(Math.abs(jaroSimilarity(a, b) - jaro) < 5e-5, `Jaro ${label}: ${jaroSimilarity(a, b)}`);
    assert.ok(
      Math.abs(jaroWinklerSimilarity(a, b) - winkler) < 5e-5,
      `Jaro-Winkler ${label}: ${jaroWinklerSimilarity(a, b)}`,
    );
  }
});

test("Jaro compares code points, the common-prefix ratio code units", () => {
  // U+1F600 is one code point and two code units: one of two points differs
  assert.ok(Math.abs(jaroSimilarity("a\u{1F600}", "a\u{1F601}") - jaroSimilarity("ab", "ac")) < 1e-12);
  // the surrogate pairs share their first unit: 2 of the 3 units lead alike
  assert.equal(commonPrefixRatio("a\u{1F600}", "a\u{1F601}"), 2 / 3);
  // the Winkler prefix counts points, at most 4
  assert.ok(Math.abs(jaroWinklerSimilarity("abcdefgh", "abcdefxy") - (jaroSimilarity("abcdefgh", "abcdefxy") * 0.6 + 0.4)) < 1e-12);
});

test("the common-prefix ratio", () => {
  const cases = [
    ["", "abc", 0],
    ["abc", "", 0],
    ["abc", "abcdef", 1],
    ["abcdef", "abxdef", 2 / 6],
    ["xbc", "abc", 0],
    ["a".repeat(41) + "b".repeat(9), "a".repeat(41) + "c".repeat(20), 0.82],
  ];
  for (const [a, b, expected] of cases) assert.equal(commonPrefixRatio(a, b), expected, `${a} / ${b}`);
});

// The decision for `next` after the paragraph `last`, `elapsed` ms after `last` was accepted
// (null: `last` is not among the recent texts, as after a region selection).
function decide(last, next, elapsed = null, { extraRecent = [] } = {}) {
  const paragraphs = last === null ? [] : ["an earlier paragraph", last];
  const recent =
    elapsed === null ? [...extraRecent] : rememberMonitorText(extraRecent, last, 1_000_000);
  return getMonitorTextDecision(paragraphs, next, 1_000_000 + (elapsed ?? 0), recent);
}

const REPLACE = { action: "replace-last", index: 1 };
const SKIP = { action: "skip" };
const APPEND = { action: "append" };

test("every rule of the decision, at and either side of its thresholds", () => {
  const a41 = "a".repeat(41);
  const a40 = "a".repeat(40);
  const cases = [
    // label, last, next, elapsed, decision
    ["a blank next text", "hello", " ,.\u3000", null, SKIP],
    ["a blank next text on an empty log", null, "“ ”", null, SKIP],
    ["the first text on an empty log", null, "Hello", null, APPEND],
    ["equal normal forms", "hello world", "Hello, world.", null, SKIP],

    // Jaro 0.9 and more: the same text, replacing when it grew
    ["Jaro 0.9697, longer", "hello world", "Hello, World!", null, REPLACE],
    ["Jaro exactly 0.9, longer", "ecaedcf", "eghcaedcgf", null, REPLACE],
    ["Jaro exactly 0.9, shorter", "eghcaedcgf", "ecaedcf", null, SKIP],
    ["Jaro exactly 0.9, same length", "bdkjbfebkh", "dbjkfbebkh", null, SKIP],
    ["Jaro 0.8889, just below", "jfbjhf", "jhbjhf", null, APPEND],

    // under 100 ms and at most 2 apart in length: Jaro 0.8, or Jaro 0.75 with Jaro-Winkler 0.8
    ["Jaro 0.8667 at 50 ms", "abcdefghij", "abcdefghxy", 50, SKIP],
    ["Jaro 0.7778, JW 0.8667 at 50 ms", "abcdefghi", "abcdefxyz", 50, SKIP],
    ["Jaro 0.7778, JW 0.8667 at 99 ms", "abcdefghi", "abcdefxyz", 99, SKIP],
    ["Jaro 0.7778, JW 0.8667 at 100 ms", "abcdefghi", "abcdefxyz", 100, APPEND],
    ["Jaro 0.7778, JW 0.8667 at 150 ms", "abcdefghi", "abcdefxyz", 150, APPEND],
    ["Jaro exactly 0.75, JW exactly 0.8, 2 apart, at 99 ms", "badaha", "baga", 99, SKIP],
    ["Jaro exactly 0.75, JW exactly 0.8, at 100 ms", "badaha", "baga", 100, APPEND],
    ["Jaro 0.746 (below 0.75), JW 0.822, at 50 ms", "ghfgdh", "ghfjkfh", 50, APPEND],
    ["Jaro 0.7905, JW 0.7905 (below 0.8), at 50 ms", "ibdadjd", "aiddd", 50, APPEND],
    ["Jaro 0.829, 2 apart, shorter, at 50 ms", "bidakbkbdc", "bikbkbdc", 50, SKIP],
    ["Jaro 0.829, 2 apart, longer, at 50 ms", "bikbkbdc", "bidakbkbdc", 50, REPLACE],
    ["Jaro 0.829, 2 apart, at 150 ms (JW 0.863 under 0.9)", "bidakbkbdc", "bikbkbdc", 150, APPEND],
    ["Jaro 0.8466, 3 apart, at 50 ms", "hhadlecd", "hlhdagljecd", 50, APPEND],
    ["Jaro 0.8556, JW 0.8989 (below 0.9), at 99 ms", "ckfkbbkeakla", "ckfbkbkgaklc", 99, SKIP],
    ["Jaro 0.8556, JW 0.8989 (below 0.9), at 100 ms", "ckfkbbkeakla", "ckfbkbkgaklc", 100, APPEND],

    // under 200 ms and at most 1 apart: Jaro 0.8 with Jaro-Winkler 0.9
    ["Jaro 0.8667, JW 0.92 at 150 ms", "abcdefghij", "abcdefghxy", 150, SKIP],
    ["Jaro 0.8667, JW 0.92 at 250 ms", "abcdefghij", "abcdefghxy", 250, APPEND],
    ["JW exactly 0.9 at 100 ms", "jfbjhf", "jhbjhf", 100, SKIP],
    ["JW exactly 0.9 at 199 ms", "jfbjhf", "jhbjhf", 199, SKIP],
    ["JW exactly 0.9 at 200 ms", "jfbjhf", "jhbjhf", 200, APPEND],
    ["JW 0.915, 2 apart, at 150 ms", "afaadeaf", "afaaceacaf", 150, APPEND],
    ["JW 0.915, 2 apart, at 99 ms", "afaadeaf", "afaaceacaf", 99, REPLACE],
    ["the last paragraph not among the recent texts", "jfbjhf", "jhbjhf", null, APPEND],

    // a grown or shrunk text: starts with the other, or shares 82 % of the shorter one
    ["starts with the last, longer", "今天天气", "今天天气很好", null, REPLACE],
    ["the last starts with it, shorter", "今天天气很好", "今天天气", null, SKIP],
    ["prefix ratio exactly 0.82, longer", a41 + "b".repeat(9), a41 + "c".repeat(25), null, REPLACE],
    ["prefix ratio 0.80, longer", a40 + "b".repeat(10), a40 + "c".repeat(26), null, APPEND],
    ["prefix ratio exactly 0.82, shorter", a41 + "c".repeat(25), a41 + "b".repeat(9), null, SKIP],
    ["prefix ratio 0.80, shorter", a40 + "c".repeat(26), a40 + "b".repeat(10), null, APPEND],
    ["unrelated text", "今天天气很好", "明天见", null, APPEND],
  ];
  for (const [label, last, next, elapsed, expected] of cases) {
    assert.deepEqual(decide(last, next, elapsed), expected, label);
  }
});

test("a text within 0.9 of a recent text is dropped although the last paragraph differs", () => {
  const at = (text, t) => ({ text, normalized: normalizeMonitorText(text), receivedAt: t });
  const cases = [
    // label, recent normal forms, next, decision
    ["Jaro exactly 0.9", ["zzzz", "ecaedcf"], "eghcaedcgf", SKIP],
    ["within 0.9 of an older text", ["zzzz", "明天见", "hello"], "Hello!", SKIP],
    ["unrelated to every recent text", ["zzzz", "明天见", "hello"], "goodbye", APPEND],
    ["equal to an older text", ["zzzz", "明天见", "hello"], "明天 见", SKIP],
    ["Jaro 0.8889, below", ["zzzz", "jfbjhf"], "jhbjhf", APPEND],
  ];
  for (const [label, texts, next, expected] of cases) {
    const recent = texts.map((text, i) => at(text, 1000 - i * 10));
    // the last paragraph is the newest recent text; the next text comes long after
    const paragraphs = [texts[0]];
    assert.deepEqual(getMonitorTextDecision(paragraphs, next, 1_000_000, recent), expected, label);
  }
});

test("the elapsed time is counted from the recent entry of the last paragraph", () => {
  const recent = [
    { text: "zzzz", normalized: "zzzz", receivedAt: 1990 },
    { text: "abcdefghi", normalized: "abcdefghi", receivedAt: 1800 },
  ];
  assert.deepEqual(getMonitorTextDecision(["abcdefghi"], "abcdefxyz", 1850, recent), SKIP);
  assert.deepEqual(getMonitorTextDecision(["abcdefghi"], "abcdefxyz", 2000, recent), APPEND);
});

test("the recent texts: newest first, one per normal form, at most eight", () => {
  let recent = [];
  recent = rememberMonitorText(recent, "Hello, world", 1);
  recent = rememberMonitorText(recent, " ,. ", 2);
  assert.deepEqual(recent, [{ text: "Hello, world", normalized: "helloworld", receivedAt: 1 }]);
  recent = rememberMonitorText(recent, "other", 3);
  recent = rememberMonitorText(recent, "hello world", 4);
  assert.deepEqual(
    recent.map((e) => [e.text, e.receivedAt]),
    [["hello world", 4], ["other", 3]],
  );

  // a text accepted three texts earlier is dropped; after eight newer distinct ones it is new
  let log = "";
  recent = [];
  const accept = (text, t) => {
    const decision = getMonitorTextDecision(logParagraphs(log), text, t, recent);
    if (decision.action !== "skip") {
      log = applyMonitorDecision(log, text, decision);
      recent = rememberMonitorText(recent, text, t);
    }
    return decision.action;
  };
  const distinct = ["第一句话", "second sentence", "третья фраза", "quatre", "五番目の文", "sixth one", "sétimo", "huit"];
  assert.equal(accept(distinct[0], 1000), "append");
  assert.equal(accept(distinct[1], 2000), "append");
  assert.equal(accept(distinct[2], 3000), "append");
  assert.equal(accept(distinct[0], 4000), "skip");
  for (let i = 3; i < 8; i += 1) assert.equal(accept(distinct[i], 5000 + i * 1000), "append");
  assert.equal(recent.length, 8);
  assert.equal(accept(distinct[0], 20_000), "skip");
  assert.equal(accept("ninth text", 21_000), "append");
  assert.equal(recent.length, 8);
  assert.ok(!recent.some((e) => e.text === distinct[0]));
  assert.equal(accept(distinct[0], 22_000), "append");
  assert.equal(logParagraphs(log).length, 10);
});

test("the log: paragraphs of the trimmed text; replacing the last; appending", () => {
  assert.deepEqual(logParagraphs(""), []);
  assert.deepEqual(logParagraphs(" \n\u3000"), []);
  assert.deepEqual(logParagraphs("\n a\nb \n"), ["a", "b"]);
  assert.equal(applyMonitorDecision("", "x", APPEND), "x");
  assert.equal(applyMonitorDecision("  a\nb\n", "x", APPEND), "a\nb\nx");
  assert.equal(applyMonitorDecision("a\nb\n", "b grown", { action: "replace-last", index: 1 }), "a\nb grown");
  assert.equal(applyMonitorDecision("a\nb", "c", SKIP), "a\nb");
});

test("texts that never enter the log", () => {
  const cases = [
    ["", false],
    ["未在框选区域识别到任何文字内容。", false],
    ["识别出错: InvalidInput", false],
    ["截图出错: no screen", false],
    ["未在框选区域识别到任何文字内容。 more", true],
    ["结果: 识别出错", true],
    ["text", true],
  ];
  for (const [text, usable] of cases) assert.equal(isUsableMonitorText(text), usable, text);
});
