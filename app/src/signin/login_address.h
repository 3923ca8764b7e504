// The sign-in's addresses: the authorisation address (the service's login page with our
// callback address and a random state value), and the check of what open_login_url may hand
// to the system browser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmora_shell/shell.h"

namespace velmora {

// Every UTF-8 byte outside A–Z a–z 0–9 - . _ ~ becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

// "&" when the login page address already holds a "?" anywhere, else "?".
std::string_view login_url_separator(std::string_view login_url);

// "http://127.0.0.1:<port>/auth/callback".
std::string login_callback_url(uint16_t port);

// login_url + separator + "callback=" + encoded callback + "&state=" + encoded state.
std::string build_auth_url(std::string_view login_url, uint16_t port, std::string_view state);

// 128 bits from the system's random source as 32 lower-case hex digits, or the system's
// error text.
velmora_shell::Expected<std::string> make_login_state();

// Whether open_login_url will hand the address to the system: an absolute http or https
// address with a host, no blanks or control characters, not beginning with "-". Answers the
// reason when it will not.
velmora_shell::Status check_openable_url(std::string_view url);

}  // namespace velmora
