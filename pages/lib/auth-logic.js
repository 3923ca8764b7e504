import { trimWhiteSpace } from "./whitespace.js";

// ---- Settings and constants ----------------------------------------------------------------

// The service's addresses; the base address comes from the back end at start and these
// defaults only stand in until it answers.
export const PRODUCTION_API_BASE_URL = "https://api.velmora-ocr.com";
export const TEST_API_BASE_URL = "https://api-test.velmora-ocr.com";
export const PRODUCTION_WEB_URL = "https://velmora-ocr.com";
export const TEST_WEB_URL = "https://test.velmora-ocr.com";
export const LOCAL_WEB_URL = "http://localhost:3000";
export const DEFAULT_API_BASE_URL = PRODUCTION_API_BASE_URL;
export const LOGIN_PAGE_PATH = "/desktop-login";

export const KORVANI_AUTH_TOKEN_KEY = "korvani_api_token";
export const KORVANI_AUTH_EXPIRE_KEY = "korvani_api_token_expire_at";
export const KORVANI_AUTH_SAVED_AT_KEY = "korvani_api_token_saved_at";
export const KORVANI_USER_PROFILE_KEY = "korvani_user_profile";

export const TOKEN_REFRESH_INTERVAL_MS = 25 * 60 * 1000;
export const TOKEN_EXPIRY_BUFFER_MS = 5 * 60 * 1000;
export const MIN_REFRESH_WAIT_MS = 60 * 1000;
export const LOGIN_RESET_DELAY_MS = 2 * 60 * 1000;

export const USER_CREDIT_PATH = "/api/getUserCredit";
export const REFRESH_TOKEN_PATH = "/api/refresh_token";

// ---- Addresses -----------------------------------------------------------------------------

/** The address of the service's web site for a base address. */
export function webSiteUrl(baseUrl) {
  const base = String(baseUrl ?? "");
  if (base.includes("127.0.0.1") || base.includes("localhost")) return LOCAL_WEB_URL;
  if (base === TEST_API_BASE_URL) return TEST_WEB_URL;
  if (base === PRODUCTION_API_BASE_URL) return PRODUCTION_WEB_URL;
  return base.endsWith("/api") ? base.slice(0, -"/api".length) : base;
}

/** The browser login page for a base address. */
export function loginPageUrl(baseUrl) {
  return webSiteUrl(baseUrl) + LOGIN_PAGE_PATH;
}

// ---- Profiles ------------------------------------------------------------------------------

function firstText(profile, names) {
  for (const name of names) {
    const value = profile[name];
    if (value !== undefined && value !== null && value !== "") return String(value);
  }
  return "";
}

/**
 * What the account area shows of a profile: e-mail ("" when none), display name (falling
 * back to the e-mail's part before its "@", then "用户"), the credit (null when none; 0
 * counts) and the avatar letter.
 */
export function profileDisplay(profile) {
  const p = profile !== null && typeof profile === "object" ? profile : {};
  const email = firstText(p, ["email", "user_email"]);
  let displayName = firstText(p, ["displayName", "display_name", "name"]);
  if (displayName === "" && email !== "") displayName = email.split("@")[0];
  if (displayName === "") displayName = "用户";
  let credit = null;
  for (const name of ["credit_balance", "credit", "userCredit"]) {
    if (p[name] !== undefined && p[name] !== null) {
      credit = p[name];
      break;
    }
  }
  const trimmed = trimWhiteSpace(displayName);
  const avatarLetter = trimmed === "" ? "U" : String.fromCodePoint(trimmed.codePointAt(0)).toUpperCase();
  return { email, displayName, credit, avatarLetter };
}

/** The callback's `user` text as a profile object, or null (with `warn` told why). */
export function parseDesktopUser(userText, warn = () => {}) {
  if (userText === undefined || userText === null || userText === "") return null;
  try {
    const value = JSON.parse(String(userText));
    return value !== null && typeof value === "object" && !Array.isArray(value) ? value : null;
  } catch (error) {
    warn("Failed to parse desktop auth user:", error);
    return null;
  }
}

// ---- Expiry and refresh timing -------------------------------------------------------------

/** Whether an expiry counts as given: absent, empty, null and the number 0 do not. */
export function isExpiryGiven(expiry) {
  return !(expiry === undefined || expiry === null || expiry === "" || expiry === 0);
}

/** A stored expiry (seconds, as text) in milliseconds, or null unless a finite number above 0. */
export function expiryMsOf(stored) {
  if (stored === undefined || stored === null || stored === "") return null;
  const seconds = Number(stored);
  return Number.isFinite(seconds) && seconds > 0 ? seconds * 1000 : null;
}

/** How long the refresh timer waits: min(25 min, max(60 s, expiry − now − 5 min)). */
export function refreshWaitMs(expiryMs, nowMs) {
  if (expiryMs === null || expiryMs === undefined) return TOKEN_REFRESH_INTERVAL_MS;
  return Math.min(TOKEN_REFRESH_INTERVAL_MS, Math.max(MIN_REFRESH_WAIT_MS, expiryMs - nowMs - TOKEN_EXPIRY_BUFFER_MS));
}

