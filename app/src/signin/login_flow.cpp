/*
 * Starts a browser sign-in and lets one flow run at a time, with in_progress as the gate. The
 * start binds a loopback listener, builds the address from its port and a random state, stores
 * that address under flow.mutex, hands the listener to the callback thread and opens the browser
 * last. A call made while a flow waits opens the stored address again instead of starting another.
 */
#include "signin/login_flow.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>

#include "common/names.h"
#include "common/os_error.h"
#include "common/panic.h"
#include "recognition/payloads.h"
#include "signin/login_address.h"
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

std::chrono::milliseconds login_flow_deadline() {
  return std::chrono::seconds(VELMORA_LOGIN_DEADLINE_SECONDS);
}

// An empty answer means the address was handed over; otherwise the answer holds the reason.
CommandError open_login_url(velmora_shell::AppHandle& app, const std::string& url) {
  if (Status allowed = check_openable_url(url); !allowed) return allowed.error();
  // A handler that starts and then finds no browser is only known later: the pages hear it.
  velmora_shell::AppHandle* handle = &app;
  // The callback may run after this function has returned, so it holds its own copy of the url. It
  // holds only a pointer to the app, which must outlive it.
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
      // Only the copy is made under the lock, so the browser is opened without holding the mutex.
      std::lock_guard<std::mutex> lock(flow.mutex);
      stored = flow.active_auth_url;
    }
    // The flag is up but no address is stored yet: another call is still between taking the flag
    // and storing it.
    if (!stored) return Answer::failure("Login is already being initialized. Please try again.");
    // open_login_url answers with an error or nothing, hence the negation. A browser that did not
    // open is no failure here: the caller still gets the address, with "opened" false.
    const bool opened = !open_login_url(app, *stored).has_value();
    return JsonText{to_json(LoginFlowStart{*stored, opened})};
  }

  // Failures after the flag is taken leave through here. A return that left the flag up would
  // block later sign-ins, as no callback thread would be there to lower it.
  auto give_up = [&flow](std::string text) {
    flow.in_progress.store(false);
    return Answer::failure(std::move(text));
  };

  velmora_shell::UniqueFd listener(
      ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Bound to loopback, the port can be reached from this machine only.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // the system picks a free port
  if (!listener.valid() ||
      ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 16) != 0) {
    return give_up("Unable to start the local login callback server: " + last_os_error_text());
  }
  socklen_t length = sizeof address;
  // Port 0 was asked for, so the number actually given has to be read back before the address can
  // be built.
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
    // Copies of a stop_source share one stop state, so a request through this copy reaches the
    // last flow's listener. It is taken before the new thread starts.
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
      // The address is cleared before give_up lowers the flag. The other way round, a new flow
      // could store its address in between and have it wiped here.
      std::lock_guard<std::mutex> lock(flow.mutex);
      flow.active_auth_url.reset();
    }
    return give_up("Unable to start the login callback thread: " + spawned.error());
  }
  held.reset();
  // Not reached when the thread could not start, so in that case the last flow's port stays bound.
  previous_listener.request_stop();  // a new flow has started: the old port is let go

  // The socket has been listening since before the thread was started, so a quick browser finds
  // its connection queued.
  const bool opened = !open_login_url(app, auth_url).has_value();
  return JsonText{to_json(LoginFlowStart{auth_url, opened})};
}

}  // namespace velmora
