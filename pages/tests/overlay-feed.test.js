import assert from "node:assert/strict";
import test from "node:test";
import {
  OverlayFeed,
  TRANSLATION_PENDING_LINE as PENDING,
  monitorSourceTexts,
  nextPanelLines,
  replaceLastLogLine,
} from "../lib/overlay-feed.js";

const tick = () => new Promise((resolve) => setImmediate(resolve));
async function settle() {
  for (let i = 0; i < 20; i += 1) await tick();
}

// The shell's bridge as the feed uses it: records every call; names in `held` wait until
// released, names in `failing` reject.
function makeBridge() {
  const calls = [];
  const held = new Set();
  const failing = new Set();
  const waiting = [];
  const call = (kind, name, args) => {
    calls.push({ kind, name, args: structuredClone(args) });
    if (failing.has(name)) return Promise.reject(new Error(`${name} refused`));
    if (held.has(name)) return new Promise((resolve) => waiting.push(resolve));
    return Promise.resolve(null);
  };
  return {
    calls,
    held,
    failing,
    release() {
      for (const resolve of waiting.splice(0)) resolve(null);
    },
    invoke: (command, args) => call("invoke", command, args),
    event: { emit: (name, payload) => call("emit", name, payload) },
  };
}

// The service: each request waits until the test answers it.
function makeService() {
  const requests = [];
  return {
    requests,
    translate(texts, context) {
      return new Promise((resolve) => requests.push({ texts, context: [...context], resolve }));
    },
    async answer(index, translations) {
      requests[index].resolve(translations);
      await settle();
    },
  };
}

function setUp({ bridge = makeBridge(), monitoring = true, enabled = true } = {}) {
  const service = makeService();
  const state = { monitoring, enabled, log: "" };
  const errors = [];
  const feed = new OverlayFeed({
    bridge: () => bridge,
    requestTranslations: (texts, context) => service.translate(texts, context),
    isMonitoring: () => state.monitoring,
    isTranslationEnabled: () => state.enabled,
    translationLog: { get: () => state.log, set: (text) => (state.log = text) },
    console: { error: (...args) => errors.push(args.map(String).join(" ")) },
  });
  // the panel-related traffic, in a compact form
  const traffic = () =>
    bridge?.calls.map(({ name, args }) => {
      if (name === "translation-overlay-update") return ["update", args.lines];
      if (name === "translation-overlay-clear") return ["clear"];
      if (name === "show_translation_panel") return ["show", args];
      if (name === "hide_window") return ["hide", args.label];
      return [name];
    });
  return { feed, bridge, service, state, errors, traffic };
}

const REGION = { x: 100, y: 200, width: 300, height: 40 };
const frame = (lines, extra = {}) => ({ ...REGION, text: lines.join("\n"), boxes: lines.map((text) => ({ text })), ...extra });
const accept = (feed, lines, decision = "append") => {
  feed.translateMonitorBoxes(frame(lines), lines.join(" "), { action: decision });
};

test("the first frame puts up the pending line at the region; its translations replace it", async () => {
  const { feed, service, state, traffic } = setUp();
  accept(feed, ["A", "B"]);
  await settle();
  assert.deepEqual(traffic(), [["show", REGION], ["update", [PENDING]]]);
  assert.deepEqual(service.requests.map((r) => r.texts), [["A", "B"]]);
  await service.answer(0, ["a", "b"]);
  assert.deepEqual(traffic().slice(2), [["update", ["a / b"]]]);
  assert.equal(state.log, "a\nb");
  assert.equal(feed.monitorTranslationWorkerActive, false);
  assert.deepEqual(feed.monitorTranslationContext, ["A B"]);
});

test("a frame waiting behind a panel update is appended without a pending line; four lines remain", async () => {
  const { feed, bridge, service, state, traffic } = setUp();
  accept(feed, ["A", "B"]);
  await settle();
  await service.answer(0, ["a", "b"]);
  accept(feed, ["X"]);
  await settle();
  await service.answer(1, ["x"]);
  assert.deepEqual(feed.translationPanelLines, ["a / b", "x"]);

  // the third frame's chain is showing its answer when the fourth frame arrives
  accept(feed, ["Y"]);
  await settle();
  bridge.held.add("translation-overlay-update");
  await service.answer(2, ["y"]);
  accept(feed, ["C", "D"]);
  bridge.held.clear();
  bridge.release();
  await settle();
  assert.deepEqual(service.requests[3].texts, ["C", "D"]);
  const before = traffic().length;
  await service.answer(3, ["c", "d"]);
  assert.deepEqual(traffic().slice(before), [["update", ["x", "y", "c", "d"]]]);
  assert.ok(!traffic().slice(before).some(([kind]) => kind === "show"));
  assert.equal(state.log, "a\nb\nx\ny\nc\nd");
});

