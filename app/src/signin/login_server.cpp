// The sign-in's loopback server: the connections of one listener, served at once. Longer than
// the other files: the three loops (the flow, the time after it, the last pages' drain) and the
// connection states they drive read best together.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <utility>

#include "common/names.h"
#include "common/os_error.h"
#include "recognition/payloads.h"
#include "signin/clock_alarm.h"
#include "signin/login_page.h"
#include "signin/login_server.h"
#include "startup/log.h"
#include "startup/states.h"

namespace velmora {

using velmora_shell::JsonText;
using velmora_shell::Status;
using Clock = std::chrono::steady_clock;
using Emit = std::function<void(JsonText)>;

namespace {

// After its page, a connection is read and dropped for a while, so that closing it does not
// reset the connection before the browser has read the page.
constexpr std::chrono::milliseconds kDrainTime{500};
constexpr size_t kDrainLimit = 65536;
constexpr std::string_view kExpired = "no callback arrived before the sign-in expired";
constexpr std::string_view kClockStopped = "the program ended before a callback arrived";

}  // namespace

struct LoginCallbackServer::Connection {
  velmora_shell::UniqueFd fd;
  Clock::time_point accepted;
  std::string received;
  bool peer_done = false;  // the peer shut its side: nothing more to read
  bool answered = false;   // judged: only the page is still sent and the rest drained
  std::string reply;       // what of the page is still to be sent
  Clock::time_point close_at = Clock::time_point::max();
  size_t drained = 0;
  short revents = 0;  // what the last poll found

