// The page bridge: window.__VELMORA__, put into every page before the page's own scripts.
// Every call goes to the shell as one message {op, ...} answered with JSON text or an error
// text; the shell checks each op and refuses what pages may not do. The shell reaches the page
// through window.__VELMORA_SHELL__ (events, focus changes).
(() => {
  "use strict";
  if (window.__VELMORA__) return;
  const label = __VELMORA_WINDOW_LABEL__;
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmora;
  if (!port) return;

  const send = (message) => port.postMessage(message);
  // Replies come as JSON text, so that the back end's key order survives.
  const call = (message) =>
    send(message).then((text) => (typeof text === "string" && text !== "" ? JSON.parse(text) : null));
  const jsonText = (value) => {
    const text = JSON.stringify(value === undefined ? null : value);
    return text === undefined ? "null" : text;
  };

  // ---- console: every message also goes to the program's standard error ------------------
  const describe = (value) => {
    if (typeof value === "string") return value;
    if (value instanceof Error) return value.stack ? `${value.name}: ${value.message}\n${value.stack}` : `${value.name}: ${value.message}`;
    if (value === undefined) return "undefined";
    if (typeof value === "function" || typeof value === "symbol" || typeof value === "bigint") return String(value);
    try {
      const text = JSON.stringify(value);
      return text === undefined ? String(value) : text;
    } catch (_) {
      return String(value);
    }
  };
  const forward = (level, values) => {
    try {
      send({ op: "console", level, text: Array.from(values, describe).join(" ") }).catch(() => {});
    } catch (_) {
      // The console must never fail the page.
    }
  };
  for (const level of ["log", "info", "warn", "error", "debug"]) {
    const original = console[level];
    console[level] = function (...values) {
      forward(level, values);
      return original.apply(this, values);
    };
  }
  window.addEventListener("error", (e) =>
    forward("error", [`Uncaught ${e.error !== undefined ? describe(e.error) : e.message} (${e.filename}:${e.lineno}:${e.colno})`]),
  );
  window.addEventListener("unhandledrejection", (e) => forward("error", ["Unhandled rejection:", e.reason]));

  // ---- events ------------------------------------------------------------------------------
  const listeners = new Map(); // name -> Map(id -> handler)
  let nextId = 1;
  const addListener = (registry, name, handler) => {
    if (typeof handler !== "function") return Promise.reject(new Error("the handler must be a function"));
    const id = nextId++;
    if (!registry.has(name)) registry.set(name, new Map());
    registry.get(name).set(id, handler);
    return Promise.resolve(() => {
      const set = registry.get(name);
      if (set) set.delete(id);
    });
  };
  const run = (handler, value) => {
    try {
      const result = handler(value);
      if (result && typeof result.then === "function") result.then(undefined, (e) => console.error(e));
    } catch (e) {
      console.error(e);
    }
  };
  const focusListeners = new Map();

  // ---- showing: what the window's next showing waits for ---------------------------------
  // A window that is being shown stays off the screen until its page has painted a frame;
  // a page can make that frame wait for work it has started (a picture being decoded).
  const showHolds = new Set();
  // Whether the window paints a backdrop under the page (window.setBackdrop).
  let backdropShown = false;
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

  Object.defineProperty(window, "__VELMORA_SHELL__", {
    value: Object.freeze({
      event(name, payloadText) {
        const set = listeners.get(name);
        if (!set || set.size === 0) return;
        const payload = JSON.parse(payloadText);
        for (const handler of Array.from(set.values())) run(handler, payload);
      },
      // Once what the next showing waits for has settled.
      async held() {
        while (showHolds.size > 0) {
          const holds = Array.from(showHolds);
          showHolds.clear();
          await Promise.allSettled(holds);
        }
        return null;
      },
      async painted() {
        await this.held();
        // The first frame runs the layout of the now visible page; the frames after it give the
        // painted picture time to reach the window's process, which shows it from then on. A
        // page over a backdrop paints little (the window holds the picture already): the frame
        // after the layout's is enough there.
        const frames = backdropShown ? 2 : 4;
        for (let i = 0; i < frames; i += 1) await nextFrame();
        // The page's own colour, for what the window shows where the page has not painted yet.
        return document.body ? getComputedStyle(document.body).backgroundColor : null;
      },
      focus(focused) {
        const set = focusListeners.get("focus");
        if (!set) return;
        for (const handler of Array.from(set.values())) run(handler, focused === true);
      },
    }),
  });

  // ---- links: addresses for the system's handler -------------------------------------------
  window.addEventListener("click", (e) => {
    if (e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.composedPath().find((node) => node instanceof Element && node.nodeName === "A");
    if (!link || !link.href) return;
    if (link.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try {
      url = new URL(link.href);
    } catch (_) {
      return;
    }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    e.preventDefault();
    call({ op: "opener.openUrl", url: url.href }).catch((error) => console.error(error));
  });

  // ---- drag regions ------------------------------------------------------------------------
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute("data-velmora-drag-region")) return;
    e.preventDefault();
    call({ op: "window.startDragging" }).catch((error) => console.error(error));
  });

  const bytesOf = (args) => {
    if (args instanceof ArrayBuffer) return Array.from(new Uint8Array(args));
    if (ArrayBuffer.isView(args)) return Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    return null;
  };

  const bridge = {
    invoke(command, args) {
      const bytes = bytesOf(args);
      if (bytes !== null) return call({ op: "invoke", cmd: String(command), bytes });
      return call({ op: "invoke", cmd: String(command), args: jsonText(args === undefined ? {} : args) });
    },
    event: Object.freeze({
      listen: (name, handler) => addListener(listeners, String(name), handler),
      emit: (name, payload) => call({ op: "event.emit", name: String(name), payload: jsonText(payload) }).then(() => undefined),
    }),
    window: Object.freeze({
      label,
      innerSize: () => call({ op: "window.innerSize" }),
      scaleFactor: () => call({ op: "window.scaleFactor" }),
      onFocusChanged: (handler) => addListener(focusListeners, "focus", handler),
      startDragging: () => call({ op: "window.startDragging" }).then(() => undefined),
      // Paints the local bitmap at an asset address under the page, as the window's own
      // background (scaled to cover, centred); null takes it away. True when the window paints
      // it; false when it cannot, and then it paints none.
      setBackdrop: (address) =>
        call({ op: "window.setBackdrop", address: address == null ? "" : String(address) }).then((painted) => {
          backdropShown = painted === true;
          return backdropShown;
        }),
      // The window's next showing reaches the screen only after `promise` has settled.
      showAfter: (promise) => {
        showHolds.add(Promise.resolve(promise));
      },
    }),
    convertFileSrc: (path) => "velmora-asset://localhost/" + encodeURIComponent(String(path)),
    opener: Object.freeze({
      openUrl: (url) => call({ op: "opener.openUrl", url: String(url) }).then(() => undefined),
    }),
    // The protected store's values never pass through the console forwarding.
    store: Object.freeze({
      get: (key) => call({ op: "store.get", key: String(key) }),
      set: (key, value) => call({ op: "store.set", key: String(key), value: String(value) }).then(() => undefined),
      remove: (key) => call({ op: "store.remove", key: String(key) }).then(() => undefined),
      update: (changes) => {
        const texts = {};
        for (const [key, value] of Object.entries(changes ?? {})) texts[key] = value === null ? null : String(value);
        return call({ op: "store.update", changes: texts }).then(() => undefined);
      },
    }),
  };
  Object.defineProperty(window, "__VELMORA__", { value: Object.freeze(bridge), enumerable: true });
  send({ op: "ready" }).catch(() => {});
  // Once its style sheets are in, the page's own colour, which an opaque window shows from its
  // first frame on.
  window.addEventListener("load", () => {
    const colour = document.body ? getComputedStyle(document.body).backgroundColor : "";
    send({ op: "colour", colour }).catch(() => {});
  });
})();
