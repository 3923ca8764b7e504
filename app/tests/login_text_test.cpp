// The sign-in's texts: the authorisation address, the callback's query decoding, the request
// line, the verdict on a request, the result pages, and which addresses may be opened.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "signin/login_address.h"
#include "signin/login_callback.h"
#include "signin/login_flow.h"
#include "signin/login_page.h"

namespace velmora {
namespace {

// Both fields are std::string rather than char pointers so that a case can hold a NUL byte: built
// with an explicit length, "\x00\x7F\xFF" keeps all three bytes, where a plain literal would end
// at the first.
struct TextCase {
  std::string input;
  std::string expected;
};

// Encoding works byte by byte with upper-case hex digits. A space becomes "%20" and a literal plus
// "%2B", because the decoder on the callback side turns a bare "+" into a space.
TEST(LoginTextTest, PercentEncodeKeepsOnlyUnreservedBytes) {
  const TextCase cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {" ", "%20"},
      {"%", "%25"},
      {"a+b&c=d?#/", "a%2Bb%26c%3Dd%3F%23%2F"},
      {"http://127.0.0.1:8080/auth/callback", "http%3A%2F%2F127.0.0.1%3A8080%2Fauth%2Fcallback"},
      {"\xE4\xBD\xA0", "%E4%BD%A0"},  // one character, three escapes
      {std::string("\x00\x7F\xFF", 3), "%00%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.input), c.expected) << c.input;
}

TEST(LoginTextTest, SeparatorIsAmpersandWhenTheLoginAddressHoldsAQuestionMark) {
  // A plain search for "?" decides, with no parsing of the address, so a trailing "?" with nothing
  // after it already gives "&".
  const TextCase cases[] = {
      {"https://site.example/desktop-login", "?"},
      {"https://site.example/desktop-login?lang=en", "&"},
      {"https://site.example/desktop-login#step?2", "&"},  // "?" anywhere, even after "#"
      {"https://site.example/?", "&"},
      {"", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(login_url_separator(c.input), c.expected) << c.input;
}

TEST(LoginTextTest, AuthorisationAddressAppendsCallbackAndState) {
  EXPECT_EQ(build_auth_url("https://site.example/desktop-login", 54321, "0a1b"),
            "https://site.example/desktop-login?callback=http%3A%2F%2F127.0.0.1%3A54321%2Fauth%2F"
            "callback&state=0a1b");
  EXPECT_EQ(build_auth_url("https://site.example/desktop-login?x=1", 80, "s"),
            "https://site.example/desktop-login?x=1&callback=http%3A%2F%2F127.0.0.1%3A80%2Fauth%2F"
            "callback&state=s");
  // An empty login address is not refused at this stage; the result is just the query part.
  EXPECT_EQ(build_auth_url("", 1, "s"),
            "?callback=http%3A%2F%2F127.0.0.1%3A1%2Fauth%2Fcallback&state=s");
}

// The state used to be pid-time-port, which anyone could guess.
TEST(LoginTextTest, StateIs128RandomBitsInHex) {
  // Making a state can fail, so both results are asserted before value() is read.
  auto a = make_login_state();
  auto b = make_login_state();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  // 32 hex digits of 4 bits each make the 128 bits. The letters must be lower case, since the
  // callback's state is compared case-sensitively.
  EXPECT_TRUE(std::regex_match(a.value(), std::regex("[0-9a-f]{32}"))) << a.value();
  EXPECT_NE(a.value(), b.value());
  // Hex digits are all unreserved, so the state travels through the address unchanged.
  EXPECT_EQ(percent_encode(a.value()), a.value());
}

TEST(LoginTextTest, QueryValueDecoding) {
  // U+FFFD in UTF-8, the replacement for bytes that form no valid character.
  const std::string fffd = "\xEF\xBF\xBD";
  // A "%" takes the next two bytes with it. If they are not a hex byte, the "%" stays and they are
  // dropped: "%zz1" gives "%1". Plus signs are handled in the same pass as the escapes: turned
  // into spaces beforehand, "%+5" would not reach the number reading, and turned afterwards, "%2B"
  // would end up as a space. UTF-8 repair comes last, on the decoded bytes, which is why
  // "%e4%bd%a0" becomes one whole character.
  const TextCase cases[] = {
      {"a+b", "a b"},
      {"%41", "A"},
      {"%e4%bd%a0", "\xE4\xBD\xA0"},
      {"%zz1", "%1"},
      {"%%41", "%1"},  // the second "%" is one of the two bytes dropped
      {"%4", "%"},     // one byte left: dropped
      {"ab%", "ab%"},
      {"%+5", "\x05"},  // "+" then a hex digit reads as a signed number
      {"%+a", "\n"},
      {"%-5", "%"},  // no minus sign for a byte
      {"%++", "%"},
      {"%2B%20", "+ "},
      {"%FF", fffd},
      {"%e4%bd", fffd},                   // a cut-off character is one replacement
      {"%ED%A0%80", fffd + fffd + fffd},  // no surrogates
      {"\xC3\xA9", "\xC3\xA9"},
      {"%\xC3\xA9z", "%z"},  // the two bytes after "%" are not hex
  };
  for (const auto& c : cases) {
    // Decoding is reached through query_param, so an input here must not contain "&", which would
    // end the value early.
    auto decoded = query_param("v=" + c.input, "v");
    // A fatal check, because the next line dereferences the optional.
    ASSERT_TRUE(decoded.has_value()) << c.input;
    EXPECT_EQ(*decoded, c.expected) << c.input;
  }
}

TEST(LoginTextTest, QueryParamPicksTheFirstMatchingKey) {
  struct Case {
    std::string query, name;
    std::optional<std::string> expected;
  };
  // Pieces are split at "&", then at their first "=", so "a=b=c" has the value "b=c". An absent
  // key gives nullopt and an empty value gives "", and callers can tell them apart. The empty name
  // matches "=x", but not the empty piece after "a=1&", which has no "=".
  const Case cases[] = {
      {"a=1&b=2", "b", "2"},
      {"a=1&a=2", "a", "1"},
      {"a&a=2", "a", "2"},  // a piece without "=" is skipped
      {"a=&a=2", "a", ""},  // present and empty still wins
      {"a=b=c", "a", "b=c"},
      {"x=1&&a=2&", "a", "2"},
      {"=x", "", "x"},
      {"a=1&", "", std::nullopt},
      {"", "a", std::nullopt},
      {"A=1", "a", std::nullopt},      // case-sensitive
      {"a%3D=1", "a=", std::nullopt},  // keys are not decoded
      {"a%3D=1", "a%3D", "1"},
      {"a+b=1", "a b", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(query_param(c.query, c.name), c.expected) << c.query << " / " << c.name;
  }
}

TEST(LoginTextTest, RequestLineAndTarget) {
  // The cut is at the first line feed, so a request that starts with a blank line has an empty
  // request line. Invalid UTF-8 is replaced here too.
  const TextCase lines[] = {
      {"GET /a HTTP/1.1\r\nHost: x\r\n\r\n", "GET /a HTTP/1.1"},
      {"GET /a\n", "GET /a"},
      {"GET /a", "GET /a"},
      {"GET /a\r", "GET /a\r"},  // a carriage return is dropped only before a line feed
      {"\r\nGET /a", ""},
      {"", ""},
      {"GET /\xFF", "GET /\xEF\xBF\xBD"},
  };
  for (const auto& c : lines) EXPECT_EQ(request_line_of(c.input), c.expected) << c.input;

  struct TargetCase {
    std::string line;
    std::optional<std::string> target;
  };
  // The target is the second word of the line, whatever the method and whatever follows it.
  // Leading white space does not count as a word, and a single word leaves no target.
  const TargetCase targets[] = {
      {"GET /x HTTP/1.1", "/x"},   {"  GET \t /x  ", "/x"}, {"POST /y and more", "/y"},
      {"GET\xE3\x80\x80/x", "/x"},  // U+3000 is white space
      {"GET\xC2\xA0/x", "/x"},      // so is U+00A0
      {"GET", std::nullopt},       {"   ", std::nullopt},   {"", std::nullopt},
  };
  for (const auto& c : targets) EXPECT_EQ(request_target(c.line), c.target) << c.line;
  // Only the first "?" separates path from query; later ones belong to the query.
  EXPECT_EQ(target_query("/auth/callback?a=1?b"), "a=1?b");
  EXPECT_EQ(target_query("/auth/callback"), "");
}

TEST(LoginTextTest, SameSecretComparesEveryByteAndTheLength) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  using namespace std::string_view_literals;
  // The differing byte sits last in one case and first in another, and the shorter text is tried
  // on both sides. The sv suffix keeps the NUL in the length: "a\0"sv is two bytes, so it must
  // differ from "a"sv.
  const Case cases[] = {
      {"", "", true},        {"abc", "abc", true},    {"abc", "abd", false},
      {"abc", "xbc", false}, {"abc", "ab", false},    {"ab", "abc", false},
      {"", "a", false},      {"a\0"sv, "a"sv, false}, {"a\0"sv, "a\0"sv, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_secret(c.a, c.b), c.same) << c.a << " / " << c.b;
  }
}

TEST(LoginTextTest, VerdictOnARequest) {
  // The "-" allows the state to be sent escaped as "%2D", and the letters allow a wrong-case
  // variant.
  const std::string state = "5f-a";
  struct Case {
    std::string request;
    CallbackVerdict verdict;
  };
  // The checks run in a fixed order: a request without a target is Invalid, then the state is
  // compared, then the credentials are looked at. So "GET /auth/callback", which lacks everything,
  // is a StateMismatch rather than MissingCredentials. Method, path and parameter order have no
  // influence. With a repeated state the first one counts, as in query_param.
  const Case cases[] = {
      {"GET /auth/callback?state=5f-a&token=T&expire_at=E&user=U HTTP/1.1\r\nHost: h\r\n\r\n",
       CallbackVerdict::Accepted},
      {"POST /other?user=U&expire_at=E&token=T&state=5f-a", CallbackVerdict::Accepted},
      {"GET /?state=5f%2Da&token=T&expire_at=E&user=U", CallbackVerdict::Accepted},
      {"GET /?state=5f-a&state=x&token=T&expire_at=E&user=U", CallbackVerdict::Accepted},
      {"GET /?state=x&state=5f-a&token=T&expire_at=E&user=U", CallbackVerdict::StateMismatch},
      {"GET /?state=5F-A&token=T&expire_at=E&user=U", CallbackVerdict::StateMismatch},
      {"GET /?state=5f-&token=T&expire_at=E&user=U", CallbackVerdict::StateMismatch},
      {"GET /?state=5f-ab&token=T&expire_at=E&user=U", CallbackVerdict::StateMismatch},
      {"GET /?state=&token=T&expire_at=E&user=U", CallbackVerdict::StateMismatch},
      {"GET /?token=T&expire_at=E&user=U", CallbackVerdict::StateMismatch},
      {"GET /auth/callback HTTP/1.1", CallbackVerdict::StateMismatch},
      {"GET /?state=5f-a&token=&expire_at=E&user=U", CallbackVerdict::MissingCredentials},
      {"GET /?state=5f-a&token=T&user=U", CallbackVerdict::MissingCredentials},
      {"GET /?state=5f-a&token=T&expire_at=E&user=", CallbackVerdict::MissingCredentials},
      {"GET", CallbackVerdict::Invalid},
      {"", CallbackVerdict::Invalid},
      {"\r\nGET /?state=5f-a&token=T&expire_at=E&user=U", CallbackVerdict::Invalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_callback_request(c.request, state).verdict, c.verdict) << c.request;
  }

  // A NUL in the token was accepted: the keyring stored it cut at the NUL, and the header that
  // carried it failed with an error text holding the token. No credential holds a control
  // character once decoded.
  for (const char* key : {"token", "expire_at", "user"}) {
    // The values cover both ends of the control range, 0x00 and 0x1F, plus 0x7F. "%+0" decodes to
    // NUL through the signed-number reading, so the check has to look at decoded bytes, not at the
    // escapes.
    for (const char* escape : {"%00", "%0A", "%1B", "%0D", "%1F", "%7F", "%+0"}) {
      std::string request = "GET /?state=5f-a";
      for (const char* other : {"token", "expire_at", "user"}) {
        // V and W keep the values non-empty, so MissingCredentials cannot be the answer.
        request += std::string("&") + other + "=V" + (other == key ? escape : "") + "W";
      }
      EXPECT_EQ(check_callback_request(request, state).verdict, CallbackVerdict::ControlCredentials)
          << request;
    }
  }
  // The neighbours of the refused range pass: 0x20 just above 0x1F and 0x7E just below 0x7F. So
  // does U+0085, whose UTF-8 bytes C2 85 lie outside it.
  EXPECT_EQ(check_callback_request("GET /?state=5f-a&token=T%20%7E%C2%85&expire_at=E&user=U", state)
                .verdict,
            CallbackVerdict::Accepted);

  // The payload holds decoded values: "t%2Bk" becomes "t+k" and "A+B" becomes "A B".
  const CallbackCheck check = check_callback_request(
      "GET /?state=5f-a&token=t%2Bk&expire_at=1700000000&user=%7B%22name%22%3A%22A+B%22%7D", state);
  ASSERT_EQ(check.verdict, CallbackVerdict::Accepted);
  EXPECT_EQ(check.payload.token, "t+k");
  EXPECT_EQ(check.payload.expire_at, "1700000000");
  EXPECT_EQ(check.payload.user, "{\"name\":\"A B\"}");
  // The user stays a JSON text inside a JSON string, so its quotes are escaped and a reader has to
  // parse twice. The expiry stays a string as well.
  EXPECT_EQ(to_json(check.payload),
            R"({"token":"t+k","expire_at":"1700000000","user":"{\"name\":\"A B\"}"})");
}

TEST(LoginTextTest, AnswerOfStartIsAuthUrlThenOpened) {
  // Comparing the exact text fixes the field order and the escaping, which a comparison of parsed
  // JSON would not notice.
  EXPECT_EQ(to_json(LoginFlowStart{"https://s/x?a=\"b\"", true}),
            R"({"auth_url":"https://s/x?a=\"b\"","opened":true})");
  EXPECT_EQ(to_json(LoginFlowStart{"", false}), R"({"auth_url":"","opened":false})");
}

// The page's template with its fields filled in.
std::string filled_page(const std::string& title, const std::string& mark,
                        const std::string& colour, const std::string& message) {
  // A copy of the template, since the replacements below change it in place.
  std::string page(login_page_template());
  for (const auto& [field, value] : {std::pair<std::string, std::string>{"{title}", title},
                                     {"{mark}", mark},
                                     {"{colour}", colour},
                                     {"{message}", message}}) {
    // Each search starts again from the beginning until the field is gone, which covers a field
    // used more than once. A value must not contain its own field, or the loop would never end.
    for (size_t at; (at = page.find(field)) != std::string::npos;)
      page.replace(at, field.size(), value);
  }
  return page;
}

TEST(LoginTextTest, ResultPagesByteForByte) {
  // Every field of the template is filled, the title twice.
  for (const char* field : {"{title}", "{mark}", "{colour}", "{message}"}) {
    // filled_page leaves the text alone when a field is missing, so the presence of each field is
    // checked separately.
    EXPECT_NE(login_page_template().find(field), std::string_view::npos) << field;
  }
  const std::string success = filled_page("Login complete", "\xE2\x9C\x93", "#16a34a",
                                          "You can close this page and return to Velmora OCR.");
  const std::string failure = filled_page("Login could not be completed", "!", "#dc2626",
                                          "Please return to Velmora OCR and try again.");
  EXPECT_EQ(login_page_body(true), success);
  EXPECT_EQ(login_page_body(false), failure);
  // Both outcomes are sent with status 200; only the body and its length differ.
  for (const auto& [ok, body] : {std::pair{true, success}, std::pair{false, failure}}) {
    // Content-Length counts bytes: the check mark is three of them. Neither page may be kept
    // by the browser and shown again later.
    EXPECT_EQ(login_page_response(ok),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  std::to_string(body.size()) +
                  "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
  }
}

// open_login_url used to hand any text to the system's handler.
TEST(LoginTextTest, OnlyHttpAndHttpsAddressesMayBeOpened) {
  // The scheme may be in any case, and user information, a bracketed IPv6 host, an empty port and
  // raw non-ASCII host bytes are all allowed.
  const std::string accepted[] = {
      "https://site.example/desktop-login?callback=x&state=y",
      "http://127.0.0.1:5000/auth",
      "HTTPS://SITE.EXAMPLE",
      "https://user@site.example/",
      "http://[::1]:8080/",
      "https://site.example:/",
      "https://\xE4\xBE\x8B.cn/a",
  };
  for (const auto& url : accepted) EXPECT_TRUE(check_openable_url(url).ok()) << url;

  const std::string refused[] = {
      "",
      "-https://site.example",
      "--help",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "mailto:someone@site.example",
      "ftp://site.example",
      "httpx://site.example",
      "1http://site.example",
      "/usr/bin/xterm",
      "http//site.example",
      "https:",
      "http:/site.example",
      "http://",
      "http:///path",
      "http://@/path",
      "http://[::1/",
      "https://site.example:8o/",
      " https://site.example",
      "https://site.example/a b",
      "https://site.example/\n",
      std::string("https://site.example/\0x", 22),
  };
  for (const auto& url : refused) EXPECT_FALSE(check_openable_url(url).ok()) << url;
  // "-x" has no scheme either, so this message shows that the leading dash is tested before the
  // scheme.
  EXPECT_EQ(check_openable_url("-x").error(), "Refusing to open an address that begins with \"-\"");
  EXPECT_EQ(check_openable_url("file:///x").error(), "Only http and https addresses can be opened");
}

}  // namespace
}  // namespace velmora
