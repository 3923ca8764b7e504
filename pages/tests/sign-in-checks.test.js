import assert from "node:assert/strict";
import test from "node:test";
import {
  KORVANI_AUTH_EXPIRE_KEY as EXPIRE,
  KORVANI_AUTH_SAVED_AT_KEY as SAVED_AT,
  KORVANI_AUTH_TOKEN_KEY as TOKEN,
  createAuthSession,
} from "../lib/auth-logic.js";
import { createSignInChecks } from "../lib/sign-in-checks.js";
import { jsonAnswer } from "./support/answers.js";

const MIN = 60 * 1000;
const NOW = 1_800_000_000_000;
const PROFILE = { email: "ann@example.com", displayName: "Ann" };

const held = () => {
  let release;
  const promise = new Promise((resolve) => {
    release = resolve;
  });
  return { promise, release };
};
const signInAnswer = () => jsonAnswer({ code: 0, data: PROFILE });
const settle = () => new Promise((resolve) => setImmediate(resolve));

/**
 * The page's checks over a real session on a fake store; the service's answers come from
 * `service.refresh` and `service.credit` (functions of the request, possibly held back).
 */
function makePage({ stored = {}, cached = null, service = {}, failWrites = [] } = {}) {
  const store = new Map(Object.entries(stored));
  const shown = []; // "in" / "out" in the order the display changed
  const alerts = [];
  const warnings = [];
  const requests = [];
  let display = "out";
  const session = createAuthSession({
    store: {
      get: async (key) => (store.has(key) ? store.get(key) : null),
      update: async (changes) => {
        if (failWrites.length > 0) throw failWrites.shift();
        for (const [key, value] of Object.entries(changes)) {
          if (value === null) store.delete(key);
          else store.set(key, value);
        }
      },
    },
    fetch: async (url, init) => {
      requests.push(["refresh", JSON.parse(init.body).token]);
      return (service.refresh ?? (() => jsonAnswer({ code: 0, data: { token: "refreshed" } })))();
    },
    getApiBaseUrl: () => "https://api.test",
    now: () => NOW,
    setTimeout: () => ({}),
    clearTimeout: () => {},
    removeCachedProfile: () => {},
    onRefused: () => showOut(),
    onUser: (user) => showIn(user),
    onStoreFailed: () => showOut(),
    warn: (...values) => warnings.push(values.join(" ")),
  });
  function showIn() {
    display = "in";
    shown.push("in");
  }
  function showOut() {
    display = "out";
    shown.push("out");
  }
  const checks = createSignInChecks({
    session,
    requestUserCredit: async (token) => {
      requests.push(["credit", token]);
      return (service.credit ?? (() => jsonAnswer({ code: 0, data: PROFILE })))(token);
    },
    getCachedUserProfile: () => cached,
    showLoggedInState: showIn,
    showLoggedOutState: showOut,
    signInDone: () => {},
    resetLoginButton: () => {},
    alert: (message) => alerts.push(message),
    warn: (...values) => warnings.push(values.join(" ")),
  });
  const signOut = async () => {
    await session.clearAuthSession();
    showOut();
  };
  return { session, checks, store, shown, alerts, warnings, requests, signOut, display: () => display };
}

const freshSession = { [TOKEN]: "old", [EXPIRE]: String(NOW / 1000 + 7200), [SAVED_AT]: String(NOW - MIN) };
const staleSession = { ...freshSession, [SAVED_AT]: String(NOW - 30 * MIN) }; // refreshed before use

test("a session with a passed expiry is removed at start and the user shown signed out", async () => {
  const page = makePage({ stored: { ...freshSession, [EXPIRE]: String(NOW / 1000 - 1) }, cached: PROFILE });
  await page.checks.checkAuthStatus();
  assert.equal(page.display(), "out");
  assert.equal(page.store.size, 0);
  assert.deepEqual(page.requests, []);
});

test("a refused refresh at start deletes the session and shows the user signed out", async () => {
  const page = makePage({
    stored: staleSession,
    cached: PROFILE,
    service: { refresh: () => jsonAnswer({ code: 1001, msg: "invalid token" }) },
  });
  await page.checks.checkAuthStatus();
  assert.equal(page.display(), "out");
  assert.equal(page.store.size, 0);
  // the old token is not tried against the credit check any more
  assert.deepEqual(page.requests, [["refresh", "old"]]);
});

