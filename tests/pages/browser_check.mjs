// The four pages in headless Chromium, served from pages/ by a small local server: each loads
// without a console error or page error when the shell's bridge is absent, and with a
// stand-in bridge the pages call the commands a user's actions should cause.
//
// Needs Debian's chromium and playwright-core under .deps/playwright (scripts/setup.sh);
// exits 77 (a skip) when either is missing.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { extname, join, normalize, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

const root = resolve(fileURLToPath(new URL("../..", import.meta.url)));
const pagesDir = join(root, "pages");
const chromiumPath = process.env.VELMORA_CHROMIUM ?? "/usr/bin/chromium";
const playwrightDir = join(root, ".deps", "playwright");

if (!existsSync(chromiumPath) || !existsSync(join(playwrightDir, "node_modules", "playwright-core"))) {
  console.log(`skipped: needs ${chromiumPath} and playwright-core in ${playwrightDir} (scripts/setup.sh)`);
  process.exit(77);
}
const { chromium } = createRequire(join(playwrightDir, "package.json"))("playwright-core");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".bmp": "image/bmp",
};

// A 1 × 1 bitmap standing in for a frozen screen.
const PREVIEW_BMP = Buffer.from(
  "424d3a0000000000000036000000280000000100000001000000010018000000000004000000130b0000130b00000000000000000000ff000000",
  "hex",
);

function serve() {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://x").pathname);
    if (path.startsWith("/__asset/")) {
      response.writeHead(200, { "Content-Type": TYPES[".bmp"] });
      response.end(PREVIEW_BMP);
      return;
    }
    if (path === "/favicon.ico") {
      // asked for by the browser itself, never by a page
      response.writeHead(204);
      response.end();
      return;
    }
    const file = normalize(join(pagesDir, path === "/" ? "index.html" : path));
    if (!file.startsWith(pagesDir + "/") || !existsSync(file)) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
    response.end(readFileSync(file));
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done(server)));
}