  // When the connection is next due for a look without any input.
  Clock::time_point limit(const LoginCallbackOptions& options) const {
    if (answered) return close_at;
    const auto first_byte = std::min(options.first_byte_timeout, options.read_timeout);
    return accepted + (received.empty() ? first_byte : options.read_timeout);
  }
};

// How serving went in one round of a loop: whether the flow ended, and how.
struct LoginCallbackServer::Outcome {
  bool ended = false;
  Status status;
  void end(Status result) {
    ended = true;
    status = std::move(result);
  }
};

// What woke one wait, besides the connections (their revents).
struct LoginCallbackServer::Woken {
  Status status;  // a failure of poll itself
  bool listener = false;
  bool stop = false;
};

LoginCallbackServer::LoginCallbackServer(int listener, LoginCallbackOptions options)
    : listener_(listener),
      options_(std::move(options)),
      alarm_(std::make_unique<ClockAlarm>(*options_.clock)) {
  if (options_.max_connections == 0) options_.max_connections = 1;
}

LoginCallbackServer::~LoginCallbackServer() = default;

void LoginCallbackServer::reject(std::string_view reason) const {
  if (options_.on_rejected) options_.on_rejected(reason);
}

void LoginCallbackServer::answer(Connection& connection, bool success) {
  connection.answered = true;
  connection.reply = login_page_response(success);
  connection.close_at = options_.clock->now() + options_.read_timeout;
  send_reply(connection);
}

void LoginCallbackServer::send_reply(Connection& connection) {
  while (!connection.reply.empty()) {
    const ssize_t n = ::send(connection.fd.get(), connection.reply.data(), connection.reply.size(),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      connection.reply.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // the rest when it drains
    reject("the page could not be sent: " +
           (n == 0 ? std::string("failed to write whole buffer") : last_os_error_text()));
    connection.fd.reset();
    return;
  }
  ::shutdown(connection.fd.get(), SHUT_WR);
  connection.close_at = std::min(connection.close_at, options_.clock->now() + kDrainTime);
  if (connection.peer_done) connection.fd.reset();
}

void LoginCallbackServer::judge(Connection& connection, bool line_ended, const Verdict& verdict,
                                Outcome& outcome) {
  if (connection.received.empty()) {
    reject(verdict_text(CallbackVerdict::Invalid));
    connection.fd.reset();
    return;
  }
  if (!line_ended) {
    // A line cut off (by the peer, the time or the size limit) could carry cut-off
    // credentials: it is never judged.
    answer(connection, false);
    reject(connection.received.size() >= options_.request_limit ? "request line too long"
                                                                : "request line without its end");
    return;
  }
  if (!request_target(request_line_of(connection.received))) {
    reject(verdict_text(CallbackVerdict::Invalid));
    connection.fd.reset();  // closed without an answer
    return;
  }
  verdict(connection, outcome);
}

void LoginCallbackServer::take_input(Connection& connection, const Verdict& verdict,
                                     Outcome& outcome) {
  char buffer[4096];
  for (;;) {
    size_t want = sizeof buffer;
    if (!connection.answered) {
      want = std::min(want, options_.request_limit - connection.received.size());
    }
    const ssize_t n = ::recv(connection.fd.get(), buffer, want, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (!connection.answered) reject(last_os_error_text());
      connection.fd.reset();
      return;
    }
    if (n == 0) {
      connection.peer_done = true;
      if (connection.answered) {
        if (connection.reply.empty()) connection.fd.reset();
        return;
      }
      judge(connection, false, verdict, outcome);
      return;
    }
    if (connection.answered) {
      connection.drained += static_cast<size_t>(n);
      if (connection.drained > kDrainLimit) connection.fd.reset();
      if (!connection.fd.valid()) return;
      continue;
    }
    const size_t before = connection.received.size();
    connection.received.append(buffer, static_cast<size_t>(n));
    if (connection.received.find('\n', before) != std::string::npos) {
      judge(connection, true, verdict, outcome);
      return;
    }
    if (connection.received.size() >= options_.request_limit) {
      judge(connection, false, verdict, outcome);
      return;
    }
  }
}

void LoginCallbackServer::expire(Clock::time_point now, const Verdict& verdict, Outcome& outcome) {
  for (Connection& connection : connections_) {
    if (!connection.fd.valid() || now < connection.limit(options_)) continue;
    if (connection.answered) {
      connection.fd.reset();
    } else if (connection.received.empty()) {
      reject(os_error_text(EAGAIN));  // a pre-connection that never spoke
      connection.fd.reset();
    } else {
      judge(connection, false, verdict, outcome);  // a cut line: never judged on its content
    }
  }
  std::erase_if(connections_, [](const Connection& c) { return !c.fd.valid(); });
}

void LoginCallbackServer::make_room(const Verdict& verdict, Outcome& outcome) {
  std::erase_if(connections_, [](const Connection& c) { return !c.fd.valid(); });
  if (connections_.size() < options_.max_connections) return;
  // What has arrived since the last read counts: a connection accepted in this same batch, or
  // one whose request came after the poll, has its request judged here rather than be taken
  // for silent and closed unread.
  for (Connection& connection : connections_) {
    if (connection.fd.valid() && !connection.answered && !connection.peer_done) {
      take_input(connection, verdict, outcome);
      if (outcome.ended) return;
    }
  }
  std::erase_if(connections_, [](const Connection& c) { return !c.fd.valid(); });
  if (connections_.size() < options_.max_connections) return;
  // Room for the newcomer: the oldest that has said nothing, else the oldest.
  auto victim = std::find_if(connections_.begin(), connections_.end(),
                             [](const Connection& c) { return !c.answered && c.received.empty(); });
  if (victim == connections_.end()) victim = connections_.begin();
  reject("too many connections");
  connections_.erase(victim);
}

void LoginCallbackServer::accept_waiting(Clock::time_point until, const Verdict& verdict,
                                         Outcome& outcome) {
  for (size_t taken = 0; taken < options_.max_connections; ++taken) {
    if (options_.clock->now() >= until) return;
    velmora_shell::UniqueFd fd(
        ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd.valid()) {
      const int code = errno;
      if (code == EAGAIN || code == EWOULDBLOCK) return;
      // A connection that went away before it was taken, or a signal: take the next.
      if (code == EINTR || code == ECONNABORTED || code == EPROTO) continue;
      outcome.end(Status::failure(os_error_text(code)));
      return;
    }
    make_room(verdict, outcome);
    if (outcome.ended) return;
    Connection connection;
    connection.fd = std::move(fd);
    connection.accepted = options_.clock->now();
    connections_.push_back(std::move(connection));
    // Its request may be waiting already.
    take_input(connections_.back(), verdict, outcome);
    if (outcome.ended) return;
  }
}

LoginCallbackServer::Woken LoginCallbackServer::wait(Clock::time_point wake, bool listening,
                                                     int stop_fd) {
  // The alarm first, then what the caller asked for, then one slot per connection.
  polled_.clear();
  polled_.push_back({alarm_->fd(), POLLIN, 0});
  const size_t listener_slot = polled_.size();
  if (listening) polled_.push_back({listener_, POLLIN, 0});
  const size_t stop_slot = polled_.size();
  if (stop_fd >= 0) polled_.push_back({stop_fd, POLLIN, 0});
  const size_t first_connection = polled_.size();
  for (const Connection& connection : connections_) {
    wake = std::min(wake, connection.limit(options_));
    short events = 0;
    if (!connection.peer_done) events |= POLLIN;
    if (!connection.reply.empty()) events |= POLLOUT;
    polled_.push_back({connection.fd.get(), events, 0});
  }
  alarm_->arm(wake);

  Woken woken;
  for (Connection& connection : connections_) connection.revents = 0;
  if (::poll(polled_.data(), polled_.size(), -1) < 0) {
    if (errno != EINTR) woken.status = Status::failure(last_os_error_text());
    return woken;
  }
  if (polled_[0].revents != 0) alarm_->clear();
  woken.listener = listening && (polled_[listener_slot].revents & POLLIN) != 0;
  woken.stop = stop_fd >= 0 && polled_[stop_slot].revents != 0;
  for (size_t i = 0; i < connections_.size(); ++i) {
    connections_[i].revents = polled_[first_connection + i].revents;
  }
  return woken;
}

void LoginCallbackServer::serve_ready(const Verdict& verdict, Outcome& outcome) {
  // By index: a verdict reached here never adds a connection.
  for (size_t i = 0; i < connections_.size(); ++i) {
    Connection& connection = connections_[i];
    const short revents = connection.revents;
    if (revents == 0 || !connection.fd.valid()) continue;
    if ((revents & POLLOUT) != 0) send_reply(connection);
    if (!connection.fd.valid()) continue;
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !connection.peer_done) {
      take_input(connection, verdict, outcome);
      if (outcome.ended) return;
    } else if ((revents & (POLLHUP | POLLERR)) != 0) {
      connection.fd.reset();  // gone before its page was sent
    }
  }
}

Status LoginCallbackServer::serve_flow(std::string_view expected_state, const Emit& emit) {
  const Verdict verdict = [this, expected_state, &emit](Connection& connection, Outcome& outcome) {
    const CallbackCheck check = check_callback_request(connection.received, expected_state);
    switch (check.verdict) {
      case CallbackVerdict::StateMismatch:
        answer(connection, false);
        reject(verdict_text(check.verdict));  // not this flow's browser: keep waiting for it
        return;
      case CallbackVerdict::MissingCredentials:
      case CallbackVerdict::ControlCredentials:
        answer(connection, false);
        outcome.end(Status::failure(std::string(verdict_text(check.verdict))));
        return;
      case CallbackVerdict::Accepted:
        emit(JsonText{to_json(check.payload)});
        answer(connection, true);
        outcome.end(Status{});
        return;
      case CallbackVerdict::Invalid:
        return;
    }
  };
  velmora_shell::Clock& clock = *options_.clock;
  if (!alarm_->valid()) {
    // Without the clock's alarm no time limit could end a wait.
    connections_.clear();
    return Status::failure("the sign-in's clock could not be watched");
  }
  for (;;) {
    Outcome outcome;
    const Clock::time_point now = clock.now();
    if (now >= options_.deadline) return Status::failure(std::string(kExpired));
    // The program is ending: no time limit can pass any more.
    if (alarm_->clock_stopped()) return Status::failure(std::string(kClockStopped));
    expire(now, verdict, outcome);
    const Woken woken = wait(options_.deadline, true, -1);
    if (!woken.status) return woken.status;
    if (clock.now() >= options_.deadline) return Status::failure(std::string(kExpired));
    serve_ready(verdict, outcome);
    if (outcome.ended) return outcome.status;
    if (woken.listener) accept_waiting(options_.deadline, verdict, outcome);
    if (outcome.ended) return outcome.status;
  }
}

void LoginCallbackServer::linger(int stop_fd) {
  const Verdict verdict = [this](Connection& connection, Outcome&) {
    answer(connection, false);
    reject("the sign-in has ended");
  };
  if (!alarm_->valid()) {
    connections_.clear();
    return;
  }
  for (;;) {
    Outcome outcome;
    if (alarm_->clock_stopped()) {
      connections_.clear();
      return;
    }
    expire(options_.clock->now(), verdict, outcome);
    const Woken woken = wait(Clock::time_point::max(), true, stop_fd);
    if (!woken.status || woken.stop) return;
    serve_ready(verdict, outcome);
    if (woken.listener) accept_waiting(Clock::time_point::max(), verdict, outcome);
    if (outcome.ended) return;  // the listener failed
  }
}

void LoginCallbackServer::settle() {
  // Only answered connections are left to drain: nothing more is read as a request.
  const Verdict verdict = [](Connection&, Outcome&) {};
  for (Connection& connection : connections_) {
    if (!connection.answered) connection.fd.reset();
  }
  velmora_shell::Clock& clock = *options_.clock;
  const Clock::time_point settle_until = clock.now() + kDrainTime;
  if (!alarm_->valid()) {
    connections_.clear();
    return;
  }
  for (;;) {
    Outcome outcome;
    const Clock::time_point now = clock.now();
    if (alarm_->clock_stopped()) break;
    expire(now, verdict, outcome);
    if (connections_.empty() || now >= settle_until) break;
    if (!wait(settle_until, false, -1).status) return;
    serve_ready(verdict, outcome);
  }
  connections_.clear();
}

Status serve_login_callback(int listener, std::string_view expected_state, const Emit& emit,
                            const LoginCallbackOptions& options) {
  LoginCallbackServer server(listener, options);
  Status served = server.serve_flow(expected_state, emit);
  server.settle();
  return served;
}

namespace {

// Wakes a poll through an eventfd from any thread.
void signal_wake(int fd) {
  const uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

}  // namespace

void run_login_callback_thread(velmora_shell::AppHandle& app, velmora_shell::UniqueFd listener,
                               std::string expected_state,
                               std::chrono::steady_clock::time_point deadline) {
  LoginFlowState& flow = app.state<LoginFlowState>();
  // Whatever happens below, the flow ends and a new sign-in can start. The flow's end hands
  // out the token through which the next flow retires this listener.
  struct EndFlow {
    LoginFlowState& flow;
    velmora_shell::UniqueFd& listener;
    bool ended = false;
    std::stop_token retired;
    void now() {
      if (ended) return;
      ended = true;
      {
        std::lock_guard<std::mutex> lock(flow.mutex);
        flow.active_auth_url.reset();
        flow.retire_listener = std::stop_source();
        retired = flow.retire_listener.get_token();
      }
      flow.in_progress.store(false);
    }
    ~EndFlow() {
      if (ended) return;
      listener.reset();  // a failure: the old callback address is refused from now on
      now();
    }
  } end_flow{flow, listener};

  LoginCallbackOptions options;
  options.clock = &app.clock();
  options.deadline = deadline;
  options.on_rejected = [](std::string_view reason) {
    write_stderr("Login callback ignored a connection: " + std::string(reason) + "\n");
  };
  LoginCallbackServer server(listener.get(), options);
  const Status served = server.serve_flow(expected_state, [&app](JsonText payload) {
    app.emit(kAuthCallbackEvent, std::move(payload));
  });
  if (!served) write_stderr("Login callback failed: " + served.error() + "\n");
  // The flow ran out of time: the page tells the user, for the address it offered.
  if (!served && app.clock().now() >= options.deadline) {
    std::optional<std::string> auth_url;
    {
      std::lock_guard<std::mutex> lock(flow.mutex);
      auth_url = flow.active_auth_url;
    }
    app.emit(kLoginFlowExpiredEvent,
             JsonText{"{\"auth_url\":" + json_string(auth_url.value_or("")) + "}"});
  }
  end_flow.now();

  // The login page may still call this address, and a port let go could be bound by another
  // program: the listener stays, answering only the failure page, until the next flow retires
  // it or the shell stops (its clock's sleeps end then, which ends the server's wait).
  velmora_shell::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.valid()) {
    const int wake_fd = wake.get();
    std::stop_callback on_retire(end_flow.retired, [wake_fd] { signal_wake(wake_fd); });
    server.linger(wake_fd);
  } else {
    server.settle();
  }
  listener.reset();
}

}  // namespace velmora
