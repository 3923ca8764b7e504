// A web request's answer as the page reads it: a JSON body with its status.
export function jsonAnswer(value, status = 200, url = "https://api.test/api/refresh_token") {
  return {
    status,
    ok: status >= 200 && status < 300,
    url,
    headers: new Headers({ "content-type": "application/json" }),
    json: async () => value,
    text: async () => JSON.stringify(value),
  };
}
