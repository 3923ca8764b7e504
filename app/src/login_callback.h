// The loopback server that waits for the browser's sign-in callback.
//
// One thread per flow serves the flow's listener one connection at a time. Each connection is
// read until its request line is complete (a line feed, the peer's end, 16 KiB or 5 s); a
// request that is empty, malformed, longer than 16 KiB or carries another state is answered with
// the failure page (or just closed) and the server goes on listening. A request with the flow's
// state ends the flow: with the three credentials it emits "auth-callback" and answers the success
// page, without them the failure page. When the flow's deadline passes first the flow ends
// with nothing emitted. Either way the listener is closed and LoginFlowState is idle again.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "unique_fd.h"
#include "velmora_shell/shell.h"

namespace velmora {

inline constexpr std::size_t kLoginRequestLimit = 16384;
inline constexpr std::chrono::milliseconds kLoginReadTimeout{5000};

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

// The result page for the browser, and the whole HTTP response that carries it.
std::string login_page_body(bool success);
std::string login_page_response(bool success);

// What one request amounts to.
enum class CallbackVerdict {
  Invalid,             // fewer than two pieces in the request line: closed without a page
  StateMismatch,       // failure page, the flow goes on
  MissingCredentials,  // right state, token/expire_at/user missing or empty: failure page, ends
  Accepted,            // right state and credentials: emit, success page, ends
};

struct CallbackCheck {
  CallbackVerdict verdict = CallbackVerdict::Invalid;
  AuthCallbackPayload payload;  // set when Accepted
};

// Judges the bytes a connection sent against the flow's state (compared after decoding).
CallbackCheck check_callback_request(std::string_view received, std::string_view expected_state);

// The error text of each verdict but Accepted ("invalid auth callback request", …).
std::string_view verdict_text(CallbackVerdict verdict);

// Reads from a connected socket until a line feed arrives, the peer shuts its side, `limit`
// bytes have come or `timeout` has passed since the call. Answers what came; the system's
// error text when reading fails, or a timeout text when the time ran out before any byte.
velmora_shell::Expected<std::string> read_request_head(int fd, std::size_t limit,
                                                       std::chrono::milliseconds timeout);

// Sends every byte, waiting at most `timeout` for the socket to take them.
velmora_shell::Status send_all(int fd, std::string_view bytes, std::chrono::milliseconds timeout);

struct LoginCallbackOptions {
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds read_timeout = kLoginReadTimeout;
  std::size_t request_limit = kLoginRequestLimit;
  // Told about every connection that was answered without ending the flow.
  std::function<void(std::string_view reason)> on_rejected;
};

// Serves the listener until a request with `expected_state` arrives or the deadline passes.
// `emit` receives the payload of "auth-callback". Success means the sign-in was handed over;
// otherwise the text says why the flow ended.
velmora_shell::Status serve_login_callback(int listener, std::string_view expected_state,
                                           const std::function<void(velmora_shell::JsonText)>& emit,
                                           const LoginCallbackOptions& options);

// The thread body: serves, writes "Login callback failed: …" to standard error when the flow
// ended without a sign-in, closes the listener and returns the flow to idle (also when
// serving throws).
void run_login_callback_thread(velmora_shell::AppHandle& app, UniqueFd listener,
                               std::string expected_state, std::chrono::milliseconds deadline);

}  // namespace velmora
