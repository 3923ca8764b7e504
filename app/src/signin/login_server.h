// The loopback server that waits for the browser's sign-in callback.
//
// One thread per flow serves the flow's listener, every connection at once. A request counts
// only with its whole request line (up to its line feed, within the request limit and the read
// time); one that is malformed, cut off, too long or carries another state is answered with
// the failure page (or, when empty or malformed, just closed) and serving goes on. A request
// with the flow's state ends the flow: with the three credentials it emits "auth-callback" and
// answers the success page, without them the failure page. When the flow's deadline passes
// first the flow ends with nothing emitted. Either way LoginFlowState is idle again, and the
// listener stays bound, answering only the failure page, until the next flow starts.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "signin/login_callback.h"
#include "velmora_shell/shell.h"
#include "velmora_shell/unique_fd.h"

namespace velmora {

class ClockAlarm;

struct LoginCallbackOptions {
  // Every time limit below is measured on this clock (the application's); it must outlive
  // the server.
  velmora_shell::Clock* clock = nullptr;
  std::chrono::steady_clock::time_point deadline;
  // From its accept, a connection has `read_timeout` to send its whole request line and
  // `first_byte_timeout` (at most `read_timeout`) to send anything at all.
  std::chrono::milliseconds read_timeout = kLoginReadTimeout;
  std::chrono::milliseconds first_byte_timeout = kLoginFirstByteTimeout;
  std::size_t request_limit = kLoginRequestLimit;
  // Connections served at once; one more makes room by closing the oldest that has sent
  // nothing (else the oldest). Every connection is read before it can be chosen: none whose
  // request has arrived is closed for room.
  std::size_t max_connections = kLoginMaxConnections;
  // Told about every connection that was closed or answered without ending the flow.
  std::function<void(std::string_view reason)> on_rejected;
};

// Serves one flow's listener: every connection at once, with one poll over the listener and
// them, so that no connection can hold up another.
class LoginCallbackServer {
 public:
  // `listener` stays the caller's; it must be non-blocking.
  LoginCallbackServer(int listener, LoginCallbackOptions options);
  LoginCallbackServer(const LoginCallbackServer&) = delete;
  LoginCallbackServer& operator=(const LoginCallbackServer&) = delete;
  ~LoginCallbackServer();

  // Serves until a request with `expected_state` arrives or the deadline passes (it is looked
  // at before every accept and bounds every wait). `emit` receives the payload of
  // "auth-callback". Success means the sign-in was handed over; otherwise the text says why
  // the flow ended. Connections still open stay with the server.
  velmora_shell::Status serve_flow(std::string_view expected_state,
                                   const std::function<void(velmora_shell::JsonText)>& emit);

  // After the flow: every request gets the failure page and nothing is emitted, until
  // `stop_fd` becomes readable or the clock's sleeps stop (the shell is ending).
  void linger(int stop_fd);

  // Lets the pages already answered reach their peers (about half a second at most), then
  // closes every connection.
  void settle();

 private:
  struct Connection;
  struct Outcome;
  struct Woken;
  // What a well-formed request whose line arrived whole gets: judged against the flow's state
  // while the flow runs, the failure page after it.
  using Verdict = std::function<void(Connection&, Outcome&)>;

  // One wait in poll: for the alarm at `wake`, the connections, and the listener and `stop_fd`
  // when asked (-1: not polled).
  Woken wait(std::chrono::steady_clock::time_point wake, bool listening, int stop_fd);
  // The connections that poll found ready: pages sent, requests read (the browser's callback
  // may be among them, so they come before any new connection).
  void serve_ready(const Verdict& verdict, Outcome& outcome);
  void accept_waiting(std::chrono::steady_clock::time_point until, const Verdict& verdict,
                      Outcome& outcome);
  void make_room(const Verdict& verdict, Outcome& outcome);
  void take_input(Connection& connection, const Verdict& verdict, Outcome& outcome);
  void judge(Connection& connection, bool line_ended, const Verdict& verdict, Outcome& outcome);
  void send_reply(Connection& connection);
  void expire(std::chrono::steady_clock::time_point now, const Verdict& verdict, Outcome& outcome);
  void answer(Connection& connection, bool success);
  void reject(std::string_view reason) const;

  int listener_;
  LoginCallbackOptions options_;
  std::unique_ptr<ClockAlarm> alarm_;  // wakes the poll at the next time limit
  std::vector<Connection> connections_;
  std::vector<pollfd> polled_;
};

// One flow served by a LoginCallbackServer, then settled.
velmora_shell::Status serve_login_callback(int listener, std::string_view expected_state,
                                           const std::function<void(velmora_shell::JsonText)>& emit,
                                           const LoginCallbackOptions& options);

// The thread body: serves the flow until `deadline` on the application's clock, writes "Login
// callback failed: …" to standard error when it ended without a sign-in, and returns the flow to
// idle (also when serving throws). The listener then stays bound, answering the failure page, until
// the next flow starts or the shell stops, so that no other program can take the port the login
// page may still call.
void run_login_callback_thread(velmora_shell::AppHandle& app, velmora_shell::UniqueFd listener,
                               std::string expected_state,
                               std::chrono::steady_clock::time_point deadline);

}  // namespace velmora
