#include "signin/login_callback.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/unicode_text.h"
#include "recognition/payloads.h"
#include "velmora_shell/shell.h"

namespace velmora {

using velmora_shell::Expected;
using velmora_shell::JsonText;
using velmora_shell::Status;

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
  return to_valid_utf8(bytes);
}

}  // namespace

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  size_t start = 0;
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
  if (line.size() < received.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return to_valid_utf8(line);
}

std::optional<std::string> request_target(std::string_view request_line) {
  // The line is valid UTF-8 here (it came through the lossy decoder).
  std::vector<std::string_view> pieces;
  size_t i = 0, piece_start = 0;
  bool in_piece = false;
  while (i < request_line.size() && pieces.size() < 2) {
    const CodePointStep step = code_point_at(request_line, i);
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
  if (in_piece && pieces.size() < 2) pieces.push_back(request_line.substr(piece_start));
  if (pieces.size() < 2) return std::nullopt;
  return std::string(pieces[1]);
}

std::string_view target_query(std::string_view target) {
  const size_t q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

// ---- judging a request ---------------------------------------------------------------------

bool same_secret(std::string_view a, std::string_view b) {
  // Every byte of `a` is looked at whatever the others hold: how long the check takes tells
  // nothing of where a guess first went wrong.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < a.size(); ++i) {
    const unsigned char other = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(a[i]) ^ other;
  }
  return diff == 0;
}

CallbackCheck check_callback_request(std::string_view received, std::string_view expected_state) {
  CallbackCheck check;
  const std::optional<std::string> target = request_target(request_line_of(received));
  if (!target) return check;  // Invalid
  const std::string_view query = target_query(*target);
  const std::optional<std::string> state = query_param(query, "state");
  if (!state || !same_secret(*state, expected_state)) {
    check.verdict = CallbackVerdict::StateMismatch;
    return check;
  }
  std::optional<std::string> token = query_param(query, "token");
  std::optional<std::string> expire_at = query_param(query, "expire_at");
  std::optional<std::string> user = query_param(query, "user");
  if (!token || token->empty() || !expire_at || expire_at->empty() || !user || user->empty()) {
    check.verdict = CallbackVerdict::MissingCredentials;
    return check;
  }
  // A NUL cuts the token where the keyring stores it, and a line feed or an escape breaks the
  // header that carries it (whose error text then holds the token): no credential has one.
  for (const std::string* value : {&*token, &*expire_at, &*user}) {
    if (std::any_of(value->begin(), value->end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
      check.verdict = CallbackVerdict::ControlCredentials;
      return check;
    }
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
    case CallbackVerdict::ControlCredentials:
      return "auth callback credentials hold a control character";
    case CallbackVerdict::Accepted:
      break;
  }
  return {};
}

}  // namespace velmora
