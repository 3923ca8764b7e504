// The main page's sign-in: the browser sign-in through the back end and its login dialog, the
// "auth-callback" event and its check with the service, the account area, sign-out, and the
// session kept in the shell's protected store with its refresh (lib/auth-logic.js).
import { getBridge, listen, withBridge } from "./bridge.js";
import {
  KORVANI_USER_PROFILE_KEY,
  LOGIN_RESET_DELAY_MS,
  USER_CREDIT_PATH,
  createAuthSession,
  loginPageUrl,
  profileDisplay,
} from "./lib/auth-logic.js";
import { createSignInChecks } from "./lib/sign-in-checks.js";

const WAITING_TEXT = "Waiting for browser login. If the browser did not open automatically, use the button below.";
const NOT_OPENED_TEXT = "The browser could not be opened automatically. Please click the button below to continue.";
const START_FAILED_TEXT = "Unable to start automatic login. Please use the button below to open the login page.";
const OPEN_LOGIN_LABEL = "Open browser login";
const BROWSER_OPENED_LABEL = "Browser opened, waiting for login...";
const RETRY_LABEL = "Retry web login";
const EXPIRED_TEXT = "The sign-in was not completed in time. Please start it again.";
const REFRESH_NOT_STORED_TEXT = "You were signed out: the renewed sign-in could not be stored: ";
const SIGN_OUT_NOT_STORED_TEXT = "Signed out, but the sign-in could not be removed from the store: ";

// The protected store through the shell; without the shell nothing is stored. Neither the
// values nor the store's answers are ever written to the console. A change is one call, so
// that a locked keyring asks to be unlocked once for it; a failed change rejects.
const sessionStore = {
  get: async (key) => (await withBridge("Failed to read the session store:", (bridge) => bridge.store.get(key))) ?? null,
  update: async (changes) => {
    const bridge = getBridge();
    if (bridge) await bridge.store.update(changes);
  },
};

const errorText = (error) => String(error?.message ?? error);

/**
 * The sign-in part of the main page.
 *
 *   page.getApiBaseUrl()            the service's base address
 *   page.setTranslationAvailable(b) the page's signed-in flag
 *   page.isTranslationEnabled()     signed in and the translation switch on
 *   page.showTranslationAreas()     shows both translation areas
 *   page.syncTranslationControls()
 *   page.customAlert(message)
 *   page.onSignOut()                the user signs out (before the session is removed)
 */
