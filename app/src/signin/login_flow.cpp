#include "signin/login_flow.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>

#include "common/names.h"
#include "common/os_error.h"
#include "common/panic.h"
#include "recognition/payloads.h"
#include "signin/login_callback.h"
#include "signin/login_server.h"
#include "startup/states.h"
#include "velmora_shell/unique_fd.h"

#ifndef VELMORA_LOGIN_DEADLINE_SECONDS
#define VELMORA_LOGIN_DEADLINE_SECONDS 600
#endif

namespace velmora {

using velmora_shell::Expected;
using velmora_shell::JsonText;
using velmora_shell::Status;

std::string to_json(const LoginFlowStart& start) {
  return "{\"auth_url\":" + json_string(start.auth_url) +
         ",\"opened\":" + (start.opened ? "true" : "false") + "}";
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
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
  url += percent_encode(login_callback_url(port));
  url += "&state=";
  url += percent_encode(state);
  return url;
}

Expected<std::string> make_login_state() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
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
    state += kHex[b >> 4];
    state += kHex[b & 0x0F];
  }
  return state;
}

Status check_openable_url(std::string_view url) {
  if (!url.empty() && url.front() == '-') {
    return Status::failure("Refusing to open an address that begins with \"-\"");
  }
  for (const char ch : url) {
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
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (scheme != "http" && scheme != "https") return not_web;
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return Status::failure("The address has no host");
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host, port;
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
  for (const char c : port) {
    if (c < '0' || c > '9') return Status::failure("The address has an invalid port");
  }
  return {};
}

std::chrono::milliseconds login_flow_deadline() {
  return std::chrono::seconds(VELMORA_LOGIN_DEADLINE_SECONDS);
}

CommandError open_login_url(velmora_shell::AppHandle& app, const std::string& url) {
  if (Status allowed = check_openable_url(url); !allowed) return allowed.error();
  // A handler that starts and then finds no browser is only known later: the pages hear it.
  velmora_shell::AppHandle* handle = &app;
  auto failed = [handle, url](std::string reason) {
    handle->emit(kLoginBrowserFailedEvent, JsonText{"{\"url\":" + json_string(url) +
                                                    ",\"reason\":" + json_string(reason) + "}"});
  };
  if (Status opened = app.open_url_watched(url, std::move(failed)); !opened) return opened.error();
  return std::nullopt;
}

Expected<JsonText> start_login_flow(velmora_shell::AppHandle& app, const std::string& login_url) {
  return start_login_flow(app, login_url, login_flow_deadline());
}

Expected<JsonText> start_login_flow(velmora_shell::AppHandle& app, const std::string& login_url,
                                    std::chrono::milliseconds deadline) {
  using Answer = Expected<JsonText>;
  LoginFlowState& flow = app.state<LoginFlowState>();

  // Whoever turns the flag from false to true owns the new flow.
  if (flow.in_progress.exchange(true)) {
    std::optional<std::string> stored;
    {
      std::lock_guard<std::mutex> lock(flow.mutex);
      stored = flow.active_auth_url;
    }
    if (!stored) return Answer::failure("Login is already being initialized. Please try again.");
    const bool opened = !open_login_url(app, *stored).has_value();
    return JsonText{to_json(LoginFlowStart{*stored, opened})};
  }

  auto give_up = [&flow](std::string text) {
    flow.in_progress.store(false);
    return Answer::failure(std::move(text));
  };

  velmora_shell::UniqueFd listener(
      ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // the system picks a free port
  if (!listener.valid() ||
      ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 16) != 0) {
    return give_up("Unable to start the local login callback server: " + last_os_error_text());
  }
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return give_up("Unable to read the local login callback address: " + last_os_error_text());
  }
  const uint16_t port = ntohs(address.sin_port);

  Expected<std::string> state = make_login_state();
  if (!state) return give_up("Unable to create the login state: " + state.error());

  const std::string auth_url = build_auth_url(login_url, port, state.value());
  std::stop_source previous_listener;  // the last flow's, still bound
  {
    std::lock_guard<std::mutex> lock(flow.mutex);
    flow.active_auth_url = auth_url;
    previous_listener = flow.retire_listener;
  }

  // std::function needs a copyable body; the listener travels in a shared holder.
  auto held = std::make_shared<velmora_shell::UniqueFd>(std::move(listener));
  velmora_shell::AppHandle* handle = &app;
  const auto ends_at = app.clock().now() + deadline;  // counted from the start, not the thread's
  Status spawned = spawn_guarded_thread(
      app, [handle, held, state = std::move(state.value()), ends_at]() mutable {
        run_login_callback_thread(*handle, std::move(*held), std::move(state), ends_at);
      });
  if (!spawned) {
    held->reset();
    {
      std::lock_guard<std::mutex> lock(flow.mutex);
      flow.active_auth_url.reset();
    }
    return give_up("Unable to start the login callback thread: " + spawned.error());
  }
  held.reset();
  previous_listener.request_stop();  // a new flow has started: the old port is let go

  const bool opened = !open_login_url(app, auth_url).has_value();
  return JsonText{to_json(LoginFlowStart{auth_url, opened})};
}

}  // namespace velmora
