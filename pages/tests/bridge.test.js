import assert from "node:assert/strict";
import { afterEach, mock, test } from "node:test";
import { emit, invoke, listen, withBridge } from "../bridge.js";

afterEach(() => {
  delete globalThis.__VELMORA__;
  mock.restoreAll();
});

test("without the bridge every step is skipped and nothing is logged", async () => {
  const error = mock.method(console, "error", () => {});
  let ran = false;
  assert.equal(await withBridge("x", () => (ran = true)), undefined);
  assert.equal(await invoke("hide_window", { label: "main" }, "Failed to hide window:"), undefined);
  assert.equal(await emit("set_snipper_mode", "ocr"), undefined);
  assert.equal(await listen("window_show", () => {}), undefined);
  assert.equal(ran, false);
  assert.equal(error.mock.callCount(), 0);
});

test("a refused call resolves to undefined and writes its text and the error", async () => {
  const refusal = new Error("invalid args `label` for command `hide_window`");
  globalThis.__VELMORA__ = { invoke: () => Promise.reject(refusal) };
  const error = mock.method(console, "error", () => {});
  assert.equal(await invoke("hide_window", {}, "Failed to hide window:"), undefined);
  assert.deepEqual(error.mock.calls[0].arguments, ["Failed to hide window:", refusal]);
  // without a text the error is written alone
  await invoke("change_ocr_model", { modelType: "fast" });
  assert.deepEqual(error.mock.calls[1].arguments, [refusal]);
});

test("a step that throws at once is caught like a rejection; warnings go to console.warn", async () => {
  globalThis.__VELMORA__ = {
    window: {
      startDragging() {
        throw new Error("no window");
      },
    },
  };
  const warn = mock.method(console, "warn", () => {});
  const result = await withBridge("Failed to start dragging:", (b) => b.window.startDragging(), { level: "warn" });
  assert.equal(result, undefined);
  assert.equal(warn.mock.calls[0].arguments[0], "Failed to start dragging:");
});

test("answers and events go through unchanged", async () => {
  const seen = [];
  globalThis.__VELMORA__ = {
    invoke: async (command, args) => ({ command, args }),
    event: {
      emit: async (name, payload) => seen.push([name, payload]),
      listen: async (name, fn) => {
        fn({ text: "hi" });
        return () => {};
      },
    },
  };
  assert.deepEqual(await invoke("get_api_url", {}), { command: "get_api_url", args: {} });
  await emit("set_snipper_mode", "monitor");
  assert.deepEqual(seen, [["set_snipper_mode", "monitor"]]);
  let payload;
  assert.equal(typeof (await listen("snipper_ocr_result", (p) => (payload = p))), "function");
  assert.deepEqual(payload, { text: "hi" });
});