export function createSignIn(page) {
  const byId = (id) => document.getElementById(id);
  const el = {
    loginBtn: byId("sidebar-login-btn"),
    avatarBtn: byId("profile-avatar-btn"),
    avatar: byId("profile-avatar"),
    popover: byId("profile-popover"),
    cardAvatar: byId("profile-card-avatar"),
    name: byId("profile-name"),
    email: byId("profile-email"),
    credits: byId("profile-credits"),
    logoutBtn: byId("sidebar-logout-btn"),
    modal: byId("login-modal-overlay"),
    closeModal: byId("close-modal-btn"),
    webLoginBtn: byId("modal-web-login-btn"),
    manualBtn: byId("manual-open-login-btn"),
    waitingText: byId("login-waiting-text"),
    authUrl: byId("login-auth-url"),
  };

  let currentUserProfile = {};
  let isLoginFlowStarting = false;
  let loginResetTimer = null;
  let currentAuthUrl = "";
  // The authorisation address of the newest flow the back end started.
  let flowAuthUrl = "";
  // The last address whose handler failed, for a failure told before its flow's answer came.
  let failedUrl = "";
  let signedIn = false;

  const session = createAuthSession({
    store: sessionStore,
    fetch: (url, init) => fetch(url, init),
    getApiBaseUrl: () => page.getApiBaseUrl(),
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (timer) => clearTimeout(timer),
    removeCachedProfile: () => localStorage.removeItem(KORVANI_USER_PROFILE_KEY),
    onRefused: () => showLoggedOutState(),
    onUser: (user) => showLoggedInState(user),
    onStoreFailed: (error) => {
      showLoggedOutState();
      page.customAlert(`${REFRESH_NOT_STORED_TEXT}${errorText(error)}`);
    },
    warn: (...args) => console.warn(...args),
  });

  const getLoginUrl = () => loginPageUrl(page.getApiBaseUrl());

  // ---- display ---------------------------------------------------------------------------

  function showLoggedInState(profile = {}) {
    signedIn = true;
    page.setTranslationAvailable(true);
    if (profile !== null && typeof profile === "object") currentUserProfile = { ...currentUserProfile, ...profile };
    localStorage.setItem(KORVANI_USER_PROFILE_KEY, JSON.stringify(currentUserProfile));
    const shown = profileDisplay(currentUserProfile);
    el.loginBtn.hidden = true;
    el.avatarBtn.hidden = false;
    el.name.textContent = shown.displayName;
    el.email.textContent = shown.email !== "" ? shown.email : "邮箱信息暂不可用";
    el.avatar.textContent = shown.avatarLetter;
    el.cardAvatar.textContent = shown.avatarLetter;
    el.credits.textContent = shown.credit === null ? "积分: 同步中" : `积分余额: ${shown.credit}`;
    if (page.isTranslationEnabled()) page.showTranslationAreas();
    page.syncTranslationControls();
  }

  function showLoggedOutState() {
    signedIn = false;
    page.setTranslationAvailable(false);
    currentUserProfile = {};
    localStorage.removeItem(KORVANI_USER_PROFILE_KEY);
    el.loginBtn.hidden = false;
    el.avatarBtn.hidden = true;
    el.popover.hidden = true;
    page.syncTranslationControls();
  }

  function getCachedUserProfile() {
    const stored = localStorage.getItem(KORVANI_USER_PROFILE_KEY);
    if (stored === null) return null;
    try {
      const profile = JSON.parse(stored);
      if (profile !== null && typeof profile === "object" && !Array.isArray(profile)) return profile;
      throw new Error("not a profile object");
    } catch (error) {
      console.warn("Failed to load cached user profile:", error);
      localStorage.removeItem(KORVANI_USER_PROFILE_KEY);
      return null;
    }
  }

  // ---- the login dialog ------------------------------------------------------------------

  function hideLoginModal() {
    el.modal.hidden = true;
  }

  function showLoginModal() {
    el.modal.hidden = false;
  }

  function resetLoginButton() {
    el.waitingText.hidden = true;
    el.manualBtn.hidden = true;
    hideAddress();
    el.webLoginBtn.textContent = OPEN_LOGIN_LABEL;
    el.webLoginBtn.disabled = false;
    currentAuthUrl = "";
    clearTimeout(loginResetTimer);
    loginResetTimer = null;
  }

  // The address as text the user can select and copy, for when no browser can be started.
  function showAddress(address) {
    el.authUrl.value = address;
    el.authUrl.hidden = false;
  }

  function hideAddress() {
    el.authUrl.value = "";
    el.authUrl.hidden = true;
  }

  // The browser could not be opened: the dialog says so, offers the manual button and the
  // address, and its main button starts again (it never says a browser opened).
  function showBrowserNotOpened(address) {
    showLoginModal();
    el.waitingText.textContent = NOT_OPENED_TEXT;
    el.waitingText.hidden = false;
    el.webLoginBtn.textContent = RETRY_LABEL;
    el.webLoginBtn.disabled = false;
    clearTimeout(loginResetTimer);
    loginResetTimer = null;
    showManualOpenLogin(address);
    if (address) showAddress(address);
  }

  function showManualOpenLogin(address) {
    if (!address) return;
    currentAuthUrl = address;
    el.manualBtn.hidden = false;
  }

  async function openAuthUrlFallback(address) {
    if (!address) return;
    const bridge = getBridge();
    if (bridge) {
      try {
        await bridge.invoke("open_login_url", { url: address });
        return;
      } catch (error) {
        console.warn("Failed to open the address in the system browser:", error);
        // Shown in the login dialog whenever it is open: the user can still copy it.
        if (!el.modal.hidden) showAddress(address);
      }
    }
    window.open(address, "_blank");
  }

  // The system's handler started but found no browser (xdg-open exits 3 or 4).
  function onBrowserFailed(payload) {
    const url = typeof payload?.url === "string" ? payload.url : "";
    console.warn("The browser could not be opened:", payload?.reason);
    failedUrl = url;
    const forSignIn = url !== "" && (url === flowAuthUrl || url === currentAuthUrl || url === getLoginUrl());
    if (forSignIn) showBrowserNotOpened(url);
  }

  // The back end's flow ran out of time before the browser came back.
  function onFlowExpired(payload) {
    const url = typeof payload?.auth_url === "string" ? payload.auth_url : "";
    if (signedIn || (flowAuthUrl !== "" && url !== flowAuthUrl)) return;
    flowAuthUrl = "";
    showLoginModal();
    el.waitingText.textContent = EXPIRED_TEXT;
    el.waitingText.hidden = false;
    el.manualBtn.hidden = true;
    hideAddress();
    currentAuthUrl = "";
    el.webLoginBtn.textContent = RETRY_LABEL;
    el.webLoginBtn.disabled = false;
    clearTimeout(loginResetTimer);
    loginResetTimer = null;
  }

  async function startWebLogin() {
    if (isLoginFlowStarting) return;
    isLoginFlowStarting = true;
    try {
      const loginUrl = getLoginUrl();
      el.waitingText.textContent = WAITING_TEXT;
      el.waitingText.hidden = false;
      el.webLoginBtn.textContent = BROWSER_OPENED_LABEL;
      el.webLoginBtn.disabled = true;
      el.manualBtn.hidden = true;
      hideAddress();
      failedUrl = "";
      clearTimeout(loginResetTimer);
      loginResetTimer = setTimeout(() => {
        loginResetTimer = null;
        el.webLoginBtn.textContent = RETRY_LABEL;
        el.webLoginBtn.disabled = false;
      }, LOGIN_RESET_DELAY_MS);

      const bridge = getBridge();
      if (!bridge) {
        window.open(loginUrl, "_blank");
        return;
      }
      try {
        const answer = await bridge.invoke("start_login_flow", { loginUrl });
        if (answer && typeof answer.auth_url === "string") {
          flowAuthUrl = answer.auth_url;
          showManualOpenLogin(answer.auth_url);
        }
        if (answer && (answer.opened === false || (failedUrl !== "" && answer.auth_url === failedUrl))) {
          showBrowserNotOpened(currentAuthUrl);
        }
      } catch (error) {
        console.error("Failed to start login flow:", error);
        showLoginModal();
        currentAuthUrl = loginUrl;
        el.manualBtn.hidden = false;
        el.webLoginBtn.textContent = RETRY_LABEL;
        el.webLoginBtn.disabled = false;
        el.waitingText.textContent = START_FAILED_TEXT;
        showAddress(loginUrl);
      }
    } finally {
      isLoginFlowStarting = false;
    }
  }

  // ---- the service's checks -------------------------------------------------------------

  const checks = createSignInChecks({
    session,
    requestUserCredit: (token) =>
      fetch(`${page.getApiBaseUrl()}${USER_CREDIT_PATH}`, { method: "GET", headers: { Authorization: token } }),
    getCachedUserProfile,
    showLoggedInState,
    showLoggedOutState,
    signInDone: () => {
      hideLoginModal();
      resetLoginButton();
    },
    resetLoginButton,
    alert: (message) => page.customAlert(message),
    warn: (...args) => console.warn(...args),
  });

  // ---- controls --------------------------------------------------------------------------

  function bindControls() {
    el.loginBtn.addEventListener("click", () => {
      el.popover.hidden = true;
      startWebLogin();
    });
    el.webLoginBtn.addEventListener("click", () => startWebLogin());
    el.manualBtn.addEventListener("click", async () => {
      el.manualBtn.disabled = true;
      try {
        await openAuthUrlFallback(currentAuthUrl || getLoginUrl());
      } finally {
        el.manualBtn.disabled = false;
      }
    });
    el.closeModal.addEventListener("click", () => {
      hideLoginModal();
      resetLoginButton();
    });
    el.avatarBtn.addEventListener("click", (event) => {
      event.stopPropagation();
      el.popover.hidden = !el.popover.hidden;
    });
    document.addEventListener("click", (event) => {
      if (el.popover.hidden) return;
      if (el.popover.contains(event.target) || el.avatarBtn.contains(event.target)) return;
      el.popover.hidden = true;
    });
    el.logoutBtn.addEventListener("click", async () => {
      page.onSignOut?.();
      let failure = null;
      try {
        await session.clearAuthSession();
      } catch (error) {
        failure = error;
      }
      showLoggedOutState();
      if (failure) page.customAlert(`${SIGN_OUT_NOT_STORED_TEXT}${errorText(failure)}`);
    });
    for (const link of document.querySelectorAll("[data-external-url]")) {
      link.addEventListener("click", (event) => {
        event.preventDefault();
        openAuthUrlFallback(link.getAttribute("data-external-url"));
      });
    }
  }

  /** Binds the controls, listens to "auth-callback" and starts the start-up check. */
  async function initSignIn() {
    bindControls();
    await listen("login-browser-failed", onBrowserFailed);
    await listen("login-flow-expired", onFlowExpired);
    await listen("auth-callback", (payload) => {
      if (!payload || typeof payload.token !== "string" || payload.token === "") return;
      return checks.verifyAndLogin(payload);
    });
    checks.checkAuthStatus();
  }

  return {
    initSignIn,
    startWebLogin,
    getValidAuthToken: () => session.getValidAuthToken(),
  };
}
