/*
 * Makes the page the browser shows when a sign-in ends, as a complete HTTP response.
 * login_page_response wraps the body that login_page_body fills from a constant template, with one
 * set of fixed texts for success and one for failure. The values go in without HTML escaping,
 * which suits these texts but not text from a request.
 */
#include "signin/login_page.h"

#include <string>

namespace velmora {

namespace {

// Fields are matched with their braces and name, so the style rules' own braces are left alone.
// "{title}" stands in two places, the title and the heading.
constexpr std::string_view kTemplate = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<style>
:root { color-scheme: light; font-family: Inter, -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif; background: #f8fafc; color: #0f172a; }
body { margin: 0; min-height: 100vh; display: grid; place-items: center; padding: 24px; }
main { width: min(420px, 100%); background: #ffffff; border: 1px solid #e2e8f0; border-radius: 14px; box-shadow: 0 20px 48px rgba(15, 23, 42, 0.12); padding: 34px 30px; text-align: center; }
.mark { width: 56px; height: 56px; border-radius: 50%; margin: 0 auto 18px; display: grid; place-items: center; background: {colour}; color: #ffffff; font-size: 30px; font-weight: 800; }
h1 { margin: 0 0 10px; font-size: 24px; line-height: 1.2; }
p { margin: 0; color: #475569; font-size: 15px; line-height: 1.6; }
</style>
</head>
<body>
<main>
<div class="mark">{mark}</div>
<h1>{title}</h1>
<p>{message}</p>
</main>
</body>
</html>
)";

void replace_all(std::string& text, std::string_view field, std::string_view value) {
  // The search resumes behind the inserted value, so a value that contains the field is not
  // expanded again. The field must not be empty: it would match at every position and the loop
  // would not end.
  for (size_t at = text.find(field); at != std::string::npos;
       at = text.find(field, at + value.size())) {
    text.replace(at, field.size(), value);
  }
}

}  // namespace

std::string_view login_page_template() {
  return kTemplate;
}

std::string login_page_body(bool success) {
  std::string page(kTemplate);
  replace_all(page, "{title}", success ? "Login complete" : "Login could not be completed");
  replace_all(page, "{mark}", success ? "\xE2\x9C\x93" : "!");  // U+2713 CHECK MARK
  replace_all(page, "{colour}", success ? "#16a34a" : "#dc2626");
  replace_all(page, "{message}",
              success ? "You can close this page and return to Velmora OCR."
                      : "Please return to Velmora OCR and try again.");
  return page;
}

std::string login_page_response(bool success) {
  // Built first because Content-Length precedes it and counts bytes, not characters: the check
  // mark counts as three. Both outcomes answer 200; only the page tells them apart.
  const std::string body = login_page_body(success);
  return "HTTP/1.1 200 OK\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(body.size()) +
         "\r\n"
         "Cache-Control: no-store\r\n"
         "Connection: close\r\n"
         "\r\n" +
         body;
}

}  // namespace velmora
