import { answerMessage, parseDesktopUser, readJsonResponse } from "./auth-logic.js";

/**
 * The two checks of a sign-in with the service: the one at page start and the one of a
 * sign-in taken from "auth-callback". Both belong to the session generation they began in:
 * once the user signs out or in again, their late answers show, store and alert nothing.
 *
 *   deps.session                 createAuthSession(...)
 *   deps.requestUserCredit(token)    the service's credit request (a fetch answer)
 *   deps.getCachedUserProfile()  the profile kept from the last run, or null
 *   deps.showLoggedInState(profile) / deps.showLoggedOutState()
 *   deps.signInDone()            hides the login dialog and resets its button
 *   deps.resetLoginButton()
 *   deps.alert(message)
 *   deps.warn(...)               console warnings (texts without any token)
 */
export function createSignInChecks(deps) {
  const { session } = deps;
  // The session generation of the newest sign-in taken from "auth-callback".
  let signInGeneration = -1;

  // What the checks print or show holds no token, whatever an error's text says.
  const warn = (...values) => deps.warn(...session.withoutSecrets(values));
  const alert = (message) => deps.alert(session.withoutSecrets([message])[0]);

  async function verifyAndLogin(payload) {
    const token = payload.token;
    session.keepSecret(typeof token === "string" ? token : String(token));
    const callbackProfile = parseDesktopUser(payload.user, warn);
    const generation = session.beginSession();
    signInGeneration = generation;
    const current = () => generation === session.generation();
    try {
      await session.saveAuthSession(token, payload.expire_at);
    } catch (error) {
      if (!current()) return;
      deps.resetLoginButton();
      deps.showLoggedOutState();
      alert(`Login failed: the sign-in could not be stored: ${String(error?.message ?? error)}`);
      return;
    }
    if (!current()) return;
    if (callbackProfile) {
      deps.showLoggedInState(callbackProfile);
      deps.signInDone();
    }
    const refuse = (message) => {
      if (!current()) return;
      if (callbackProfile) {
        warn("Login verification did not confirm the sign-in:", message);
        return;
      }
      deps.resetLoginButton();
      alert(message);
    };
    let response;
    let answer;
    try {
      response = await deps.requestUserCredit(token);
    } catch (error) {
      // The web view's own text ("Load failed") alone does not say what failed.
      return refuse(`Login failed: the service could not be reached (${error?.message ?? error})`);
    }
    if (!response.ok) return refuse(`Login verification failed. HTTP status: ${response.status}`);
    try {
      answer = await readJsonResponse(response);
    } catch (error) {
      return refuse(`Login failed: ${error?.message ?? error}`);
    }
    if (answer?.code !== 0) return refuse(`Login verification failed: ${answerMessage(answer)}`);
    if (!current()) return;
    deps.showLoggedInState(answer.data);
    deps.signInDone();
  }

  async function checkAuthStatus() {
    const generation = session.generation();
    const token = await session.getValidAuthToken();
    if (generation !== session.generation()) {
      // The session this check began with is over: a sign-out and a refused refresh have
      // shown the user signed out themselves, a new sign-in decides for itself; only a
      // session removed for its passed expiry is left to show.
      if (!token && signInGeneration <= generation) deps.showLoggedOutState();
      return;
    }
    if (!token) {
      deps.showLoggedOutState();
      return;
    }
    const cached = deps.getCachedUserProfile();
    if (cached) deps.showLoggedInState(cached);
    try {
      const response = await deps.requestUserCredit(token);
      if (generation !== session.generation()) return;
      if (!response.ok) {
        deps.showLoggedOutState();
        return;
      }
      const answer = await readJsonResponse(response);
      if (generation !== session.generation()) return;
      if (answer?.code === 0) deps.showLoggedInState(answer.data);
      else deps.showLoggedOutState();
    } catch (error) {
      if (generation === session.generation()) warn("Auth check failed:", error);
    }
  }

  return { verifyAndLogin, checkAuthStatus };
}
