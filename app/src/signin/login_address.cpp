/*
 * Builds the address a sign-in opens in the browser, and checks addresses before the system gets
 * them. build_auth_url joins the login page, the encoded loopback callback and the encoded value
 * from make_login_state, so the listener's port must be known first. check_openable_url stands
 * apart from this: it takes an address to pieces and answers with the first reason to refuse it.
 * No function here keeps state between calls.
 */
#include "signin/login_address.h"

#include <sys/random.h>

#include <cerrno>
#include <string>

#include "common/os_error.h"

namespace velmora {

using velmora_shell::Expected;
using velmora_shell::Status;

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // At worst each byte becomes three characters, so the appends below never need to reallocate.
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // Where char is signed, a byte such as 0xC3 would be negative and the shift below would index
    // before kHex. As unsigned, ":" (0x3A) gives kHex[3] and kHex[10], hence "%3A".
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string_view login_url_separator(std::string_view login_url) {
  return login_url.find('?') == std::string_view::npos ? "?" : "&";
}

std::string login_callback_url(uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/auth/callback";
}

std::string build_auth_url(std::string_view login_url, uint16_t port, std::string_view state) {
  std::string url(login_url);
  url += login_url_separator(login_url);
  url += "callback=";
  // Encoding keeps the callback's own characters from being read as part of the outer address:
  // "/auth/callback" travels as "%2Fauth%2Fcallback".
  url += percent_encode(login_callback_url(port));
  url += "&state=";
  url += percent_encode(state);
  return url;
}

Expected<std::string> make_login_state() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from the bytes already received.
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Expected<std::string>::failure(last_os_error_text());
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string state;
  for (const unsigned char b : bytes) {
    // Both halves are written even when the first is zero: 0x0A gives "0a", so 16 bytes make 32
    // digits.
    state += kHex[b >> 4];
    state += kHex[b & 0x0F];
  }
  return state;
}

Status check_openable_url(std::string_view url) {
  // A program that receives the address as an argument could take a leading "-" for an option.
  if (!url.empty() && url.front() == '-') {
    return Status::failure("Refusing to open an address that begins with \"-\"");
  }
  for (const char ch : url) {
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, do not compare as negative and fall
    // under 0x20.
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) {
      return Status::failure("Refusing to open an address with blanks or control characters");
    }
  }
  const Status not_web = Status::failure("Only http and https addresses can be opened");
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return not_web;
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && (i == 0 || !other)) return not_web;
    // Lower-casing lets "HTTPS" match the comparison below.
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (scheme != "http" && scheme != "https") return not_web;
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return Status::failure("The address has no host");
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last "@" ends the user part, so "a@b@host" leaves "host".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host, port;
  // A bracketed IPv6 host holds colons itself, so it is cut out before a port is looked for:
  // "[::1]:80" gives "::1" and "80".
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return Status::failure("The address has no host");
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return Status::failure("The address has no host");
    if (!after.empty()) port = after.substr(1);
  } else {
    const size_t port_colon = authority.find(':');
    host = authority.substr(0, port_colon);
    if (port_colon != std::string_view::npos) port = authority.substr(port_colon + 1);
  }
  if (host.empty()) return Status::failure("The address has no host");
  // An empty port, as in "host:", passes; "host:1:2" gives the port "1:2" and is refused at its
  // colon.
  for (const char c : port) {
    if (c < '0' || c > '9') return Status::failure("The address has an invalid port");
  }
  return {};
}

}  // namespace velmora