/** Whether a stored token is refreshed before it is used. */
export function needsRefreshBeforeUse(savedAtText, expiryMs, nowMs) {
  const savedAt = Number(savedAtText ?? NaN);
  if (savedAtText === null || savedAtText === undefined || savedAtText === "" || !Number.isFinite(savedAt) || savedAt === 0) {
    return true;
  }
  if (nowMs - savedAt >= TOKEN_REFRESH_INTERVAL_MS) return true;
  return expiryMs !== null && expiryMs - nowMs <= TOKEN_EXPIRY_BUFFER_MS;
}

// ---- Answers -------------------------------------------------------------------------------

/**
 * The JSON of a service answer; fails for an answer that is not JSON, naming the content type,
 * the address and the start of the body.
 */
export async function readJsonResponse(response) {
  const type = response.headers?.get?.("content-type") ?? "";
  if (!type.toLowerCase().includes("application/json")) {
    const text = trimWhiteSpace(await response.text());
    const preview = Array.from(text).slice(0, 120).join("");
    throw new Error(
      `API returned ${type || "non-JSON"} from ${response.url}. Please check the backend API address. Preview: ${preview}`,
    );
  }
  return response.json();
}

/** The message of a refused answer: msg, else message, else "Unknown error". */
export function answerMessage(answer) {
  const message = answer?.msg ?? answer?.message;
  return message === undefined || message === null || message === "" ? "Unknown error" : String(message);
}

// ---- Console texts without the token ---------------------------------------------------------

const TOKEN_MARK = "[token]";

/** A value as console text: an error as its name and message, anything else as JSON. */
function consoleText(value) {
  if (typeof value === "string") return value;
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  if (value === undefined) return "undefined";
  try {
    const text = JSON.stringify(value);
    return text === undefined ? String(value) : text;
  } catch (_) {
    return String(value);
  }
}

/**
 * The values as console texts in which every secret, as it is and in its URL and JSON escaped
 * forms, reads "[token]". An error's text can hold what was sent (a refused header holds the
 * token), and every console line reaches the program's standard error.
 */
export function withoutSecrets(values, secrets) {
  const forms = new Set();
  for (const secret of secrets) {
    if (typeof secret !== "string" || secret === "") continue;
    forms.add(secret);
    forms.add(encodeURIComponent(secret));
    forms.add(JSON.stringify(secret).slice(1, -1));
  }
  const longestFirst = Array.from(forms).sort((a, b) => b.length - a.length);
  return Array.from(values, (value) => {
    let text = consoleText(value);
    for (const form of longestFirst) text = text.split(form).join(TOKEN_MARK);
    return text;
  });
}

// ---- The stored session and its refresh ------------------------------------------------------

/**
 * The sign-in session in the protected store, its refresh timer and the one refresh in flight.
 *
 *   deps.store              get(key) -> Promise<string|null>; update(changes) -> Promise, which
 *                           writes a whole change ({key: text, or null to remove}) at once and
 *                           rejects when the store could not take it
 *   deps.fetch              the web request
 *   deps.getApiBaseUrl()    the service's base address
 *   deps.now()              milliseconds since the epoch
 *   deps.setTimeout / deps.clearTimeout
 *   deps.removeCachedProfile()   drops the profile kept in local storage
 *   deps.onRefused()        the service refused a refresh: show the user signed out
 *   deps.onUser(profile)    a refresh brought the user's profile
 *   deps.onStoreFailed(error)    a refreshed session could not be stored
 *   deps.warn(...)          console warnings (texts without any token)
 *
 * Every session has its generation: sign-out and every sign-in advance it, so that an answer
 * asked for in an earlier session (a refresh, a check) stores, shows and clears nothing.
 */
