import assert from "node:assert/strict";
import test from "node:test";
import { normalizeMonitorText } from "../lib/normal-form.js";
import { TRANSLATION_CACHE_LIMIT, TranslationCache, getTranslationCacheKey } from "../lib/translation-cache.js";
import { createTranslator } from "../lib/translation-requests.js";

// A stand-in service: answers each request with reply(body) and records what was sent.
function makeService(reply = (body) => ({ code: 0, data: { translated_texts: body.texts.map((t) => `<${t}>`) } })) {
  const sent = [];
  const fetch = async (url, init) => {
    const body = JSON.parse(init.body);
    sent.push({ url, init, body });
    const answer = await reply(body);
    return { status: typeof answer === "string" ? 502 : 200, json: async () => (typeof answer === "string" ? JSON.parse(answer) : answer) };
  };
  return { sent, fetch };
}

function makeTranslator(service, { lang = "en", token = "tok-1", cache = new TranslationCache() } = {}) {
  const settings = { lang };
  const translator = createTranslator({
    fetch: service.fetch,
    getApiBaseUrl: () => "https://api.test",
    getValidAuthToken: async () => token,
    getTargetLang: () => settings.lang,
    cache,
  });
  return { ...translator, settings, cache };
}

test("normal form: NFKC, lower case, white space and listed punctuation gone", () => {
  const cases = [
    ["Hello, World!", "helloworld!"],
    ["ＨＥＬＬＯ　ｗｏｒｌｄ！", "helloworld!"],
    ["a-b_c=d+e*f#g@h$i%j^k&l", "abcdefghijkl"],
    ["《你好》【世界】“x”‘y’", "你好世界xy"],
    ["(a) [b] {c} <d> /e\\f", "abcdef"],
    ["。，、：；？", ";?"],
    [undefined, ""],
  ];
  for (const [text, normal] of cases) assert.equal(normalizeMonitorText(text), normal, JSON.stringify(text));
});

test("cache keys: language, then the normal form, else the trimmed text", () => {
  assert.equal(getTranslationCacheKey("Hello, World", "en"), "en::helloworld");
  assert.equal(getTranslationCacheKey("  hello world. ", "en"), getTranslationCacheKey("HELLO WORLD", "en"));
  assert.equal(getTranslationCacheKey("  ...  ", "ja"), "ja::...");
  assert.notEqual(getTranslationCacheKey("hello", "en"), getTranslationCacheKey("hello", "ja"));
});

test("the cache drops the entry stored longest ago; storing again makes an entry newest", () => {
  const cache = new TranslationCache();
  for (let i = 0; i < TRANSLATION_CACHE_LIMIT; i += 1) cache.remember(`k${i}`, `v${i}`);
  cache.get("k0"); // reading does not move an entry
  cache.remember("k1", "again");
  cache.remember("k300", "v300");
  assert.equal(cache.size, TRANSLATION_CACHE_LIMIT);
  assert.equal(cache.has("k0"), false);
  assert.equal(cache.get("k1"), "again");
  cache.remember("k301", "v301");
  assert.equal(cache.has("k2"), false);
  assert.equal(cache.has("k1"), true);
  cache.remember("", "x");
  cache.remember("k-empty", "");
  assert.equal(cache.has(""), false);
  assert.equal(cache.has("k-empty"), false);
});

test("the request: address, headers, and the body's keys in order", async () => {
  const service = makeService();
  const { requestTranslations } = makeTranslator(service, { lang: "ja" });
  const results = await requestTranslations(["  one ", "", "two"], ["before"]);
  assert.deepEqual(results, ["<one>", "", "<two>"]);
  assert.equal(service.sent.length, 1);
  const [{ url, init }] = service.sent;
  assert.equal(url, "https://api.test/api/korvani/translate");
  assert.equal(init.method, "POST");
  assert.deepEqual(init.headers, { "Content-Type": "application/json", Authorization: "tok-1" });
  assert.equal(init.body, '{"texts":["one","two"],"target_lang":"ja","context":["before"]}');
});

test("blank inputs give blanks without a request; a non-list counts as empty", async () => {
  const service = makeService();
  const { requestTranslations, requestTranslation } = makeTranslator(service);
  assert.deepEqual(await requestTranslations(["", " \u3000", null, undefined]), ["", "", "", ""]);
  assert.deepEqual(await requestTranslations("not a list"), []);
  assert.equal(await requestTranslation(" \n\t"), "");
  assert.equal(service.sent.length, 0);
});

