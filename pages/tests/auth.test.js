import assert from "node:assert/strict";
import test from "node:test";
import {
  KORVANI_AUTH_EXPIRE_KEY as EXPIRE,
  KORVANI_AUTH_SAVED_AT_KEY as SAVED_AT,
  KORVANI_AUTH_TOKEN_KEY as TOKEN,
  LOCAL_WEB_URL,
  createAuthSession,
  loginPageUrl,
  parseDesktopUser,
  profileDisplay,
  readJsonResponse,
  refreshWaitMs,
} from "../lib/auth-logic.js";
import { jsonAnswer } from "./support/answers.js";

const MIN = 60 * 1000;
const NOW = 1_800_000_000_000; // ms

test("the refresh timer's wait", () => {
  const cases = [
    ["no expiry", null, 25 * MIN],
    ["expiry 2 hours away", NOW + 120 * MIN, 25 * MIN],
    ["expiry 30 minutes away: the cap exactly", NOW + 30 * MIN, 25 * MIN],
    ["expiry 30 minutes and 1 ms away", NOW + 30 * MIN + 1, 25 * MIN],
    ["expiry 29 minutes away", NOW + 29 * MIN, 24 * MIN],
    ["expiry 10 minutes away", NOW + 10 * MIN, 5 * MIN],
    ["expiry 6 minutes away: the floor exactly", NOW + 6 * MIN, MIN],
    ["expiry 6 minutes and 1 ms away", NOW + 6 * MIN + 1, MIN + 1],
    ["expiry 5.5 minutes away", NOW + 5.5 * MIN, MIN],
    ["expiry passed", NOW - MIN, MIN],
  ];
  for (const [name, expiry, wait] of cases) assert.equal(refreshWaitMs(expiry, NOW), wait, name);
});

test("the account area's fields: first present wins, with fallbacks", () => {
  const cases = [
    [{ email: "a@x.org", user_email: "b@x.org", displayName: "Ann", display_name: "D", name: "N", credit_balance: 5, credit: 6 },
      { email: "a@x.org", displayName: "Ann", credit: 5, avatarLetter: "A" }],
    [{ user_email: "bob@x.org", display_name: "bob d", credit: 0 }, { email: "bob@x.org", displayName: "bob d", credit: 0, avatarLetter: "B" }],
    [{ name: "  zoë", credit_balance: null, userCredit: "12" }, { email: "", displayName: "  zoë", credit: "12", avatarLetter: "Z" }],
    [{ email: "carol@x.org" }, { email: "carol@x.org", displayName: "carol", credit: null, avatarLetter: "C" }],
    [{ displayName: "", email: "" }, { email: "", displayName: "用户", credit: null, avatarLetter: "用" }],
    [{ displayName: "\u3000 " }, { email: "", displayName: "\u3000 ", credit: null, avatarLetter: "U" }],
    [null, { email: "", displayName: "用户", credit: null, avatarLetter: "用" }],
  ];
  for (const [profile, shown] of cases) assert.deepEqual(profileDisplay(profile), shown, JSON.stringify(profile));
});

test("the login page follows the base address", () => {
  const cases = [
    ["http://127.0.0.1:47811", `${LOCAL_WEB_URL}/desktop-login`],
    ["http://localhost:8080", `${LOCAL_WEB_URL}/desktop-login`],
    ["https://api-test.velmora-ocr.com", "https://test.velmora-ocr.com/desktop-login"],
    ["https://api.velmora-ocr.com", "https://velmora-ocr.com/desktop-login"],
    ["https://service.example.org/api", "https://service.example.org/desktop-login"],
    ["https://service.example.org", "https://service.example.org/desktop-login"],
  ];
  for (const [base, url] of cases) assert.equal(loginPageUrl(base), url, base);
});