test("a replace-last frame takes the place of the last panel line and the last log line", async () => {
  const { feed, service, state, traffic } = setUp();
  accept(feed, ["one"]);
  await settle();
  await service.answer(0, ["uno"]);
  accept(feed, ["two"]);
  await settle();
  await service.answer(1, ["dos"]);
  assert.deepEqual(feed.translationPanelLines, ["uno", "dos"]);

  accept(feed, ["two more"], "replace-last");
  await settle();
  // the pending line replaces the last panel line
  assert.deepEqual(traffic().at(-1), ["update", ["uno", PENDING]]);
  // a translation of several lines replaces only the last log line
  await service.answer(2, ["dos más", "y más"]);
  assert.deepEqual(traffic().at(-1), ["update", ["uno", "dos más / y más"]]);
  assert.equal(state.log, "uno\ndos más\ny más");
});

test("three frames while a request runs: the running one and the second are dropped, the third shown", async () => {
  const { feed, service, state, traffic } = setUp();
  accept(feed, ["first"]);
  await settle();
  accept(feed, ["second"]);
  accept(feed, ["third"]);
  accept(feed, ["fourth"]);
  await settle();
  await service.answer(0, ["1st"]);
  // the pending line was the only line: the panel went away, the waiting job stayed
  assert.deepEqual(traffic().slice(2), [["clear"], ["hide", "translation_overlay"]]);
  assert.deepEqual(service.requests.map((r) => r.texts), [["first"], ["fourth"]]);
  await service.answer(1, ["4th"]);
  assert.deepEqual(traffic().slice(4), [["show", REGION], ["update", ["4th"]]]);
  assert.equal(state.log, "4th");
  // a dropped frame does not enter the context
  assert.deepEqual(feed.monitorTranslationContext, ["fourth"]);
});

test("a pending line that is not the only one is removed when a newer frame waits", async () => {
  const { feed, service, traffic } = setUp();
  accept(feed, ["one"]);
  await settle();
  await service.answer(0, ["uno"]);
  accept(feed, ["two"]);
  await settle();
  accept(feed, ["three"]);
  await service.answer(1, ["dos"]);
  assert.deepEqual(traffic().at(-1), ["update", ["uno"]]);
  assert.equal(feed.lastTranslationPanelSignature, JSON.stringify(["uno"]));
  await service.answer(2, ["tres"]);
  assert.deepEqual(traffic().at(-1), ["update", ["uno", "tres"]]);
});

for (const [label, interrupt] of [
  ["Stop", (feed, state) => ((state.monitoring = false), feed.advanceEpoch(), feed.clearContext(), feed.hideTranslationOverlay())],
  ["Clear", (feed) => (feed.advanceEpoch(), feed.clearContext(), feed.hideTranslationOverlay())],
  ["a region choice", (feed) => (feed.advanceEpoch(), feed.clearContext(), feed.hideTranslationOverlay())],
  ["translation switched off", (feed, state) => ((state.enabled = false), feed.hideTranslationOverlay())],
]) {
  test(`${label} while a request runs: its answer is never shown and the panel stays hidden`, async () => {
    const { feed, service, state, traffic } = setUp();
    accept(feed, ["before"]);
    await settle();
    await service.answer(0, ["avant"]);
    accept(feed, ["during"]);
    await settle();
    accept(feed, ["waiting"]);
    await interrupt(feed, state);
    const before = traffic().length;
    await service.answer(1, ["pendant"]);
    assert.deepEqual(traffic().slice(before), []);
    assert.equal(service.requests.length, 2, "the waiting frame was dropped with the panel");
    assert.equal(state.log, "avant");
    assert.equal(feed.translationPanelShown, false);
    assert.equal(feed.monitorTranslationWorkerActive, false);
    if (label !== "translation switched off") assert.deepEqual(feed.monitorTranslationContext, []);
  });
}

