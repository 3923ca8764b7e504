/*
 * Serves the sign-in callback on a listening socket: takes one connection at a time, reads the
 * request up to its first line, judges the query and answers with a small HTML page. Control runs
 * from run_login_callback_thread through serve_login_callback and read_request_head to
 * check_callback_request, and accepted credentials leave through emit as JSON. A request without a
 * target or with another state value is turned away and the wait goes on; a matching state ends
 * the flow, with or without credentials. Reads and sends do not block; poll does the waiting, up
 * to a deadline.
 */
#include "login_callback.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "log.h"
#include "os_error.h"
#include "payloads.h"
#include "states.h"
#include "unicode_text.h"
#include "vornocr/vornocr.h"

namespace velmora {

using velmora_shell::Expected;
using velmora_shell::JsonText;
using velmora_shell::Status;

// The user value is written as a JSON string like the other two, so a page that expects an object
// in it has to parse it a second time.
std::string to_json(const AuthCallbackPayload& payload) {
  return "{\"token\":" + json_string(payload.token) +
         ",\"expire_at\":" + json_string(payload.expire_at) +
         ",\"user\":" + json_string(payload.user) + "}";
}

// ---- text ----------------------------------------------------------------------------------

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one query value in a single pass, so decoded bytes are not decoded again: "a%2Bb+c"
// gives "a+b c". Malformed escapes do not fail the value: "%zz" becomes "%", and "x%4" becomes
// "x%".
std::string decode_query_value(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c != '%') {
      bytes += c;
    } else if (i + 2 < value.size()) {
      // Two bytes follow: two hex digits, or "+" and one hex digit (an explicit sign), give
      // a byte; anything else a lone "%". The two bytes are used up either way.
      const char a = value[i + 1], b = value[i + 2];
      const int hb = hex_value(b);
      if (hex_value(a) >= 0 && hb >= 0) {
        bytes += static_cast<char>(hex_value(a) * 16 + hb);
      } else if (a == '+' && hb >= 0) {
        bytes += static_cast<char>(hb);
      } else {
        bytes += '%';
      }
      i += 2;
    } else {
      bytes += '%';  // fewer than two bytes left: they are dropped
      break;
    }
  }
  // Checked after all escapes are decoded, because one character may be spread over several of
  // them, as in "%E2%9C%93".
  return vorn_ocr_core::to_valid_utf8(bytes);
}

}  // namespace