test("the callback's user text", () => {
  const warnings = [];
  const warn = (...args) => warnings.push(args[0]);
  assert.deepEqual(parseDesktopUser('{"email":"a@b"}', warn), { email: "a@b" });
  assert.equal(parseDesktopUser("", warn), null);
  assert.equal(parseDesktopUser("not json {", warn), null);
  assert.deepEqual(warnings, ["Failed to parse desktop auth user:"]);
});

test("an answer that is not JSON fails with its type, address and a preview of 120 characters", async () => {
  const body = `  ${"x".repeat(200)}  `;
  const answer = (type) => ({ headers: new Headers(type ? { "content-type": type } : {}), url: "https://s/api/x", text: async () => body });
  await assert.rejects(readJsonResponse(answer("text/html")), {
    message: `API returned text/html from https://s/api/x. Please check the backend API address. Preview: ${"x".repeat(120)}`,
  });
  await assert.rejects(readJsonResponse(answer(null)), /^Error: API returned non-JSON from/);
  const json = { headers: new Headers({ "content-type": "Application/JSON; charset=utf-8" }), json: async () => ({ code: 0 }) };
  assert.deepEqual(await readJsonResponse(json), { code: 0 });
});

// ---- the session against a fake store, service, clock and timers ----------------------------

function makeSession({ stored = {}, refresh, failWrites = [] } = {}) {
  const store = new Map(Object.entries(stored));
  const writes = [];
  const clock = { now: NOW };
  const timers = [];
  const calls = [];
  const events = [];
  let nextToken = 1;
  const defaultRefresh = () => jsonAnswer({ code: 0, data: { token: `new-${nextToken++}`, expire_at: NOW / 1000 + 3600 } });
  const session = createAuthSession({
    store: {
      get: async (key) => (store.has(key) ? store.get(key) : null),
      update: async (changes) => {
        writes.push(changes);
        if (failWrites.length > 0) throw failWrites.shift();
        for (const [key, value] of Object.entries(changes)) {
          if (value === null) store.delete(key);
          else store.set(key, value);
        }
      },
    },
    fetch: async (url, init) => {
      calls.push({ url, body: init.body });
      await new Promise((resolve) => setImmediate(resolve));
      return (refresh ?? defaultRefresh)();
    },
    getApiBaseUrl: () => "https://api.test",
    now: () => clock.now,
    setTimeout: (fn, ms) => {
      const timer = { fn, ms, cancelled: false };
      timers.push(timer);
      return timer;
    },
    clearTimeout: (timer) => {
      timer.cancelled = true;
    },
    removeCachedProfile: () => events.push("profile removed"),
    onRefused: () => events.push("signed out"),
    onUser: (user) => events.push(["user", user]),
    onStoreFailed: (error) => events.push(["store failed", error.message]),
    warn: (text) => events.push(text),
  });
  const armed = () => timers.filter((t) => !t.cancelled && !t.fired);
  const fire = (timer) => {
    timer.fired = true;
    return timer.fn();
  };
  return { session, store, writes, clock, timers, armed, fire, calls, events };
}

const fresh = { [TOKEN]: "old", [EXPIRE]: String(NOW / 1000 + 7200), [SAVED_AT]: String(NOW - MIN) };

test("a fresh token is used as it is and arms one timer", async () => {
  const { session, calls, armed } = makeSession({ stored: fresh });
  assert.equal(await session.getValidAuthToken(), "old");
  assert.equal(await session.getValidAuthToken(), "old");
  assert.equal(calls.length, 0);
  assert.equal(armed().length, 1);
  assert.equal(armed()[0].ms, 25 * MIN);
});

