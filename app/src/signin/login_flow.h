// Starting a browser sign-in: a one-shot loopback listener, the authorisation address
// (login_address.h), the thread that waits for the browser's callback (login_server.h), and
// opening addresses in the system browser.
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