// The first piece with this name wins, and the name is compared as received, without decoding. A
// piece without "=" is passed over, while "token=" gives an empty text, not nothing. The value
// starts after the first "=", so "state=x=y" gives "x=y".
std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  size_t start = 0;
  // With start equal to the size, as for an empty query or after a final "&", the loop looks at
  // one empty piece; start then moves past the size and the loop ends.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    const size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == name) {
      return decode_query_value(piece.substr(eq + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string request_line_of(std::string_view received) {
  std::string_view line = received.substr(0, received.find('\n'));
  // A "\r" is removed only as part of a line end: when no "\n" was received, the line is kept as
  // it came.
  if (line.size() < received.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return vorn_ocr_core::to_valid_utf8(line);
}

// Gives the second piece between white space: "GET /cb?state=1 HTTP/1.1" gives "/cb?state=1". The
// method and the version are not checked.
std::optional<std::string> request_target(std::string_view request_line) {
  // The line is valid UTF-8 here (it came through the lossy decoder).
  std::vector<std::string_view> pieces;
  size_t i = 0, piece_start = 0;
  bool in_piece = false;
  while (i < request_line.size() && pieces.size() < 2) {
    const vorn_ocr_core::Utf8Step step = vorn_ocr_core::decode_utf8_at(request_line, i);
    const bool space = step.valid && is_white_space(step.value);
    const size_t n = step.valid ? step.length : 1;  // not valid text: never white space
    if (space && in_piece) {
      pieces.push_back(request_line.substr(piece_start, i - piece_start));
      in_piece = false;
    } else if (!space && !in_piece) {
      piece_start = i;
      in_piece = true;
    }
    i += n;
  }
  // A piece that runs to the end of the line has no white space to close it, so "GET /cb" still
  // yields its target.
  if (in_piece && pieces.size() < 2) pieces.push_back(request_line.substr(piece_start));
  if (pieces.size() < 2) return std::nullopt;
  return std::string(pieces[1]);
}

std::string_view target_query(std::string_view target) {
  const size_t q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

// ---- the result page -----------------------------------------------------------------------

namespace {

constexpr std::string_view kLoginPageTemplate = R"(<!doctype html>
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

// The search goes on behind the inserted value, so a value that contains the field is not expanded
// again. The field must not be empty.
void replace_all(std::string& text, std::string_view field, std::string_view value) {
  for (size_t at = text.find(field); at != std::string::npos;
       at = text.find(field, at + value.size())) {
    text.replace(at, field.size(), value);
  }
}

}  // namespace

std::string login_page_body(bool success) {
  std::string page(kLoginPageTemplate);
  replace_all(page, "{title}", success ? "Login complete" : "Login could not be completed");
  replace_all(page, "{mark}", success ? "\xE2\x9C\x93" : "!");  // U+2713 CHECK MARK
  replace_all(page, "{colour}", success ? "#16a34a" : "#dc2626");
  replace_all(page, "{message}",
              success ? "You can close this page and return to Velmora OCR."
                      : "Please return to Velmora OCR and try again.");
  return page;
}

// The status is 200 for a failed login too; only the page tells the two apart. Content-Length
// counts bytes, so the check mark adds three.
std::string login_page_response(bool success) {
  const std::string body = login_page_body(success);
  return "HTTP/1.1 200 OK\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(body.size()) +
         "\r\n"
         "Connection: close\r\n"
         "\r\n" +
         body;
}

// ---- judging a request ---------------------------------------------------------------------

CallbackCheck check_callback_request(std::string_view received, std::string_view expected_state) {
  CallbackCheck check;
  const std::optional<std::string> target = request_target(request_line_of(received));
  if (!target) return check;  // Invalid
  const std::string_view query = target_query(*target);
  // The state is judged before the credentials, so a request from another flow is a mismatch even
  // when its credentials are missing, and does not end this flow.
  const std::optional<std::string> state = query_param(query, "state");
  if (!state || *state != expected_state) {
    check.verdict = CallbackVerdict::StateMismatch;
    return check;
  }
  std::optional<std::string> token = query_param(query, "token");
  std::optional<std::string> expire_at = query_param(query, "expire_at");
  std::optional<std::string> user = query_param(query, "user");
  // An empty value counts as missing. Past this check all three hold a value, which the moves
  // below rely on.
  if (!token || token->empty() || !expire_at || expire_at->empty() || !user || user->empty()) {
    check.verdict = CallbackVerdict::MissingCredentials;
    return check;
  }
  check.verdict = CallbackVerdict::Accepted;
  check.payload = {std::move(*token), std::move(*expire_at), std::move(*user)};
  return check;
}

std::string_view verdict_text(CallbackVerdict verdict) {
  switch (verdict) {
    case CallbackVerdict::Invalid:
      return "invalid auth callback request";
    case CallbackVerdict::StateMismatch:
      return "auth callback state mismatch";
    case CallbackVerdict::MissingCredentials:
      return "auth callback missing credentials";
    case CallbackVerdict::Accepted:
      break;
  }
  return {};
}

// ---- sockets -------------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.3 ms left becomes 1 and poll does not spin with a zero wait just before the
// deadline. The upper bound keeps the value within int.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

// Waits for `events` on `fd` until the deadline: 1 ready, 0 time out, -1 failure (errno set).
int wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // The remaining time is worked out again on each turn, so signals cannot stretch the wait. A
    // hang-up or socket error also counts as ready; the call that follows reports it.
    const int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r;
    return 1;
  }
}

// Reads what is left of a request after the answer (bounded), so that closing the socket does
// not reset the connection before the browser has read the page.
void drain_and_close(UniqueFd& connection) {
  ::shutdown(connection.get(), SHUT_WR);
  // Half a second in all and about 64 KiB bound the drain, so a browser that keeps sending cannot
  // hold up the next connection for long.
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(500);
  char sink[4096];
  size_t total = 0;
  while (total < 65536 && wait_for(connection.get(), POLLIN, until) == 1) {
    const ssize_t n = ::recv(connection.get(), sink, sizeof sink, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  connection.reset();
}

}  // namespace

Expected<std::string> read_request_head(int fd, std::size_t limit,
                                        std::chrono::milliseconds timeout) {
  // One deadline covers the whole read, so a peer that sends single bytes does not gain time with
  // each of them.
  const Clock::time_point deadline = Clock::now() + timeout;
  std::string received;
  char buffer[4096];
  while (received.size() < limit) {
    const int ready = wait_for(fd, POLLIN, deadline);
    if (ready < 0) return Expected<std::string>::failure(last_os_error_text());
    if (ready == 0) {
      if (received.empty()) return Expected<std::string>::failure(os_error_text(EAGAIN));
      break;  // a partial line: judged as it stands
    }
    // Keeps the result within the limit: with a limit of 10000, full reads take 4096, 4096 and
    // then 1808 bytes.
    const size_t want = std::min(sizeof buffer, limit - received.size());
    const ssize_t n = ::recv(fd, buffer, want, MSG_DONTWAIT);
    if (n < 0) {
      // Readiness is only a hint; when nothing can be read after all, the loop waits again under
      // the same deadline.
      if (errno == EINTR || errno == EAGAIN) continue;
      return Expected<std::string>::failure(last_os_error_text());
    }
    if (n == 0) break;  // the peer shut its side
    const size_t before = received.size();
    received.append(buffer, static_cast<size_t>(n));
    // Earlier bytes held no line end, or the loop would have stopped, so only the new ones are
    // searched. Bytes after the line end may stay in the result; request_line_of cuts them off.
    if (received.find('\n', before) != std::string::npos) break;
  }
  return received;
}

Status send_all(int fd, std::string_view bytes, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed connection into an error result; without it the signal SIGPIPE
    // could end the program. The send is tried first, and poll is used only once the socket's
    // buffer is full.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return Status::failure("failed to write whole buffer");
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return Status::failure(last_os_error_text());
    const int ready = wait_for(fd, POLLOUT, deadline);
    if (ready < 0) return Status::failure(last_os_error_text());
    if (ready == 0) return Status::failure(os_error_text(ETIMEDOUT));
  }
  return {};
}

Status serve_login_callback(int listener, std::string_view expected_state,
                            const std::function<void(JsonText)>& emit,
                            const LoginCallbackOptions& options) {
  auto rejected = [&](std::string_view reason) {
    if (options.on_rejected) options.on_rejected(reason);
  };
  for (;;) {
    // The deadline is a fixed point in time, so connections that are turned away do not prolong
    // the sign-in.
    const int ready = wait_for(listener, POLLIN, options.deadline);
    if (ready < 0) return Status::failure(last_os_error_text());
    if (ready == 0) return Status::failure("no callback arrived before the sign-in expired");

    UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection.valid()) {
      // Kept at once, since later calls may change errno.
      const int code = errno;
      // A connection that went away before it was taken, or a signal: wait for the next.
      if (code == EINTR || code == EAGAIN || code == ECONNABORTED || code == EPROTO) continue;
      return Status::failure(os_error_text(code));
    }

    Expected<std::string> received =
        read_request_head(connection.get(), options.request_limit, options.read_timeout);
    if (!received) {
      rejected(received.error());
      continue;  // a speculative connection that never spoke, or a failed read
    }
    const std::string& head = received.value();
    if (head.size() >= options.request_limit && head.find('\n') == std::string::npos) {
      // A request line cut off at the limit could carry cut-off credentials: never judge it.
      (void)send_all(connection.get(), login_page_response(false), options.read_timeout);
      drain_and_close(connection);
      rejected("request line too long");
      continue;
    }
    const CallbackCheck check = check_callback_request(head, expected_state);
    if (check.verdict == CallbackVerdict::Invalid) {
      rejected(verdict_text(check.verdict));
      continue;  // closed without an answer
    }
    const bool accepted = check.verdict == CallbackVerdict::Accepted;
    // Emitted before the page is sent, so a browser that hangs up early does not hold back the
    // credentials.
    if (accepted) emit(JsonText{to_json(check.payload)});
    Status sent = send_all(connection.get(), login_page_response(accepted), options.read_timeout);
    drain_and_close(connection);
    if (check.verdict == CallbackVerdict::StateMismatch) {
      rejected(sent ? verdict_text(check.verdict) : std::string_view(sent.error()));
      continue;  // not this flow's browser: keep waiting for it
    }
    // From here the state matched, so the flow ends in any case. A page that could not be sent is
    // returned as a failure, even after the credentials were emitted.
    if (!sent) return sent;
    if (!accepted) return Status::failure(std::string(verdict_text(check.verdict)));
    return {};
  }
}

// Owns the listener for the whole flow and turns the relative deadline into a point in time. The
// serving result goes to standard error, and the page is told only of a flow that expired.
void run_login_callback_thread(velmora_shell::AppHandle& app, UniqueFd listener,
                               std::string expected_state, std::chrono::milliseconds deadline) {
  // Whatever happens below, the flow ends: the listener closes first, so the old callback
  // address is refused from then on, and a new sign-in can start.
  struct EndFlow {
    LoginFlowState& flow;
    UniqueFd& listener;
    ~EndFlow() {
      listener.reset();
      {
        std::lock_guard<std::mutex> lock(flow.mutex);
        flow.active_auth_url.reset();
      }
      // Lowered last: a new sign-in that started earlier could have its own address wiped by the
      // reset above.
      flow.in_progress.store(false);
    }
  } end_flow{app.state<LoginFlowState>(), listener};

  LoginCallbackOptions options;
  options.deadline = std::chrono::steady_clock::now() + deadline;
  options.on_rejected = [](std::string_view reason) {
    write_stderr("Login callback ignored a connection: " + std::string(reason) + "\n");
  };
  const Status served = serve_login_callback(
      listener.get(), expected_state,
      [&app](JsonText payload) { app.emit("auth-callback", std::move(payload)); }, options);
  if (!served) write_stderr("Login callback failed: " + served.error() + "\n");
  // The flow ran out of time: the page tells the user, for the address it offered.
  if (!served && std::chrono::steady_clock::now() >= options.deadline) {
    std::optional<std::string> auth_url;
    {
      // The address is still there because end_flow clears it only when the function returns. It
      // is copied so that the mutex is free again before the event is emitted.
      std::lock_guard<std::mutex> lock(end_flow.flow.mutex);
      auth_url = end_flow.flow.active_auth_url;
    }
    app.emit("login-flow-expired",
             JsonText{"{\"auth_url\":" + json_string(auth_url.value_or("")) + "}"});
  }
}

}  // namespace velmora
