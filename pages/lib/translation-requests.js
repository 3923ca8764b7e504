import { getTranslationCacheKey } from "./translation-cache.js";
import { isBlank, trimWhiteSpace } from "./whitespace.js";

export const TRANSLATE_PATH = "/api/korvani/translate";
export const DEFAULT_TARGET_LANG = "zh-CN";

function describeError(error) {
  if (error && typeof error.message === "string" && error.message !== "") return error.message;
  return String(error);
}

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
      const token = await deps.getValidAuthToken();
      const response = await deps.fetch(`${deps.getApiBaseUrl()}${TRANSLATE_PATH}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: token ?? "" },
        body: JSON.stringify({
          texts: pending.map((entry) => entry.text),
          target_lang: lang,
          context: Array.isArray(context) ? context : [],
        }),
      });
      const answer = await response.json();
      if (answer === null || typeof answer !== "object") throw new Error("the answer is not a JSON object");
      if (answer.code !== 0) {
        const failure = `[翻译错误: ${serviceMessage(answer)}]`;
        for (const entry of pending) results[entry.position] = failure;
        return results;
      }
      const data = answer.data;
      if (data === undefined || data === null || typeof data !== "object") throw new Error("the answer has no data");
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
