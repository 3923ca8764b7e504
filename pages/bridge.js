// The pages' one road to the program: window.__VELMORA__, defined by the shell before the
// pages' scripts run and absent when a page is opened outside the program. Every step that
// needs it goes through withBridge, which skips the step without the bridge and writes a
// failed step to the console, so that a failure changes nothing else.

export function getBridge() {
  return globalThis.__VELMORA__ ?? null;
}

export function hasBridge() {
  return getBridge() !== null;
}

function logFailure(failureText, error, level) {
  const log = level === "warn" ? console.warn : console.error;
  if (failureText) log(failureText, error);
  else log(error);
}

/**
 * Runs step(bridge) and resolves to its result; resolves to undefined without the bridge or
 * when the step fails, after writing failureText and the error to the console (the error
 * alone when there is no text). Never rejects.
 */
export async function withBridge(failureText, step, { level = "error" } = {}) {
  const bridge = getBridge();
  if (!bridge) return undefined;
  try {
    return await step(bridge);
  } catch (error) {
    logFailure(failureText, error, level);
    return undefined;
  }
}

/** A command call through the bridge; see withBridge. */
export function invoke(command, args, failureText) {
  return withBridge(failureText, (bridge) => bridge.invoke(command, args));
}

/** An event to every listener of every page; see withBridge. */
export function emit(name, payload, failureText) {
  return withBridge(failureText, (bridge) => bridge.event.emit(name, payload));
}

/** Subscribes handler(payload) to an event; resolves to the unlisten function or undefined. */
export function listen(name, handler, failureText = `Failed to listen to ${name}:`) {
  return withBridge(failureText, (bridge) => bridge.event.listen(name, handler));
}
