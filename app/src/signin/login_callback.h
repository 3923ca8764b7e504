// The browser's sign-in callback as requests: the parsing of a request line and the judging of
// a request against the flow's state. The server that reads them is login_server.h; the page
// it answers with is login_page.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::size_t kLoginRequestLimit = 16384;
inline constexpr std::chrono::milliseconds kLoginReadTimeout{5000};
inline constexpr std::chrono::milliseconds kLoginFirstByteTimeout{2000};
inline constexpr std::size_t kLoginMaxConnections = 16;

// The payload of "auth-callback".
struct AuthCallbackPayload {
  std::string token;
  std::string expire_at;
  std::string user;
};

// {"token":…,"expire_at":…,"user":…}, all three JSON strings.
std::string to_json(const AuthCallbackPayload& payload);

// The decoded value of the first "name=value" piece of the query whose key is `name` (byte
// for byte, not decoded); nothing when none matches. "+" is a space, "%XX" a byte (also
// "%+X"), any other "%" escape a lone "%"; the bytes are then read as lossy UTF-8.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// The request line of what a connection sent: the text before the first line feed (without a
// carriage return before it), or all of it without one, as lossy UTF-8.
std::string request_line_of(std::string_view received);

// The request target: the second piece of the line split at runs of Unicode white space;
// nothing with fewer than two pieces.
std::optional<std::string> request_target(std::string_view request_line);

// The part of a target after its first "?", empty without one.
std::string_view target_query(std::string_view target);

// What one request amounts to.
enum class CallbackVerdict {
  Invalid,             // fewer than two pieces in the request line: closed without a page
  StateMismatch,       // failure page, the flow goes on
  MissingCredentials,  // right state, token/expire_at/user missing or empty: failure page, ends
  ControlCredentials,  // right state, a credential holds U+0000-U+001F or U+007F: as missing
  Accepted,            // right state and credentials: emit, success page, ends
};

struct CallbackCheck {
  CallbackVerdict verdict = CallbackVerdict::Invalid;
  AuthCallbackPayload payload;  // set when Accepted
};

// Whether two texts are equal, in a time that depends on their lengths only.
bool same_secret(std::string_view a, std::string_view b);

// Judges the bytes a connection sent against the flow's state (compared after decoding, in
// constant time).
CallbackCheck check_callback_request(std::string_view received, std::string_view expected_state);

// The error text of each verdict but Accepted ("invalid auth callback request", …).
std::string_view verdict_text(CallbackVerdict verdict);

}  // namespace velmora
