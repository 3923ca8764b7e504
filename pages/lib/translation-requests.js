import { getTranslationCacheKey } from "./translation-cache.js";
import { isBlank, trimWhiteSpace } from "./whitespace.js";

export const TRANSLATE_PATH = "/api/korvani/translate";
export const DEFAULT_TARGET_LANG = "zh-CN";
// How long a translation request may go unanswered (its answer's body included).
export const TRANSLATION_TIMEOUT_MS = 30 * 1000;

function describeError(error) {
  if (error && typeof error.message === "string" && error.message !== "") return error.message;
  return String(error);
}

// A failure of the request, told in the page's own words: the web view's own texts ("Load
// failed", "The string did not match the expected pattern.") say too little alone.
class RequestFailure extends Error {}

const timedOutText = (ms) => `翻译服务 ${Math.round(ms / 1000)} 秒内没有回应，请稍后重试`;
const unreachableText = (error) => `无法连接翻译服务 (${describeError(error)})`;
const unreadableText = (status, error) =>
  `翻译服务的回答无法读取${Number.isFinite(status) ? ` (HTTP ${status})` : ""}: ${describeError(error)}`;

function serviceMessage(answer) {
  const message = answer.msg ?? answer.message;
  return message === undefined || message === null || message === "" ? "未知错误" : String(message);
}

/**
 * The client of the service's translation call, answering what it can from the cache.
 *
 *   deps.fetch(url, init)      the web request (the page's fetch)
 *   deps.getApiBaseUrl()       the service's base address
 *   deps.getValidAuthToken()   resolves to the token to send ("" when signed out)
 *   deps.getTargetLang()       the chosen target language
 *   deps.cache                 a TranslationCache
 *
 * Both request functions always resolve with texts: a translation, "" for a blank text, or
 * "[翻译错误: …]" / "[网络错误: …]", which never enter the cache.
 */
export function createTranslator(deps) {
  const { cache } = deps;
  const timeoutMs = deps.timeoutMs ?? TRANSLATION_TIMEOUT_MS;
  const setTimer = deps.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = deps.clearTimeout ?? ((timer) => clearTimeout(timer));

  // The service's answer as JSON, or a RequestFailure; the request is given up after timeoutMs.
  async function askService(body) {
    const token = await deps.getValidAuthToken();
    const abort = typeof AbortController === "function" ? new AbortController() : null;
    let timer = null;
    const timedOut = new Promise((_, reject) => {
      timer = setTimer(() => {
        abort?.abort();
        reject(new RequestFailure(timedOutText(timeoutMs)));
      }, timeoutMs);
    });
    const exchange = (async () => {
      let response;
      try {
        response = await deps.fetch(`${deps.getApiBaseUrl()}${TRANSLATE_PATH}`, {
          method: "POST",
          headers: { "Content-Type": "application/json", Authorization: token ?? "" },
          body,
          signal: abort?.signal,
        });
      } catch (error) {
        throw new RequestFailure(unreachableText(error));
      }
      try {
        return await response.json();
      } catch (error) {
        throw new RequestFailure(unreadableText(response.status, error));
      }
    })();
    try {
      return await Promise.race([exchange, timedOut]);
    } finally {
      clearTimer(timer);
      exchange.catch(() => {}); // given up after the time-out
    }
  }

  async function requestTranslations(texts, context = []) {
    const lang = deps.getTargetLang() || DEFAULT_TARGET_LANG;
    const inputs = Array.isArray(texts) ? texts : [];
    const trimmed = inputs.map((text) => trimWhiteSpace(text === undefined || text === null ? "" : String(text)));
    const results = trimmed.map(() => "");
    if (trimmed.every((text) => text === "")) return results;

    const pending = [];
    trimmed.forEach((text, position) => {
      if (text === "") return;
      const key = getTranslationCacheKey(text, lang);
      if (cache.has(key)) results[position] = cache.get(key);
      else pending.push({ text, position, key });
    });
    if (pending.length === 0) return results;

    try {
      const answer = await askService(
        JSON.stringify({
          texts: pending.map((entry) => entry.text),
          target_lang: lang,
          context: Array.isArray(context) ? context : [],
        }),
      );
      if (answer === null || typeof answer !== "object") throw new Error("翻译服务的回答不是 JSON 对象");
      if (answer.code !== 0) {
        const failure = `[翻译错误: ${serviceMessage(answer)}]`;
        for (const entry of pending) results[entry.position] = failure;
        return results;
      }
      const data = answer.data;
      if (data === undefined || data === null || typeof data !== "object") throw new Error("翻译服务的回答缺少 data");
      const translations = Array.isArray(data.translated_texts) ? data.translated_texts : [data.translated_text ?? ""];
      pending.forEach((entry, k) => {
        const value = translations[k];
        const translation = value === undefined || value === null ? "" : String(value);
        results[entry.position] = translation;
        cache.remember(entry.key, translation);
      });
    } catch (error) {
      const failure = `[网络错误: ${describeError(error)}]`;
      for (const entry of pending) results[entry.position] = failure;
    }
    return results;
  }

  async function requestTranslation(text, context = []) {
    if (isBlank(text === undefined || text === null ? "" : String(text))) return "";
    const [first] = await requestTranslations([text], context);
    return first ?? "";
  }

  return { requestTranslations, requestTranslation };
}