// The shell's bridge as the pages see it, recording what they do. Runs in the page.
// `backdrop`: whether the window paints a backdrop when asked (undefined: the bridge has no
// such call, as in a shell that cannot).
function installFakeBridge({ label, failing = [], stored = {}, backdrop }) {
  const listeners = {};
  const focusHandlers = [];
  const record = [];
  const refused = new Set(failing);
  const fake = {
    record,
    fire(name, payload) {
      for (const fn of listeners[name] ?? []) fn(payload);
    },
    focus(focused) {
      for (const fn of focusHandlers) fn(focused);
    },
    listening(name) {
      return (listeners[name] ?? []).length;
    },
    refuse(name, on = true) {
      if (on) refused.add(name);
      else refused.delete(name);
    },
  };
  window.__fake = fake;
  const call = (kind, name, args) => {
    record.push({ kind, name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
    if (refused.has(name)) return Promise.reject(new Error(`${name} refused`));
    return Promise.resolve(null);
  };
  window.__VELMORA__ = {
    invoke: (command, args) => call("invoke", command, args),
    event: {
      listen(name, fn) {
        (listeners[name] ??= []).push(fn);
        return Promise.resolve(() => {});
      },
      emit: (name, payload) => call("emit", name, payload),
    },
    window: {
      label,
      innerSize: () => Promise.resolve({ width: 700, height: 440 }),
      scaleFactor: () => Promise.resolve(2),
      onFocusChanged(fn) {
        focusHandlers.push(fn);
        return Promise.resolve(() => {});
      },
      startDragging: () => call("window", "startDragging"),
      ...(backdrop === undefined
        ? {}
        : { setBackdrop: (address) => call("window", "setBackdrop", address).then(() => backdrop && address !== null) }),
    },
    convertFileSrc: (path) => `${location.origin}/__asset/${encodeURIComponent(path)}`,
    opener: { openUrl: (url) => call("opener", "openUrl", url) },
    store: {
      get: (key) => Promise.resolve(stored[key] ?? null),
      set: (key, value) => Promise.resolve(void (stored[key] = String(value))),
      remove: (key) => Promise.resolve(void delete stored[key]),
      update: (changes) => {
        for (const [key, value] of Object.entries(changes)) {
          if (value === null) delete stored[key];
          else stored[key] = String(value);
        }
        return Promise.resolve();
      },
    },
  };
}

let server;
let browser;
let base;

before(async () => {
  server = await serve();
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({
    executablePath: chromiumPath,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
});

after(async () => {
  await browser?.close();
  server?.close();
});

/**
 * Opens a page in a fresh context; collects console errors, page errors and failed loads. With
 * `clock` the page's timers run on a clock the test moves (stopClock, then page.clock.runFor).
 */
async function open(path, { bridge, storage, routes, clock = false, viewport = { width: 760, height: 480 } } = {}) {
  const context = await browser.newContext({ viewport });
  if (clock) await context.clock.install();
  if (routes) await routes(context);
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: base });
  const page = await context.newPage();
  const problems = [];
  const consoleLines = [];
  page.on("console", (message) => {
    consoleLines.push({ type: message.type(), text: message.text() });
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("requestfailed", (request) => problems.push(`request failed: ${request.url()}`));
  page.on("response", (response) => {
    if (response.status() >= 400) problems.push(`HTTP ${response.status()}: ${response.url()}`);
  });
  if (storage) {
    await page.addInitScript((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, storage);
  }
  if (bridge) await page.addInitScript(installFakeBridge, bridge);
  await page.goto(`${base}/${path}`, { waitUntil: "load" });
  // Let the start-up steps that wait on the bridge finish.
  await page.waitForTimeout(100);
  return { page, context, problems, consoleLines };
}

// The page's time stands still from here on; a timer fires only when the test moves the clock
// past it, however loaded the machine is.
async function stopClock(page) {
  // The installed clock follows real time until paused; pausing a little ahead of it fires
  // nothing the page could be waiting for.
  for (let ahead = 500; ; ahead *= 2) {
    try {
      await page.clock.pauseAt(Date.now() + ahead);
      return;
    } catch (error) {
      if (ahead > 60_000 || !String(error.message).includes("to the past")) throw error;
    }
  }
}

const record = (page) => page.evaluate(() => window.__fake.record);
const invoked = async (page) => (await record(page)).filter((r) => r.kind === "invoke");
const fire = (page, name, payload) => page.evaluate(([n, p]) => window.__fake.fire(n, p), [name, payload]);

describe("without the bridge", () => {
  for (const path of ["index.html", "snipper.html", "popup.html", "overlay.html"]) {
    test(`${path} loads and runs without errors`, async () => {
      const { page, context, problems } = await open(path);
      // Exercise what needs no bridge.
      if (path === "index.html") {
        await page.click("#trigger-snipper-btn");
        await page.click("#titlebar-minimize");
        await page.fill("#ocr-result-text", "edited");
        await page.click("#copy-ocr-btn");
        await page.click('.nav-btn[data-tab="settings-tab"]');
      } else if (path === "snipper.html") {
        await page.mouse.move(100, 100);
        await page.mouse.down();
        await page.mouse.move(300, 200);
        await page.mouse.up();
        await page.keyboard.press("Escape");
      } else if (path === "popup.html") {
        await page.click("#popup-pin-btn");
        await page.click("#popup-close-btn");
      }
      await page.waitForTimeout(50);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});

describe("selection page", () => {
  const snip = { label: "snipper" };
  const frozenLook = (page) =>
    page.evaluate(() => ({
      veil: getComputedStyle(document.getElementById("dim-layer")).display,
      picture: document.getElementById("frozen-picture")?.getAttribute("src") ?? "",
    }));

  async function drag(page, from, to, button = "left") {
    await page.mouse.move(...from);
    await page.mouse.down({ button });
    await page.mouse.move(...to, { steps: 3 });
    await page.mouse.up({ button });
    await page.waitForTimeout(30);
  }

  test("a drag up and to the left sends the rectangle, then hides the window", async () => {
    const { page, context } = await open("snipper.html", { bridge: snip });
    await fire(page, "set_snipper_mode", "ocr");
    await fire(page, "freeze_screen", "/tmp/velmora preview/a.bmp");
    // The picture becomes the background once it has been decoded (here: once it has failed to).
    await page.waitForFunction(() => document.getElementById("frozen-picture") !== null);
    const shown = await frozenLook(page);
    assert.equal(shown.veil, "block");
    assert.match(shown.picture, /__asset\/%2Ftmp%2Fvelmora%20preview%2Fa\.bmp/);
    await drag(page, [300, 250], [100, 100]);
    assert.deepEqual(await invoked(page), [
      { kind: "invoke", name: "on_snipped", args: { x: 100, y: 100, width: 200, height: 150 } },
      { kind: "invoke", name: "hide_window", args: { label: "snipper" } },
    ]);
    await context.close();
  });

  test("a mode event takes the last picture and the veil down", async () => {
    const { page, context } = await open("snipper.html", { bridge: snip });
    await fire(page, "freeze_screen", "/tmp/a.bmp");
    await fire(page, "set_snipper_mode", "ocr");
    const look = await frozenLook(page);
    // the next capture's window must not show the previous screen while its picture loads
    assert.deepEqual(look, { veil: "none", picture: "" });
    await context.close();
  });

  test("where the window paints the frozen screen, the page decodes no copy and lets it go at the end", async () => {
    const { page, context } = await open("snipper.html", { bridge: { ...snip, backdrop: true } });
    await fire(page, "set_snipper_mode", "ocr");
    await fire(page, "freeze_screen", "/tmp/a.bmp");
    await page.waitForFunction(() => window.__fake.record.some((r) => r.name === "setBackdrop"));
    assert.deepEqual(await frozenLook(page), { veil: "block", picture: "" });
    await drag(page, [300, 250], [100, 100]);
    await fire(page, "set_snipper_mode", "ocr"); // nothing left to take away
    const calls = (await record(page)).filter((r) => r.kind !== "emit").map((r) => [r.name, r.args]);
    assert.deepEqual(calls, [
      ["setBackdrop", `${base}/__asset/${encodeURIComponent("/tmp/a.bmp")}`],
      ["on_snipped", { x: 100, y: 100, width: 200, height: 150 }],
      ["hide_window", { label: "snipper" }],
      ["setBackdrop", null],
    ]);
    await context.close();
  });

  test("where the window cannot paint it, the page shows the picture itself", async () => {
    const { page, context } = await open("snipper.html", { bridge: { ...snip, backdrop: false } });
    await fire(page, "set_snipper_mode", "ocr");
    await fire(page, "freeze_screen", "/tmp/a.bmp");
    await page.waitForFunction(() => document.getElementById("frozen-picture") !== null);
    assert.match((await frozenLook(page)).picture, /__asset\/%2Ftmp%2Fa\.bmp/);
    // A mode event while it is shown takes it down, and the window's too.
    await fire(page, "set_snipper_mode", "ocr");
    assert.deepEqual(await frozenLook(page), { veil: "none", picture: "" });
    await context.close();
  });

  test("a side of 5 px or a click sends nothing but still hides", async () => {
    const { page, context } = await open("snipper.html", { bridge: snip });
    await drag(page, [100, 100], [105, 300]);
    await drag(page, [100, 100], [100, 100]);
    assert.deepEqual(
      (await invoked(page)).map((r) => r.name),
      ["hide_window", "hide_window"],
    );
    await context.close();
  });

  test("monitor mode goes to the monitoring set-up once, then back to recognition", async () => {
    const { page, context } = await open("snipper.html", { bridge: snip });
    await fire(page, "set_snipper_mode", "monitor");
    await page.keyboard.press("Escape"); // Esc keeps the mode
    await drag(page, [10, 10], [60, 40]);
    await drag(page, [10, 10], [60, 40]);
    assert.deepEqual(
      (await invoked(page)).map((r) => r.name),
      ["hide_window", "on_monitor_region_selected", "hide_window", "on_snipped", "hide_window"],
    );
    await context.close();
  });

  test("the right button does not drag; Esc during a drag cancels it", async () => {
    const { page, context } = await open("snipper.html", { bridge: snip });
    await drag(page, [100, 100], [300, 300], "right");
    await page.mouse.move(100, 100);
    await page.mouse.down();
    await page.mouse.move(300, 300);
    await page.keyboard.press("Escape");
    const shown = await page.evaluate(() =>
      ["selection-box", "size-tooltip"].map((id) => getComputedStyle(document.getElementById(id)).display),
    );
    assert.deepEqual(shown, ["none", "none"], "the rectangle or its size label stayed after Esc");
    await page.mouse.up();
    await page.waitForTimeout(30);
    assert.deepEqual(await invoked(page), [{ kind: "invoke", name: "hide_window", args: { label: "snipper" } }]);
    await context.close();
  });

  test("near the bottom-right corner the size label goes above and left of the rectangle", async () => {
    const { page, context } = await open("snipper.html", { bridge: snip, viewport: { width: 800, height: 600 } });
    await fire(page, "freeze_screen", "");
    await page.mouse.move(600, 450);
    await page.mouse.down();
    await page.mouse.move(795, 595, { steps: 2 });
    const label = await page.evaluate(() => {
      const el = document.getElementById("size-tooltip");
      return { text: el.textContent, left: el.offsetLeft, top: el.offsetTop, w: el.offsetWidth, h: el.offsetHeight };
    });
    assert.equal(label.text, "195 × 145 px");
    assert.equal(label.left, 600 - label.w - 10);
    assert.equal(label.top, 450 - label.h - 10);
    await context.close();
  });

  test("a failed command is logged and the hide still follows", async () => {
    const { page, context, consoleLines } = await open("snipper.html", {
      bridge: { label: "snipper", failing: ["on_snipped"] },
    });
    await drag(page, [100, 100], [200, 200]);
    assert.deepEqual((await invoked(page)).map((r) => r.name), ["on_snipped", "hide_window"]);
    assert.ok(consoleLines.some((l) => l.type === "error" && l.text.startsWith("Failed to invoke snipped event:")));
    await context.close();
  });
});

describe("result window page", () => {
  test("a result is shown and the window fits it at its current width", async () => {
    const { page, context } = await open("popup.html", { bridge: { label: "popup" }, viewport: { width: 350, height: 220 } });
    await fire(page, "ocr_popup_result", "第一行\n第二行");
    // the fit waits a moment for the text's layout
    await page.waitForFunction(() => window.__fake.record.some((r) => r.name === "resize_popup"));
    assert.equal(await page.inputValue("#popup-text"), "第一行\n第二行");
    const [resize] = await invoked(page);
    assert.equal(resize.name, "resize_popup");
    // inner width 700 physical pixels at scale 2
    assert.equal(resize.args.width, 350);
    assert.equal(resize.args.height, 120);
    await context.close();
  });

  test("a loss of focus hides the window unless it is pinned, also after a reload", async () => {
    const { page, context } = await open("popup.html", { bridge: { label: "popup" } });
    await page.evaluate(() => window.__fake.focus(false));
    assert.deepEqual(await invoked(page), [{ kind: "invoke", name: "hide_window", args: { label: "popup" } }]);

    await page.click("#popup-pin-btn");
    assert.equal(await page.evaluate(() => localStorage.getItem("korvani_popup_pinned")), "true");
    await page.reload();
    await page.waitForTimeout(50);
    assert.ok(await page.evaluate(() => document.getElementById("popup-pin-btn").classList.contains("active")));
    // The pointer is outside the window, so only the restored pin can keep it open.
    await page.evaluate(() => {
      document.body.dispatchEvent(new MouseEvent("mouseleave"));
      window.__fake.focus(false);
    });
    assert.deepEqual(await invoked(page), []);
    await context.close();
  });

  test("copy puts the edited text on the clipboard and shows the check mark for a while", async () => {
    const { page, context } = await open("popup.html", { bridge: { label: "popup" }, clock: true });
    await stopClock(page);
    await fire(page, "ocr_popup_result", "text");
    await page.fill("#popup-text", "edited text");
    await page.click("#popup-copy-btn");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "edited text");
    const hasSuccess = () => page.evaluate(() => document.getElementById("popup-copy-btn").classList.contains("success"));
    assert.ok(await hasSuccess());
    await page.clock.runFor(1499);
    assert.ok(await hasSuccess());
    await page.clock.runFor(1);
    assert.ok(!(await hasSuccess()));
    await context.close();
  });

  test("the header drags the window, its buttons do not", async () => {
    const { page, context } = await open("popup.html", { bridge: { label: "popup" } });
    await page.click(".popup-title");
    await page.click("#popup-pin-btn");
    const drags = (await record(page)).filter((r) => r.name === "startDragging");
    assert.equal(drags.length, 1);
    await context.close();
  });
});

describe("main page", () => {
  const main = { label: "main" };
  const result = (text, x = 10) => ({ x, y: 20, width: 300, height: 40, text, boxes: [] });
  const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("korvani_history") ?? "null"));

  test("a selection's result is shown, stored first in the history and drawn", async () => {
    const { page, context, problems } = await open("index.html", { bridge: main });
    await page.click('.nav-btn[data-tab="settings-tab"]');
    await fire(page, "snipper_ocr_result", result("第一行\n第二行"));
    assert.equal(await page.inputValue("#ocr-result-text"), "第一行\n第二行");
    assert.ok(await page.evaluate(() => document.getElementById("ocr-tab").classList.contains("active")));
    const history = await stored(page);
    assert.equal(history.length, 1);
    assert.deepEqual(Object.keys(history[0]), ["id", "text", "time"]);
    assert.match(history[0].time, /^\d\d:\d\d:\d\d$/);
    assert.equal(await page.textContent(".history-item-text"), "第一行\n第二行");
    assert.ok(await page.isHidden("#history-placeholder"));
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("no-text and error results are shown but not stored", async () => {
    const { page, context } = await open("index.html", { bridge: main });
    for (const text of ["未在框选区域识别到任何文字内容。", "识别出错: \nInvalidInput", "截图出错: \nno screen", ""]) {
      await fire(page, "snipper_ocr_result", result(text));
      assert.equal(await page.inputValue("#ocr-result-text"), text);
    }
    assert.equal(await stored(page), null);
    assert.ok(await page.isVisible("#history-placeholder"));
    await context.close();
  });

  test("the 51st result pushes the oldest out of storage", async () => {
    const { page, context } = await open("index.html", { bridge: main });
    for (let i = 1; i <= 51; i += 1) {
      await fire(page, "snipper_ocr_result", result(`text ${i}`));
      await page.waitForTimeout(2); // distinct ids
    }
    const history = await stored(page);
    assert.equal(history.length, 50);
    assert.equal(history[0].text, "text 51");
    assert.equal(history[49].text, "text 2");
    assert.equal(await page.locator(".history-item").count(), 50);
    await context.close();
  });

  test("merge switch reformats the received or edited text and survives a reload", async () => {
    const { page, context } = await open("index.html", { bridge: main });
    await fire(page, "snipper_ocr_result", result("你好\n世界\nHello\nworld"));
    await page.click(".toggle-option:has(#merge-lines-chk)");
    assert.equal(await page.inputValue("#ocr-result-text"), "你好世界 Hello world");
    await page.fill("#ocr-result-text", "改过\n的文字");
    await page.click(".toggle-option:has(#merge-lines-chk)");
    await page.click(".toggle-option:has(#merge-lines-chk)");
    assert.equal(await page.inputValue("#ocr-result-text"), "改过的文字");
    // the edit reached the current record
    assert.equal((await stored(page))[0].text, "改过\n的文字");
    await page.reload();
    await page.waitForTimeout(100);
    assert.ok(await page.isChecked("#merge-lines-chk"));
    assert.equal(await page.textContent(".history-item-text"), "改过\n的文字");
    await context.close();
  });

  test("history: a click loads a record, delete removes it, clearing asks first", async () => {
    const { page, context } = await open("index.html", { bridge: main, clock: true });
    await stopClock(page);
    await fire(page, "snipper_ocr_result", result("older"));
    await page.clock.runFor(2); // distinct ids
    await fire(page, "snipper_ocr_result", result("newer"));
    await page.click(".history-item:nth-child(3)"); // placeholder, newer, older
    assert.equal(await page.inputValue("#ocr-result-text"), "older");
    assert.equal(await page.textContent("#ocr-status"), "已加载历史");
    // the loaded record is the current one: an edit goes to it, not to the newest
    await page.fill("#ocr-result-text", "older, edited");
    assert.deepEqual((await stored(page)).map((r) => r.text), ["newer", "older, edited"]);
    await page.clock.runFor(999);
    assert.equal(await page.textContent("#ocr-status"), "已加载历史");
    await page.clock.runFor(1);
    assert.equal(await page.textContent("#ocr-status"), "识别就绪");

    await page.hover(".history-item:nth-child(3)");
    await page.click(".history-item:nth-child(3) .history-item-delete");
    assert.deepEqual((await stored(page)).map((r) => r.text), ["newer"]);
    assert.equal(await page.inputValue("#ocr-result-text"), "older, edited");

    await page.click("#clear-history-btn");
    assert.equal(await page.textContent("#dialog-message"), "确定要清空所有单次截屏识别记录吗？");
    assert.equal(await page.textContent("#dialog-title"), "确认");
    await page.click("#dialog-cancel-btn");
    assert.equal((await stored(page)).length, 1);
    await page.click("#clear-history-btn");
    await page.click("#dialog-confirm-btn");
    assert.ok(await page.isHidden("#global-dialog-overlay"));
    assert.equal(await page.evaluate(() => localStorage.getItem("korvani_history")), "[]");
    await context.close();
  });

  test("copy and clear of the result area", async () => {
    const { page, context } = await open("index.html", { bridge: main, clock: true });
    await stopClock(page);
    await fire(page, "snipper_ocr_result", result("copy me"));
    await page.click("#copy-ocr-btn");
    await page.clock.runFor(500);
    await page.click("#copy-ocr-btn");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "copy me");
    assert.equal(await page.textContent("#copy-ocr-btn"), "已复制");
    await page.clock.runFor(1999); // the second copy started the time afresh
    assert.equal(await page.textContent("#copy-ocr-btn"), "已复制");
    await page.clock.runFor(1);
    assert.equal(await page.textContent("#copy-ocr-btn"), "一键复制");
    assert.ok(!(await page.evaluate(() => document.getElementById("copy-ocr-btn").classList.contains("success"))));

    await page.click("#clear-ocr-btn");
    assert.equal(await page.inputValue("#ocr-result-text"), "");
    assert.equal(await page.textContent("#ocr-status"), "已清空");
    assert.equal((await stored(page)).length, 1);
    await context.close();
  });

  test("buttons call their commands; a refused command is only logged", async () => {
    const { page, context, consoleLines } = await open("index.html", {
      bridge: { label: "main", failing: ["show_snipper"] },
    });
    await page.click("#trigger-snipper-btn");
    await page.click("#titlebar-minimize");
    await page.click("#titlebar-close");
    await page.waitForTimeout(30);
    const calls = (await record(page)).filter((r) => r.name !== "get_api_url");
    assert.deepEqual(calls, [
      { kind: "emit", name: "set_snipper_mode", args: "ocr" },
      { kind: "invoke", name: "show_snipper", args: { mode: "ocr" } },
      { kind: "invoke", name: "minimize_window", args: { label: "main" } },
      { kind: "invoke", name: "hide_window", args: { label: "main" } },
    ]);
    assert.ok(consoleLines.some((l) => l.type === "error" && l.text.startsWith("Failed to show snipper:")));
    await context.close();
  });

  test("start: the base address first, then a stored model choice is restored and sent", async () => {
    const { page, context } = await open("index.html", {
      bridge: main,
      storage: { korvani_model: "ultra_fast", korvani_interval: "3000", korvani_trans_lang: "ja" },
    });
    const calls = await invoked(page);
    assert.deepEqual(calls.map((r) => r.name), ["get_api_url", "change_ocr_model"]);
    assert.deepEqual(calls[1].args, { modelType: "ultra_fast" });
    assert.equal(await page.inputValue("#ocr-model-sel"), "ultra_fast");
    assert.equal(await page.inputValue("#monitor-interval-sel"), "3000");
    assert.equal(await page.inputValue("#translation-target-lang"), "ja");
    for (const name of ["snipper_ocr_result", "window_show", "monitor_ocr_result"]) {
      assert.equal(await page.evaluate((n) => window.__fake.listening(n), name), 1, name);
    }
    await page.click('.nav-btn[data-tab="settings-tab"]');
    await page.selectOption("#ocr-model-sel", "fast");
    assert.equal(await page.evaluate(() => localStorage.getItem("korvani_model")), "fast");
    assert.deepEqual((await invoked(page)).at(-1), { kind: "invoke", name: "change_ocr_model", args: { modelType: "fast" } });
    await context.close();
  });

  // The page once saved the choice first and never showed the outcome: the selector could
  // name a set that was not loaded.
  test("a refused model change is shown in the dialog and the selector returns to the loaded set", async () => {
    const { page, context } = await open("index.html", {
      bridge: { label: "main", failing: ["change_ocr_model"] },
      storage: { korvani_model: "ultra_fast" },
    });
    // At start: the stored choice is sent, refused, and the standard set stays selected.
    assert.equal(await page.textContent("#dialog-message"), "change_ocr_model refused");
    assert.ok(await page.isVisible("#global-dialog-overlay"));
    assert.equal(await page.inputValue("#ocr-model-sel"), "fast");
    await page.click("#dialog-confirm-btn");

    await page.click('.nav-btn[data-tab="settings-tab"]');
    await page.selectOption("#ocr-model-sel", "ultra_fast");
    await page.waitForTimeout(30);
    assert.equal(await page.textContent("#dialog-message"), "change_ocr_model refused");
    assert.equal(await page.inputValue("#ocr-model-sel"), "fast");
    assert.equal(await page.evaluate(() => localStorage.getItem("korvani_model")), "ultra_fast");
    await page.click("#dialog-confirm-btn");

    // Once the back end accepts, the choice is loaded and stored; a later refusal goes back to it.
    await page.evaluate(() => window.__fake.refuse("change_ocr_model", false));
    await page.selectOption("#ocr-model-sel", "ultra_fast");
    await page.waitForTimeout(30);
    assert.ok(await page.isHidden("#global-dialog-overlay"));
    assert.equal(await page.evaluate(() => localStorage.getItem("korvani_model")), "ultra_fast");
    await page.evaluate(() => window.__fake.refuse("change_ocr_model"));
    await page.selectOption("#ocr-model-sel", "fast");
    await page.waitForTimeout(30);
    assert.equal(await page.inputValue("#ocr-model-sel"), "ultra_fast");
    assert.equal(await page.evaluate(() => localStorage.getItem("korvani_model")), "ultra_fast");
    await context.close();
  });

  // With "clear history?" open, an alert raised over it took its place, and the alert's OK
  // also confirmed the clearing the user never saw being asked.
  test("a dialog that replaces an open confirm answers it with cancel", async () => {
    const { page, context } = await open("index.html", { bridge: { label: "main", failing: ["change_ocr_model"] } });
    await fire(page, "snipper_ocr_result", result("keep me"));
    await page.click("#clear-history-btn");
    assert.equal(await page.textContent("#dialog-message"), "确定要清空所有单次截屏识别记录吗？");
    await page.evaluate(() => {
      const select = document.getElementById("ocr-model-sel");
      select.value = "ultra_fast";
      select.dispatchEvent(new Event("change"));
    });
    await page.waitForTimeout(30);
    assert.equal(await page.textContent("#dialog-message"), "change_ocr_model refused");
    assert.ok(await page.isHidden("#dialog-cancel-btn"));
    await page.click("#dialog-confirm-btn");
    await page.waitForTimeout(30);
    assert.ok(await page.isHidden("#global-dialog-overlay"));
    assert.deepEqual((await stored(page)).map((r) => r.text), ["keep me"]);
    // The dialog still works as a confirm afterwards.
    await page.click("#clear-history-btn");
    await page.click("#dialog-confirm-btn");
    await page.waitForTimeout(30);
    assert.deepEqual(await stored(page), []);
    await context.close();
  });

  test("signed out, the translation switch is disabled; turning it on starts the sign-in, leaves it off and saves nothing", async () => {
    const { page, context } = await open("index.html", { bridge: main });
    await page.click('.nav-btn[data-tab="monitor-tab"]');
    assert.ok(await page.isDisabled("#enable-translation-chk"));
    assert.ok(await page.isDisabled("#translation-target-lang"));
    assert.equal(await page.getAttribute("#monitor-translation-option", "title"), "请先登录以使用翻译");
    assert.ok(await page.evaluate(() => document.getElementById("monitor-translation-option").classList.contains("is-disabled")));
    // as before the start-up check has disabled it
    await page.evaluate(() => {
      const chk = document.getElementById("enable-translation-chk");
      chk.checked = true;
      chk.dispatchEvent(new Event("change"));
    });
    assert.ok(!(await page.isChecked("#enable-translation-chk")));
    assert.deepEqual((await invoked(page)).at(-1), {
      kind: "invoke",
      name: "start_login_flow",
      args: { loginUrl: "https://velmora-ocr.com/desktop-login" },
    });
    assert.equal(await page.evaluate(() => localStorage.getItem("korvani_enable_trans")), null);
    assert.ok(await page.isHidden("#ocr-translate-text"));
    await context.close();
  });
});

describe("monitoring tab", () => {
  const REGION = { x: 10, y: 20, width: 300, height: 40 };
  const result = (text, boxes = []) => ({ ...REGION, text, boxes });
  const API = "https://api.velmora-ocr.com";

  // A signed-in session in the protected store, and the service behind the default address:
  // the profile check and translations that prefix each text with "T:".
  // `translate` answers one request's texts (by default at once).
  async function openSignedIn({ storage, translate = async (texts) => texts.map((t) => `T:${t}`) } = {}) {
    const now = Date.now();
    const stored = {
      korvani_api_token: "tok-test",
      korvani_api_token_expire_at: String(Math.floor(now / 1000) + 3600),
      korvani_api_token_saved_at: String(now),
    };
    const translations = [];
    const cors = {
      "Access-Control-Allow-Origin": "*",
      "Access-Control-Allow-Headers": "Authorization, Content-Type",
      "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
    };
    const routes = (context) =>
      context.route(`${API}/**`, async (route) => {
        const request = route.request();
        if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
        const path = new URL(request.url()).pathname;
        let body = { code: 0, data: { email: "ann@example.com", displayName: "Ann", credit_balance: 1 } };
        if (path === "/api/korvani/translate") {
          const sent = JSON.parse(request.postData());
          translations.push(sent);
          body = { code: 0, data: { translated_texts: await translate(sent.texts) } };
        }
        return route.fulfill({ status: 200, headers: { ...cors, "Content-Type": "application/json" }, body: JSON.stringify(body) });
      });
    const opened = await open("index.html", { bridge: { label: "main", stored }, storage, routes });
    await opened.page.waitForFunction(() => document.getElementById("profile-name").textContent !== "未登录");
    await opened.page.click('.nav-btn[data-tab="monitor-tab"]');
    return { ...opened, translations };
  }

  const dialogText = (page) => page.textContent("#dialog-message");
  const status = (page) => page.textContent("#monitor-status");
  const log = (page) => page.inputValue("#monitor-result-text");
  const panelTraffic = async (page) =>
    (await record(page))
      .filter((r) =>
        ["show_translation_panel", "hide_window", "translation-overlay-update", "translation-overlay-clear"].includes(r.name),
      )
      .map((r) => (r.name === "translation-overlay-update" ? ["update", r.args.lines] : [r.name]));

  test("signed out, Run is refused with the sign-in text and nothing starts", async () => {
    const { page, context } = await open("index.html", { bridge: { label: "main" } });
    await page.click('.nav-btn[data-tab="monitor-tab"]');
    await fire(page, "monitor_region_selected", result(""));
    await page.click("#monitor-btn");
    assert.equal(await dialogText(page), "请先登录后再使用监控功能。");
    assert.ok(!(await invoked(page)).some((r) => r.name === "start_monitoring"));
    assert.equal(await page.textContent("#monitor-btn .btn-text"), "Run");
    await context.close();
  });

  test("region, Run, interval and Stop call the back end with the region and the interval", async () => {
    const { page, context } = await openSignedIn();
    await page.click("#monitor-btn");
    assert.equal(await dialogText(page), "请先点击『框选区域』选择需要监控的屏幕位置！");
    await page.click("#dialog-confirm-btn");

    await page.click("#select-monitor-region-btn");
    const calls = await record(page);
    assert.deepEqual(calls.slice(-2).map((r) => [r.name, r.args]), [["set_snipper_mode", "monitor"], ["show_snipper", { mode: "monitor" }]]);

    await page.click('.nav-btn[data-tab="ocr-tab"]');
    await fire(page, "monitor_region_selected", result(""));
    assert.equal(await status(page), "监控区域已锁定 (300x40)，请点击开始监控");
    assert.ok(await page.evaluate(() => document.getElementById("monitor-tab").classList.contains("active")));

    await page.selectOption("#monitor-interval-sel", "500");
    await page.click("#monitor-btn");
    assert.deepEqual((await invoked(page)).at(-1).args, { ...REGION, intervalMs: 500 });
    assert.equal(await page.textContent("#monitor-btn .btn-text"), "Stop");
    assert.ok(await page.evaluate(() => document.querySelector(".status-line").classList.contains("monitoring")));
    assert.equal(await status(page), "监控运行中");

    await page.selectOption("#monitor-interval-sel", "2000");
    assert.deepEqual((await invoked(page)).at(-1), { kind: "invoke", name: "start_monitoring", args: { ...REGION, intervalMs: 2000 } });
    assert.equal(await page.evaluate(() => localStorage.getItem("korvani_interval")), "2000");

    await page.click("#monitor-btn");
    await page.waitForTimeout(30);
    assert.deepEqual((await invoked(page)).slice(-2).map((r) => r.name).sort(), ["hide_window", "stop_monitoring"]);
    assert.equal(await page.textContent("#monitor-btn .btn-text"), "Run");
    assert.equal(await status(page), "未开启监控");
    await context.close();
  });

  test("shown from the tray while monitoring, the status line gets its running look back", async () => {
    const { page, context } = await openSignedIn();
    const look = () =>
      page.evaluate(() => [
        document.querySelector(".status-line").classList.contains("monitoring"),
        document.getElementById("monitor-status").textContent,
      ]);
    await fire(page, "monitor_region_selected", result(""));
    await fire(page, "window_show", null);
    assert.deepEqual(await look(), [false, "监控区域已锁定 (300x40)，请点击开始监控"], "not monitoring: nothing changes");

    await page.click("#monitor-btn");
    // a new region while the loop runs leaves another status, and the look may be lost
    await fire(page, "monitor_region_selected", result(""));
    await page.evaluate(() => document.querySelector(".status-line").classList.remove("monitoring"));
    await fire(page, "window_show", null);
    assert.deepEqual(await look(), [true, "监控运行中"]);
    await context.close();
  });

  test("a translation that comes back late lands on its own record, not on the current one", async () => {
    let releaseFirst;
    const firstHeld = new Promise((resolve) => (releaseFirst = resolve));
    let firstAsked;
    const firstArrived = new Promise((resolve) => (firstAsked = resolve));
    const translate = async (texts) => {
      if (texts[0] === "first") {
        firstAsked();
        await firstHeld;
      }
      return texts.map((t) => `T:${t}`);
    };
    const { page, context } = await openSignedIn({ storage: { korvani_enable_trans: "true" }, translate });
    await fire(page, "snipper_ocr_result", result("first"));
    await firstArrived;
    await page.waitForTimeout(2); // distinct ids
    await fire(page, "snipper_ocr_result", result("second"));
    await page.waitForFunction(() => document.getElementById("ocr-translate-text").value === "T:second");
    releaseFirst();
    const translated = () =>
      page.evaluate(() => JSON.parse(localStorage.getItem("korvani_history")).map((r) => [r.text, r.translation]));
    await page.waitForFunction(
      () => JSON.parse(localStorage.getItem("korvani_history")).some((r) => r.translation === "T:first"),
    );
    assert.deepEqual(await translated(), [["second", "T:second"], ["first", "T:first"]]);
    assert.equal(await page.inputValue("#ocr-translate-text"), "T:second", "the late answer replaced the shown one");
    await context.close();
  });

  test("the log: repeats and near-repeats dropped, a grown text replacing, errors ignored", async () => {
    // every result arrives at the same moment, so how fast the machine is decides nothing
    const { page, context } = await open("index.html", { bridge: { label: "main" }, clock: true });
    await stopClock(page);
    await page.click('.nav-btn[data-tab="monitor-tab"]');
    const lineClass = () => page.evaluate(() => document.querySelector(".status-line").className);
    await fire(page, "monitor_ocr_start", null);
    assert.equal(await status(page), "正在识别...");
    assert.match(await lineClass(), /loading/);
    const steps = [
      ["Hello world", "Hello world"],
      ["Hello, world.", "Hello world"],
      ["Hello,\nWorld!", "Hello, World!"],
      ["明天见", "Hello, World!\n明天见"],
      ["识别出错: \nInvalidInput", "Hello, World!\n明天见"],
      ["未在框选区域识别到任何文字内容。", "Hello, World!\n明天见"],
      ["今天\n天气", "Hello, World!\n明天见\n今天天气"],
      ["hello world", "Hello, World!\n明天见\n今天天气"],
    ];
    for (const [text, expected] of steps) {
      await fire(page, "monitor_ocr_result", result(text));
      assert.equal(await log(page), expected, text);
    }
    assert.doesNotMatch(await lineClass(), /loading/);
    assert.equal(await status(page), "未开启监控");

    await page.click("#copy-monitor-btn");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "Hello, World!\n明天见\n今天天气");
    assert.equal(await page.textContent("#copy-monitor-btn"), "已复制");

    await page.click("#clear-monitor-btn");
    assert.equal(await log(page), "");
    assert.equal(await status(page), "已清空日志");
    await page.clock.runFor(999);
    assert.equal(await status(page), "已清空日志");
    await page.clock.runFor(1);
    assert.equal(await status(page), "未开启监控");
    // the recent texts went with the log
    await fire(page, "monitor_ocr_result", result("明天见"));
    assert.equal(await log(page), "明天见");
    await context.close();
  });

  test("with translation on, the panel shows the pending line, then the translations; Stop hides it", async () => {
    const { page, context, translations } = await openSignedIn({ storage: { korvani_enable_trans: "true" } });
    await fire(page, "monitor_region_selected", result(""));
    await page.click("#monitor-btn");
    const before = (await panelTraffic(page)).length;
    await fire(page, "monitor_ocr_result", result("Line A\nLine B", [{ text: "Line A" }, { text: " " }, { text: "Line B" }]));
    await page.waitForFunction(() => document.getElementById("monitor-translate-text").value !== "");
    assert.equal(await page.inputValue("#monitor-translate-text"), "T:Line A\nT:Line B");
    assert.ok(await page.isVisible("#monitor-translate-text"));
    assert.deepEqual((await panelTraffic(page)).slice(before), [
      ["show_translation_panel"],
      ["update", ["翻译中..."]],
      ["update", ["T:Line A / T:Line B"]],
    ]);
    const show = (await invoked(page)).find((r) => r.name === "show_translation_panel");
    assert.deepEqual(show.args, REGION);
    assert.deepEqual(translations, [{ texts: ["Line A", "Line B"], target_lang: "zh-CN", context: [] }]);

    await fire(page, "monitor_ocr_result", result("Line C", [{ text: "Line C" }]));
    await page.waitForFunction(() => document.getElementById("monitor-translate-text").value.endsWith("T:Line C"));
    assert.deepEqual(translations[1].context, ["Line A Line B"]);

    await page.click("#monitor-btn");
    await page.waitForTimeout(50);
    assert.deepEqual((await panelTraffic(page)).slice(-2), [["translation-overlay-clear"], ["hide_window"]]);
    await context.close();
  });

  // Signing out used to leave the loop running and the panel on the screen.
  test("sign-out while monitoring with translation stops monitoring and hides the panel, as Stop does", async () => {
    const { page, context } = await openSignedIn({ storage: { korvani_enable_trans: "true" } });
    await fire(page, "monitor_region_selected", result(""));
    await page.click("#monitor-btn");
    await fire(page, "monitor_ocr_result", result("Line A", [{ text: "Line A" }]));
    await page.waitForFunction(() => document.getElementById("monitor-translate-text").value !== "");
    const before = (await record(page)).length;

    await page.click("#profile-avatar-btn");
    await page.click("#sidebar-logout-btn");
    await page.waitForFunction(() => document.querySelector("#monitor-btn .btn-text").textContent === "Run");
    const after = (await record(page)).slice(before);
    assert.ok(after.some((r) => r.name === "stop_monitoring"), JSON.stringify(after));
    assert.ok(after.some((r) => r.name === "hide_window" && r.args?.label === "translation_overlay"), JSON.stringify(after));
    assert.ok(after.some((r) => r.name === "translation-overlay-clear"), JSON.stringify(after));
    assert.equal(await status(page), "未开启监控");
    assert.ok(!(await page.evaluate(() => document.querySelector(".status-line").classList.contains("monitoring"))));
    // Signed out, Run is refused again.
    await page.click("#monitor-btn");
    assert.equal(await dialogText(page), "请先登录后再使用监控功能。");
    await context.close();
  });
});

describe("translation panel page", () => {
  const bridge = { label: "translation_overlay" };
  const shownLines = (page) =>
    page.evaluate(() => [...document.getElementById("translation-panel-lines").children].map((e) => [e.className, e.textContent]));

  test("tells the main page it is ready once listening; shows the last four non-empty lines as text", async () => {
    const { page, context, problems } = await open("overlay.html", { bridge });
    const calls = await record(page);
    assert.deepEqual(calls.map((r) => r.name), ["translation-panel-ready"]);
    assert.equal(await page.evaluate(() => window.__fake.listening("translation-overlay-update")), 1);
    assert.deepEqual(await shownLines(page), []);

    await fire(page, "translation-overlay-update", { lines: ["1", " ", "2", "<b>3</b>", "", "4", "5"] });
    assert.deepEqual(await shownLines(page), [
      ["translation-panel-line", "2"],
      ["translation-panel-line", "<b>3</b>"],
      ["translation-panel-line", "4"],
      ["translation-panel-line", "5"],
    ]);
    // the same lines, white space aside: the page is left untouched
    await page.evaluate(() => (document.querySelector(".translation-panel-line").dataset.mark = "kept"));
    await fire(page, "translation-overlay-update", { lines: [" 2", "<b>3</b> ", "4", "5\u3000"] });
    assert.equal(await page.evaluate(() => document.querySelector(".translation-panel-line").dataset.mark), "kept");

    await fire(page, "translation-overlay-update", { lines: [" ", ""] });
    assert.deepEqual(await shownLines(page), [["translation-panel-placeholder", "等待翻译..."]]);
    await fire(page, "translation-overlay-update", {});
    assert.deepEqual(await shownLines(page), [["translation-panel-placeholder", "等待翻译..."]]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a clear always shows the placeholder afresh", async () => {
    const { page, context } = await open("overlay.html", { bridge });
    await fire(page, "translation-overlay-clear", { lines: [] });
    await page.evaluate(() => (document.querySelector(".translation-panel-placeholder").dataset.mark = "old"));
    await fire(page, "translation-overlay-clear", { lines: [] });
    assert.equal(await page.locator(".translation-panel-placeholder").count(), 1);
    assert.equal(await page.evaluate(() => document.querySelector(".translation-panel-placeholder").dataset.mark), undefined);
    await context.close();
  });

  test("the header drags the window; the close button reports and hides without dragging", async () => {
    const { page, context } = await open("overlay.html", { bridge, viewport: { width: 420, height: 150 } });
    await page.click(".translation-panel-title");
    await page.click("#translation-panel-close");
    await page.waitForTimeout(30);
    const calls = (await record(page)).slice(1).map((r) => [r.name, r.args]);
    assert.deepEqual(calls, [
      ["startDragging", null],
      ["translation-panel-closed", null],
      ["hide_window", { label: "translation_overlay" }],
    ]);
    await context.close();
  });
});