test("a frame accepted after Stop puts nothing on the panel and leaves it hidden", async () => {
  const { feed, service, state, traffic } = setUp();
  accept(feed, ["running"]);
  await settle();
  await service.answer(0, ["en marche"]);
  state.monitoring = false;
  feed.advanceEpoch();
  await feed.hideTranslationOverlay();
  const before = traffic().length;
  // the pass that was under way at Stop still delivers its frame
  accept(feed, ["late frame"]);
  await settle();
  await service.answer(1, ["tardif"]);
  assert.deepEqual(traffic().slice(before), []);
  assert.equal(feed.translationPanelShown, false);
  assert.deepEqual(feed.translationPanelLines, []);
  assert.equal(state.log, "en marche");
});

test("a job that went stale while its pending line stood takes the line down", async () => {
  const { feed, service, traffic } = setUp();
  accept(feed, ["stale"]);
  await settle();
  feed.advanceEpoch();
  await service.answer(0, ["périmé"]);
  assert.deepEqual(traffic().slice(2), [["clear"], ["hide", "translation_overlay"]]);
  assert.equal(feed.translationPanelShown, false);
});

test("a panel hidden while it was being shown stays hidden and is shown again by the next update", async () => {
  const { feed, bridge, service, traffic } = setUp();
  bridge.held.add("show_translation_panel");
  accept(feed, ["A"]);
  await settle();
  await feed.hideTranslationOverlay();
  bridge.held.clear();
  bridge.release();
  await settle();
  assert.equal(feed.translationPanelShown, false);
  assert.ok(!traffic().some(([kind, lines]) => kind === "update" && lines?.[0] === PENDING));
  await service.answer(0, ["a"]);
  // the stale pending line is gone with the hide; the job itself is still current
  assert.deepEqual(traffic().slice(-2), [["show", REGION], ["update", ["a"]]]);
  assert.equal(feed.translationPanelShown, true);
});

test("the same lines again send nothing while shown; after the close button they reopen the panel", async () => {
  const { feed, traffic } = setUp();
  await feed.updateTranslationPanel(REGION, ["a"]);
  await feed.updateTranslationPanel(REGION, [" a "], true);
  assert.deepEqual(traffic(), [["show", REGION], ["update", ["a"]]]);
  feed.onPanelClosed();
  await feed.updateTranslationPanel(REGION, ["a"], true);
  assert.deepEqual(traffic().slice(2), [["show", REGION], ["update", ["a"]]]);
});

test("a failed show leaves the panel counted as hidden, so the next update tries again", async () => {
  const { feed, bridge, errors, traffic } = setUp();
  bridge.failing.add("show_translation_panel");
  await feed.updateTranslationPanel(REGION, ["a"]);
  assert.equal(feed.translationPanelShown, false);
  assert.ok(errors[0].startsWith("Failed to update translation panel:"));
  bridge.failing.clear();
  await feed.updateTranslationPanel(REGION, ["a"], true);
  assert.deepEqual(traffic(), [["show", REGION], ["show", REGION], ["update", ["a"]]]);
});

test("the context keeps the last six lines and sends the last four", async () => {
  const { feed, service } = setUp();
  for (let i = 1; i <= 7; i += 1) {
    accept(feed, [`line ${i}`]);
    await settle();
    await service.answer(i - 1, [`t${i}`]);
  }
  assert.deepEqual(service.requests[0].context, []);
  assert.deepEqual(service.requests[2].context, ["line 1", "line 2"]);
  assert.deepEqual(service.requests[6].context, ["line 3", "line 4", "line 5", "line 6"]);
  assert.deepEqual(feed.monitorTranslationContext, ["line 2", "line 3", "line 4", "line 5", "line 6", "line 7"]);
  feed.rememberMonitorTranslationContext(" \n ");
  assert.equal(feed.monitorTranslationContext.length, 6);
});

test("answers that are all empty add nothing, take the pending line down and still enter the context", async () => {
  const { feed, service, state, traffic } = setUp();
  accept(feed, ["silent"]);
  await settle();
  await service.answer(0, ["", " "]);
  assert.equal(state.log, "");
  assert.deepEqual(traffic().slice(2), [["clear"], ["hide", "translation_overlay"]]);
  assert.deepEqual(feed.monitorTranslationContext, ["silent"]);
});