export function createAuthSession(deps) {
  // Every token this page has held: none of them is ever written to the console.
  const secrets = new Set();
  const keepSecret = (token) => {
    if (typeof token === "string" && token !== "") secrets.add(token);
  };
  const warn = (...values) => deps.warn(...withoutSecrets(values, secrets));
  let tokenRefreshTimer = null;
  let tokenRefresh = null; // {promise, generation}
  let scheduleGeneration = 0;
  let sessionGeneration = 0;

  function cancelTimer() {
    if (tokenRefreshTimer !== null) deps.clearTimeout(tokenRefreshTimer);
    tokenRefreshTimer = null;
  }

  async function readStored(key) {
    const value = await deps.store.get(key);
    const text = value === undefined || value === null ? null : String(value);
    if (key === KORVANI_AUTH_TOKEN_KEY) keepSecret(text);
    return text;
  }

  async function getTokenExpiryMs() {
    return expiryMsOf(await readStored(KORVANI_AUTH_EXPIRE_KEY));
  }

  async function scheduleTokenRefresh() {
    cancelTimer();
    const generation = ++scheduleGeneration;
    const token = await readStored(KORVANI_AUTH_TOKEN_KEY);
    const expiryMs = token === null ? null : await getTokenExpiryMs();
    // A later call (or a sign-out) came while the store answered: it decides.
    if (generation !== scheduleGeneration || token === null) return;
    cancelTimer();
    tokenRefreshTimer = deps.setTimeout(async () => {
      tokenRefreshTimer = null;
      await refreshAuthToken();
      await scheduleTokenRefresh();
    }, refreshWaitMs(expiryMs, deps.now()));
  }

  /** Starts a new session: every answer asked for before it is stale from now on. */
  function beginSession() {
    sessionGeneration += 1;
    return sessionGeneration;
  }

  /**
   * Stores a session in one write and arms the refresh timer. Rejects when the store could
   * not take it; nothing is then armed.
   */
  async function saveAuthSession(token, expiry) {
    keepSecret(String(token));
    const changes = { [KORVANI_AUTH_TOKEN_KEY]: String(token) };
    if (isExpiryGiven(expiry)) changes[KORVANI_AUTH_EXPIRE_KEY] = String(expiry);
    changes[KORVANI_AUTH_SAVED_AT_KEY] = String(deps.now());
    await deps.store.update(changes);
    await scheduleTokenRefresh();
  }

  /** Removes the session in one write; ends the session's generation. Rejects when the store failed. */
  async function clearAuthSession() {
    beginSession();
    scheduleGeneration += 1;
    cancelTimer();
    deps.removeCachedProfile();
    await deps.store.update({
      [KORVANI_AUTH_TOKEN_KEY]: null,
      [KORVANI_AUTH_EXPIRE_KEY]: null,
      [KORVANI_AUTH_SAVED_AT_KEY]: null,
    });
  }

  async function clearQuietly() {
    try {
      await clearAuthSession();
    } catch (error) {
      warn("Failed to remove the session from the store:", error);
    }
  }

  async function refreshOnce(generation) {
    const token = await readStored(KORVANI_AUTH_TOKEN_KEY);
    if (token === null || generation !== sessionGeneration) return null;
    let response;
    let answer;
    try {
      response = await deps.fetch(`${deps.getApiBaseUrl()}${REFRESH_TOKEN_PATH}`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ token }),
      });
      // A server error says nothing about the token: it is kept and tried again later.
      if (response.status >= 500) throw new Error(`HTTP status ${response.status}`);
      answer = await readJsonResponse(response);
    } catch (error) {
      if (generation === sessionGeneration) {
        warn("Token refresh failed; keeping the current session until it can be retried:", error);
      }
      return null;
    }
    // Signed out or signed in anew while the service answered: the answer is not for now.
    if (generation !== sessionGeneration) return null;
    const data = answer?.data;
    const newToken = data !== null && typeof data === "object" ? data.token : undefined;
    if (!response.ok || answer?.code !== 0 || newToken === undefined || newToken === null || newToken === "") {
      await clearQuietly();
      deps.onRefused();
      return null;
    }
    try {
      await saveAuthSession(newToken, data.expire_at);
    } catch (error) {
      if (generation === sessionGeneration) {
        deps.onStoreFailed(new Error(withoutSecrets([String(error?.message ?? error)], secrets)[0]));
      }
      return null;
    }
    if (generation !== sessionGeneration) return null;
    if (data.user !== undefined && data.user !== null) deps.onUser(data.user);
    return String(newToken);
  }

  /** Asks the service for a new token; callers during a refresh share its request and result. */
  function refreshAuthToken() {
    if (tokenRefresh === null || tokenRefresh.generation !== sessionGeneration) {
      const generation = sessionGeneration;
      const entry = { generation, promise: null };
      entry.promise = refreshOnce(generation).finally(() => {
        if (tokenRefresh === entry) tokenRefresh = null;
      });
      tokenRefresh = entry;
    }
    return tokenRefresh.promise;
  }

  /** The token to send with a request, refreshed first when it is old or about to expire. */
  async function getValidAuthToken() {
    const token = await readStored(KORVANI_AUTH_TOKEN_KEY);
    if (token === null || token === "") return "";
    const now = deps.now();
    const expiryMs = await getTokenExpiryMs();
    if (expiryMs !== null && expiryMs <= now) {
      await clearQuietly();
      return "";
    }
    const savedAt = await readStored(KORVANI_AUTH_SAVED_AT_KEY);
    if (needsRefreshBeforeUse(savedAt, expiryMs, now)) {
      const refreshed = await refreshAuthToken();
      return refreshed ?? token;
    }
    await scheduleTokenRefresh();
    return token;
  }

  return {
    beginSession,
    generation: () => sessionGeneration,
    saveAuthSession,
    clearAuthSession,
    getTokenExpiryMs,
    refreshAuthToken,
    scheduleTokenRefresh,
    getValidAuthToken,
    hasTimer: () => tokenRefreshTimer !== null,
    keepSecret,
    /** The values as console texts without any token this page has held. */
    withoutSecrets: (values) => withoutSecrets(values, secrets),
  };
}