// Sign-out, or a new sign-in, while the start-up check waits for the service: the check's
// answer (whatever it is) shows nothing, and the display is what the user's last act made it.
test("a start-up check in flight during a sign-out or a new sign-in changes nothing", async () => {
  const answers = {
    "the check confirms": () => jsonAnswer({ code: 0, data: PROFILE }),
    "the check refuses": () => jsonAnswer({ code: 1001, msg: "invalid token" }),
  };
  const waits = {
    // (the new sign-in's own check, with its token "anew", is answered at once)
    "the credit check": (gate) => ({
      stored: freshSession,
      service: (answer) => ({ credit: (token) => (token === "anew" ? signInAnswer() : gate.then(answer)) }),
    }),
    "the refresh before it": (gate) => ({
      stored: staleSession,
      service: (answer) => ({
        refresh: () => gate.then(() => jsonAnswer({ code: 0, data: { token: "late", user: PROFILE } })),
        credit: (token) => (token === "anew" ? signInAnswer() : answer()),
      }),
    }),
  };
  const acts = {
    "sign-out": { act: (page) => page.signOut(), display: "out" },
    "a new sign-in": {
      act: (page) => page.checks.verifyAndLogin({ token: "anew", user: JSON.stringify(PROFILE) }),
      display: "in",
    },
  };
  for (const [waitName, wait] of Object.entries(waits)) {
    for (const [answerName, answer] of Object.entries(answers)) {
      for (const [actName, { act, display }] of Object.entries(acts)) {
        const name = `${actName} while ${waitName} waits, then ${answerName}`;
        const gate = held();
        const setup = wait(gate.promise);
        const page = makePage({ stored: setup.stored, service: setup.service(answer) });
        const checking = page.checks.checkAuthStatus();
        await settle();
        await act(page);
        const shownBefore = [...page.shown];
        const storedBefore = new Map(page.store);
        gate.release();
        await checking;
        await settle();
        assert.equal(page.display(), display, name);
        assert.deepEqual(page.shown, shownBefore, name);
        assert.deepEqual(page.store, storedBefore, name);
      }
    }
  }
});

test("a sign-in's own check is over once the user signs out", async () => {
  const gate = held();
  const page = makePage({ service: { credit: () => gate.promise.then(() => jsonAnswer({ code: 0, data: PROFILE })) } });
  const signingIn = page.checks.verifyAndLogin({ token: "t1", user: "" });
  await settle();
  await page.signOut();
  gate.release();
  await signingIn;
  assert.equal(page.display(), "out");
  assert.equal(page.store.size, 0);
  assert.deepEqual(page.alerts, []);
});

test("a sign-in the store cannot take is told and not shown signed in", async () => {
  const page = makePage({ failWrites: [new Error("secret service: store failed: Prompt was dismissed")] });
  await page.checks.verifyAndLogin({ token: "t1", user: JSON.stringify(PROFILE) });
  assert.equal(page.display(), "out");
  assert.deepEqual(page.shown, ["out"]);
  assert.deepEqual(page.alerts, ["Login failed: the sign-in could not be stored: secret service: store failed: Prompt was dismissed"]);
  assert.deepEqual(page.requests, []);
});

test("a sign-in whose check cannot reach the service says so in the page's words", async () => {
  const page = makePage({ service: { credit: () => Promise.reject(new TypeError("Load failed")) } });
  await page.checks.verifyAndLogin({ token: "t1", user: "" });
  assert.deepEqual(page.alerts, ["Login failed: the service could not be reached (Load failed)"]);
  assert.equal(page.store.get(TOKEN), "t1"); // the session stays stored
});

// WebKit refused a token's header with an error text that held the token, and the sign-in
// check's warning carried it through the console to the program's standard error.
test("no warning or alert holds a token, whatever an error's text says", async () => {
  const token = 'SECRET/"tok en"\u00e9';
  const leaky = () =>
    Promise.reject(
      new TypeError(`Invalid header value: ${token} (${encodeURIComponent(token)}, ${JSON.stringify(token)})`),
    );
  const cases = {
    "a sign-in with its profile": async () => {
      const page = makePage({ service: { credit: leaky } });
      await page.checks.verifyAndLogin({ token, expire_at: "1", user: JSON.stringify(PROFILE) });
      return page;
    },
    "a sign-in without a profile": async () => {
      const page = makePage({ service: { credit: leaky } });
      await page.checks.verifyAndLogin({ token, expire_at: "1", user: "" });
      return page;
    },
    "the check at start": async () => {
      const page = makePage({ stored: { ...freshSession, [TOKEN]: token }, service: { credit: leaky } });
      await page.checks.checkAuthStatus();
      return page;
    },
    "a refresh": async () => {
      const page = makePage({ stored: { ...staleSession, [TOKEN]: token }, service: { refresh: leaky } });
      await page.checks.checkAuthStatus();
      return page;
    },
  };
  for (const [name, run] of Object.entries(cases)) {
    const page = await run();
    const printed = [...page.warnings, ...page.alerts];
    assert.ok(printed.length > 0, name);
    for (const text of printed) {
      for (const form of [token, encodeURIComponent(token), JSON.stringify(token).slice(1, -1)]) {
        assert.ok(!text.includes(form), `${name}: ${text}`);
      }
      assert.ok(text.includes("[token]"), `${name}: ${text}`);
    }
  }
});