test("without the bridge the translation log still fills and no panel step happens", async () => {
  const { feed, service, state, errors } = setUp({ bridge: null });
  accept(feed, ["A"]);
  await settle();
  await service.answer(0, ["[网络错误: offline]"]);
  assert.equal(state.log, "[网络错误: offline]");
  await feed.hideTranslationOverlay();
  await feed.onPanelReady();
  // a panel step tried without the bridge fails and is logged
  assert.deepEqual(errors, []);
});

test("the panel page's ready event gets the lines the page holds", async () => {
  const { feed, traffic } = setUp();
  await feed.onPanelReady();
  assert.deepEqual(traffic(), []);
  await feed.updateTranslationPanel(REGION, ["a", "b"]);
  await feed.onPanelReady();
  assert.deepEqual(traffic().at(-1), ["update", ["a", "b"]]);
});

test("a frame's texts: its non-blank lines as they stand, or its merged text", () => {
  const cases = [
    [{ boxes: [{ text: " A " }, { text: "\u3000" }, { text: "B" }, {}, null] }, [" A ", "B"]],
    [{ boxes: [] }, ["merged"]],
    [{ boxes: [{ text: "  " }] }, ["merged"]],
    [{ boxes: "not a list" }, ["merged"]],
    [{}, ["merged"]],
    [null, ["merged"]],
  ];
  for (const [payload, expected] of cases) assert.deepEqual(monitorSourceTexts(payload, "merged"), expected);
});

test("the panel's lines after an update", () => {
  const cases = [
    // current, new lines, replace last, result
    [[], [PENDING], false, [PENDING]],
    [[], [PENDING], true, [PENDING]],
    [[PENDING], ["a", "b"], false, ["a / b"]],
    [["x", PENDING], ["a"], false, ["x", "a"]],
    [["x", "y"], ["a"], true, ["x", "a"]],
    [["1", "2", "3"], ["4", "5", "6"], false, ["3", "4", "5", "6"]],
    [["1"], [" ", " 2 ", ""], false, ["1", "2"]],
  ];
  for (const [current, newLines, replace, expected] of cases) {
    assert.deepEqual(nextPanelLines(current, newLines, replace), expected, JSON.stringify([current, newLines]));
  }
});

test("the translation log's last line replaced", () => {
  assert.equal(replaceLastLogLine("", "T"), "T");
  assert.equal(replaceLastLogLine("  \n", "T"), "T");
  assert.equal(replaceLastLogLine("only", "T"), "T");
  assert.equal(replaceLastLogLine("a\nb\n", "T1\nT2"), "a\nT1\nT2");
});

// A frame whose answer is dropped for a newer one shows nothing; the newer one replaces a
// translation only when the one shown last is its own paragraph's.
test("after a dropped answer, a replace-last frame replaces only its own paragraph's translation", async () => {
  const cases = [
    {
      name: "the dropped frame began a new paragraph that the newer one corrects",
      dropped: ["dos", "append"],
      newer: ["dos más", "replace-last"],
      log: "uno\ndos más",
      panel: ["uno", "dos más"],
    },
    {
      name: "both correct the paragraph shown last",
      dropped: ["uno y", "replace-last"],
      newer: ["uno y dos", "replace-last"],
      log: "uno y dos",
      panel: ["uno y dos"],
    },
    {
      name: "both begin new paragraphs",
      dropped: ["dos", "append"],
      newer: ["tres", "append"],
      log: "uno\ntres",
      panel: ["uno", "tres"],
    },
  ];
  for (const { name, dropped, newer, log, panel } of cases) {
    const { feed, service, state } = setUp();
    accept(feed, ["one"]);
    await settle();
    await service.answer(0, ["uno"]);
    accept(feed, [dropped[0]], dropped[1]);
    await settle();
    accept(feed, [newer[0]], newer[1]);
    await service.answer(1, [dropped[0]]); // dropped: a newer frame waits
    await service.answer(2, [newer[0]]);
    assert.equal(state.log, log, name);
    assert.deepEqual(feed.translationPanelLines, panel, name);
  }
});
