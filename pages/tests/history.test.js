import assert from "node:assert/strict";
import test from "node:test";
import {
  MAX_HISTORY,
  addRecord,
  formatClockTime,
  indexOfRecord,
  isStorableResult,
  parseHistory,
  removeRecords,
} from "../lib/history.js";

test("a new record goes first with its id, text unchanged and the local time", () => {
  const at = new Date(2026, 0, 2, 3, 4, 5);
  const { history, id } = addRecord([{ id: 1, text: "old", time: "00:00:00" }], " 你好\n世界 ", at.getTime(), at);
  assert.equal(id, at.getTime());
  assert.deepEqual(history[0], { id: at.getTime(), text: " 你好\n世界 ", time: "03:04:05" });
  assert.equal(history[1].text, "old");
  // stored key order
  assert.equal(JSON.stringify(history[0]), `{"id":${id},"text":" 你好\\n世界 ","time":"03:04:05"}`);
});

test("the 51st record pushes the oldest out", () => {
  let history = [];
  for (let i = 1; i <= MAX_HISTORY + 1; i += 1) history = addRecord(history, `text ${i}`, i).history;
  assert.equal(history.length, MAX_HISTORY);
  assert.equal(history[0].text, "text 51");
  assert.equal(history.at(-1).text, "text 2");
});

test("a blank text adds nothing and gives no id", () => {
  const before = [{ id: 1, text: "a", time: "00:00:00" }];
  for (const text of ["", "  ", "\u3000\n\t"]) {
    const { history, id } = addRecord(before, text, 5);
    assert.equal(id, null);
    assert.equal(history, before);
  }
});

test("clock time has two digits per part", () => {
  assert.equal(formatClockTime(new Date(2026, 5, 1, 0, 0, 0)), "00:00:00");
  assert.equal(formatClockTime(new Date(2026, 5, 1, 23, 59, 9)), "23:59:09");
});

test("no-text and error texts are not stored", () => {
  const cases = [
    ["未在框选区域识别到任何文字内容。", false],
    ["识别出错: \nInvalidInput", false],
    ["截图出错: \nno monitor", false],
    ["", false],
    [undefined, false],
    ["第一行\n第二行", true],
    ["  识别出错 inside a line", true],
  ];
  for (const [text, expected] of cases) assert.equal(isStorableResult(text), expected, String(text));
});

test("deleting removes every record with that id and nothing else", () => {
  const history = [
    { id: 2, text: "b" },
    { id: 1, text: "a" },
    { id: 2, text: "b again" },
  ];
  assert.deepEqual(removeRecords(history, 2), [{ id: 1, text: "a" }]);
  assert.equal(indexOfRecord(history, 1), 1);
  assert.equal(indexOfRecord(history, 9), -1);
  assert.equal(indexOfRecord(history, null), -1);
});

test("a stored history that does not parse or is not a list reads as empty", () => {
  const cases = [
    [null, []],
    ["", []],
    ["{not json", []],
    ['{"id":1}', []],
    ["42", []],
    ['[{"id":1,"text":"a","time":"01:02:03"}]', [{ id: 1, text: "a", time: "01:02:03" }]],
    ['[null, 3, "x", [], {"id":2,"text":"b","time":"t"}]', [{ id: 2, text: "b", time: "t" }]],
  ];
  for (const [stored, expected] of cases) assert.deepEqual(parseHistory(stored), expected, String(stored));
});
