// Starting a browser sign-in: a one-shot loopback listener, the authorisation address (the
// service's login page with our callback address and a random state value), the thread that
// waits for the browser's callback (login_callback.h), and opening addresses in the system
// browser.
//
// Flow states, read from LoginFlowState: idle (not in progress, no address), setting up (in
// progress, no address yet), waiting (in progress, the authorisation address stored). Only
// the callback thread returns a waiting flow to idle, at the latest when its deadline passes;
// its listener stays bound until the next flow has started.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/commands.h"
#include "velmora_shell/shell.h"

namespace velmora {

// The answer of start_login_flow.
struct LoginFlowStart {
  std::string auth_url;
  bool opened = false;
};

// {"auth_url":…,"opened":…}, compact, keys in that order.
std::string to_json(const LoginFlowStart& start);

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

// How long a flow waits for the browser before it ends by itself (a build setting; ten
// minutes in the product).
std::chrono::milliseconds login_flow_deadline();

// start_login_flow with another deadline for the callback thread (tests).
velmora_shell::Expected<velmora_shell::JsonText> start_login_flow(
    velmora_shell::AppHandle& app, const std::string& login_url,
    std::chrono::milliseconds deadline);

// Command bodies (the dispatcher calls them on the main thread; each returns at once). The
// start's answer is LoginFlowStart's JSON object, or an error text.
velmora_shell::Expected<velmora_shell::JsonText> start_login_flow(velmora_shell::AppHandle& app,
                                                                  const std::string& login_url);

CommandError open_login_url(velmora_shell::AppHandle& app, const std::string& url);

}  // namespace velmora
