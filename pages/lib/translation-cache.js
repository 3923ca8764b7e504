import { normalizeMonitorText } from "./normal-form.js";
import { trimWhiteSpace } from "./whitespace.js";

export const TRANSLATION_CACHE_LIMIT = 300;

/**
 * The cache key of a text in a target language: "lang::" and the text's normal form, or its
 * trimmed form when the normal form is empty (a text of punctuation only).
 */
export function getTranslationCacheKey(text, lang) {
  const normalized = normalizeMonitorText(text);
  return `${lang}::${normalized !== "" ? normalized : trimWhiteSpace(text)}`;
}

/**
 * Translations by cache key, held in memory only. Entries leave in the order they were last
 * stored; reading one does not move it.
 */
export class TranslationCache {
  constructor(limit = TRANSLATION_CACHE_LIMIT) {
    this.limit = limit;
    this.entries = new Map();
  }

  has(key) {
    return this.entries.has(key);
  }

  get(key) {
    return this.entries.get(key);
  }

  get size() {
    return this.entries.size;
  }

  /** Stores a translation as the newest entry; an empty key or translation stores nothing. */
  remember(key, translation) {
    if (!key || !translation) return;
    this.entries.delete(key);
    this.entries.set(key, translation);
    while (this.entries.size > this.limit) {
      this.entries.delete(this.entries.keys().next().value);
    }
  }
}