test("a token near its expiry, or saved 25 minutes ago, is refreshed before use", async () => {
  const cases = [
    ["expiry 3 minutes away", { ...fresh, [EXPIRE]: String(NOW / 1000 + 180) }],
    ["saved 25 minutes ago", { ...fresh, [SAVED_AT]: String(NOW - 25 * MIN) }],
    ["no saved-at time", { [TOKEN]: "old", [EXPIRE]: fresh[EXPIRE] }],
    ["saved-at not a number", { ...fresh, [SAVED_AT]: "soon" }],
  ];
  for (const [name, stored] of cases) {
    const { session, store, calls } = makeSession({ stored });
    assert.equal(await session.getValidAuthToken(), "new-1", name);
    assert.equal(calls[0].url, "https://api.test/api/refresh_token", name);
    assert.equal(calls[0].body, '{"token":"old"}', name);
    assert.equal(store.get(TOKEN), "new-1", name);
    assert.equal(store.get(SAVED_AT), String(NOW), name);
  }
});

test("a passed expiry removes the session and gives no token", async () => {
  const { session, store, calls, events, armed } = makeSession({ stored: { ...fresh, [EXPIRE]: String(NOW / 1000) } });
  assert.equal(await session.getValidAuthToken(), "");
  assert.equal(store.size, 0);
  assert.deepEqual(events, ["profile removed"]);
  assert.equal(calls.length, 0);
  assert.equal(armed().length, 0);
});

test("callers during a refresh share its one request and its result", async () => {
  const { session, calls } = makeSession({ stored: { ...fresh, [SAVED_AT]: "0" } });
  const tokens = await Promise.all([session.getValidAuthToken(), session.refreshAuthToken(), session.getValidAuthToken()]);
  assert.deepEqual(tokens, ["new-1", "new-1", "new-1"]);
  assert.equal(calls.length, 1);
  assert.equal(await session.refreshAuthToken(), "new-2"); // a later refresh is a new request
});

test("a refused refresh removes the session and signs out; the caller still gets the token it read", async () => {
  const refusals = [
    jsonAnswer({ code: 1001, msg: "invalid token" }),
    jsonAnswer({ code: 0, data: {} }),
    jsonAnswer({ code: 401, msg: "no" }, 401),
  ];
  for (const answer of refusals) {
    const { session, store, events, armed } = makeSession({ stored: { ...fresh, [SAVED_AT]: "0" }, refresh: () => answer });
    assert.equal(await session.getValidAuthToken(), "old");
    assert.equal(store.size, 0);
    assert.deepEqual(events, ["profile removed", "signed out"]);
    assert.equal(armed().length, 0);
  }
});

test("a failed refresh keeps the session: network error, a page that is not JSON, a server error", async () => {
  const failures = [
    () => Promise.reject(new TypeError("Failed to fetch")),
    () => ({ ...jsonAnswer(null), headers: new Headers({ "content-type": "text/html" }), text: async () => "<p>gateway" }),
    () => jsonAnswer({ code: 500, msg: "busy" }, 503),
  ];
  for (const refresh of failures) {
    const { session, store, events } = makeSession({ stored: { ...fresh, [SAVED_AT]: "0" }, refresh });
    assert.equal(await session.refreshAuthToken(), null);
    assert.equal(store.get(TOKEN), "old");
    assert.deepEqual(events, ["Token refresh failed; keeping the current session until it can be retried:"]);
  }
});

test("a refresh without expire_at keeps the earlier expiry; its user is shown", async () => {
  const user = { email: "a@b" };
  const { session, store, events } = makeSession({
    stored: fresh,
    refresh: () => jsonAnswer({ code: 0, data: { token: "t2", user } }),
  });
  assert.equal(await session.refreshAuthToken(), "t2");
  assert.equal(store.get(EXPIRE), fresh[EXPIRE]);
  assert.deepEqual(events, [["user", user]]);
});