test("a repeated text is sent twice and cached once; a near repeat and another context hit the cache", async () => {
  const service = makeService();
  const { requestTranslations, requestTranslation, cache } = makeTranslator(service);
  assert.deepEqual(await requestTranslations(["Hello", "Hello"]), ["<Hello>", "<Hello>"]);
  assert.deepEqual(service.sent[0].body.texts, ["Hello", "Hello"]);
  assert.equal(cache.size, 1);
  assert.equal(await requestTranslation("  HELLO!".replace("!", "."), ["other context"]), "<Hello>");
  assert.equal(service.sent.length, 1);
});

test("another target language misses the cache; the first language still finds its entries", async () => {
  const service = makeService((body) => ({
    code: 0,
    data: { translated_texts: body.texts.map((t) => `${body.target_lang}:${t}`) },
  }));
  const translator = makeTranslator(service);
  assert.equal(await translator.requestTranslation("cat"), "en:cat");
  translator.settings.lang = "ko";
  assert.equal(await translator.requestTranslation("cat"), "ko:cat");
  translator.settings.lang = "en";
  assert.equal(await translator.requestTranslation("cat"), "en:cat");
  assert.equal(service.sent.length, 2);
});

test("only translated_text for two texts: the first gets it, the second '' and stays uncached", async () => {
  const service = makeService(() => ({ code: 0, data: { translated_text: "only" } }));
  const { requestTranslations, cache } = makeTranslator(service);
  assert.deepEqual(await requestTranslations(["a", "b"]), ["only", ""]);
  assert.equal(cache.size, 1);
  await requestTranslations(["b"]);
  assert.deepEqual(service.sent[1].body.texts, ["b"]);
});

test("service and network failures: their texts at uncached positions, cached ones kept, nothing cached", async () => {
  const cases = [
    ["code with msg", () => ({ code: 1001, msg: "no credit", message: "ignored" }), "[翻译错误: no credit]"],
    ["code with message", () => ({ code: 7, message: "bad token" }), "[翻译错误: bad token]"],
    ["code alone", () => ({ code: 7 }), "[翻译错误: 未知错误]"],
    ["not JSON", () => "<html>gateway</html>", /^\[网络错误: 翻译服务的回答无法读取 \(HTTP 502\): .+\]$/],
    ["no data", () => ({ code: 0 }), "[网络错误: 翻译服务的回答缺少 data]"],
    ["unreachable", () => Promise.reject(new TypeError("Load failed")), "[网络错误: 无法连接翻译服务 (Load failed)]"],
  ];
  for (const [name, reply, expected] of cases) {
    const cache = new TranslationCache();
    cache.remember("en::known", "已知");
    const service = makeService(reply);
    const { requestTranslations } = makeTranslator(service, { cache });
    const [known, fresh] = await requestTranslations(["Known", "fresh"]);
    assert.equal(known, "已知", name);
    if (expected instanceof RegExp) assert.match(fresh, expected, name);
    else assert.equal(fresh, expected, name);
    assert.equal(cache.size, 1, name);
  }
});

test("an empty translation is answered as '' and asked for again next time", async () => {
  const service = makeService((body) => ({ code: 0, data: { translated_texts: body.texts.map(() => "") } }));
  const { requestTranslation } = makeTranslator(service);
  assert.equal(await requestTranslation("x"), "");
  assert.equal(await requestTranslation("x"), "");
  assert.equal(service.sent.length, 2);
});

test("signed out, the request goes out with an empty Authorization header", async () => {
  const service = makeService(() => ({ code: 401, msg: "invalid token" }));
  const { requestTranslation } = makeTranslator(service, { token: "" });
  assert.equal(await requestTranslation("x"), "[翻译错误: invalid token]");
  assert.equal(service.sent[0].init.headers.Authorization, "");
});

test("a request that gets no answer ends after the time-out with the page's text; the request is aborted", async () => {
  const timers = [];
  let signal = null;
  const stalls = {
    "no answer at all": () => new Promise(() => {}),
    "headers but a body that never ends": () => ({ status: 200, json: () => new Promise(() => {}) }),
  };
  for (const [name, stall] of Object.entries(stalls)) {
    const translator = createTranslator({
      fetch: async (url, init) => {
        signal = init.signal;
        return stall();
      },
      getApiBaseUrl: () => "https://api.test",
      getValidAuthToken: async () => "tok",
      getTargetLang: () => "en",
      cache: new TranslationCache(),
      timeoutMs: 30000,
      setTimeout: (fn, ms) => timers.push({ fn, ms }),
      clearTimeout: () => {},
    });
    const answer = translator.requestTranslation("stalled");
    while (timers.length === 0) await new Promise((resolve) => setImmediate(resolve));
    const timer = timers.pop();
    assert.equal(timer.ms, 30000, name);
    timer.fn();
    assert.equal(await answer, "[网络错误: 翻译服务 30 秒内没有回应，请稍后重试]", name);
    assert.equal(signal.aborted, true, name);
  }
});