test("saving a session: expiry only when given; one timer however often it is armed", async () => {
  for (const expiry of [undefined, null, "", 0]) {
    const { session, store, armed } = makeSession({ stored: { [EXPIRE]: "123" } });
    await session.saveAuthSession("t", expiry);
    assert.equal(store.get(EXPIRE), "123", String(expiry));
    assert.equal(armed().length, 1);
  }
  const { session, store, armed } = makeSession();
  await Promise.all([session.saveAuthSession("t", NOW / 1000 + 10 * 60), session.scheduleTokenRefresh(), session.scheduleTokenRefresh()]);
  assert.equal(store.get(EXPIRE), String(NOW / 1000 + 600));
  assert.equal(armed().length, 1);
  assert.equal(armed()[0].ms, 5 * MIN);
});

test("the timer refreshes and arms itself again; sign-out stops it", async () => {
  const { session, store, armed, fire, calls } = makeSession({ stored: fresh });
  await session.scheduleTokenRefresh();
  await fire(armed()[0]);
  assert.equal(calls.length, 1);
  assert.equal(store.get(TOKEN), "new-1");
  assert.equal(armed().length, 1);
  await session.clearAuthSession();
  assert.equal(armed().length, 0);
  assert.equal(store.size, 0);
});

test("a session is written in one change and removed in one change", async () => {
  const { session, writes } = makeSession();
  await session.saveAuthSession("t", NOW / 1000 + 3600);
  await session.clearAuthSession();
  assert.deepEqual(writes, [
    { [TOKEN]: "t", [EXPIRE]: String(NOW / 1000 + 3600), [SAVED_AT]: String(NOW) },
    { [TOKEN]: null, [EXPIRE]: null, [SAVED_AT]: null },
  ]);
});

test("a write the store refuses: saving rejects and arms nothing; a refresh tells it and gives none", async () => {
  {
    const { session, store, armed } = makeSession({ failWrites: [new Error("prompt dismissed")] });
    await assert.rejects(session.saveAuthSession("t", NOW / 1000 + 3600), /prompt dismissed/);
    assert.equal(store.size, 0);
    assert.equal(armed().length, 0);
  }
  const { session, store, events } = makeSession({ stored: fresh, failWrites: [new Error("prompt dismissed")] });
  assert.equal(await session.refreshAuthToken(), null);
  assert.equal(store.get(TOKEN), "old");
  assert.deepEqual(events, [["store failed", "prompt dismissed"]]);
});

// A refresh whose answer arrives after the user signed out, or signed in anew, belongs to a
// session that is over: it stores, shows and clears nothing.
test("a late refresh answer after sign-out or a new sign-in changes nothing", async () => {
  const answers = {
    "a new token with a user": () => jsonAnswer({ code: 0, data: { token: "late", expire_at: NOW / 1000 + 3600, user: { name: "Old" } } }),
    "a refusal": () => jsonAnswer({ code: 1001, msg: "invalid token" }),
    "a network failure": () => Promise.reject(new TypeError("Load failed")),
  };
  const meanwhile = {
    "sign-out": async (session) => session.clearAuthSession(),
    "a new sign-in": async (session) => {
      session.beginSession();
      await session.saveAuthSession("signed-in-anew", NOW / 1000 + 7200);
    },
  };
  for (const [answerName, answer] of Object.entries(answers)) {
    for (const [what, act] of Object.entries(meanwhile)) {
      const name = `${what} during a refresh, then ${answerName}`;
      let release;
      const held = new Promise((resolve) => {
        release = resolve;
      });
      const { session, store, events, armed, calls } = makeSession({ stored: fresh, refresh: () => held.then(answer) });
      const refreshing = session.refreshAuthToken();
      await new Promise((resolve) => setImmediate(resolve));
      await act(session);
      const before = { stored: new Map(store), events: [...events], timers: armed().length };
      release();
      assert.equal(await refreshing, null, name);
      assert.deepEqual(store, before.stored, name);
      assert.deepEqual(events, before.events, name);
      assert.equal(armed().length, before.timers, name);
      // the new session's refresh is a request of its own, not a share of the late one
      if (what === "a new sign-in") {
        await session.refreshAuthToken();
        assert.equal(calls.length, 2, name);
      }
    }
  }
});
