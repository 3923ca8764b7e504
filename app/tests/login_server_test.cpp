// The callback server over real loopback sockets: which connections end a flow and which are
// answered while it goes on waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include "signin/login_page.h"
#include "signin/login_server.h"
#include "support/loopback_client.h"
#include "support/noting_clock.h"
#include "support/wait_until.h"
#include "velmora_shell/memory_shell.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::connect_loopback;
using testing::read_until_closed;
using testing::send_text;

constexpr std::string_view kState = "0123456789abcdef0123456789abcdef";

std::string callback_request(std::string_view state) {
  return "GET /auth/callback?state=" + std::string(state) +
         "&token=tok&expire_at=1700000000&user=%7B%22name%22%3A%22Ann%22%7D HTTP/1.1\r\n"
         "Host: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

constexpr std::string_view kPayload =
    R"({"token":"tok","expire_at":"1700000000","user":"{\"name\":\"Ann\"}"})";

// Whether the server has closed (or answered) the connection, without waiting.
bool has_input(const velmora_shell::UniqueFd& fd) {
  pollfd p{fd.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// The failure page for a request with another state: once it is read, every connection made
// before it has been taken, and the server has looked at its clock since it was sent.
void expect_stranger_answered(uint16_t port) {
  auto stranger = connect_loopback(port);
  ASSERT_TRUE(send_text(stranger, callback_request("ffffffffffffffffffffffffffffffff")));
  EXPECT_EQ(read_until_closed(stranger), login_page_response(false));
}

// Runs serve_login_callback on its own thread, recording what it emits and rejects. Its time
// limits run on the machine's clock, or on `clock` when one is given.
class Server {
 public:
  explicit Server(std::chrono::milliseconds deadline = 10s,
                  std::chrono::milliseconds read_timeout = kLoginReadTimeout,
                  velmora_shell::Clock* clock = nullptr, int backlog = 16) {
    listener_ = testing::listen_loopback(port_, backlog);
    EXPECT_TRUE(listener_.valid());
    LoginCallbackOptions options;
    options.clock = clock != nullptr ? clock : &system_clock_;
    options.deadline = options.clock->now() + deadline;
    options.read_timeout = read_timeout;
    options.on_rejected = [this](std::string_view reason) {
      std::unique_lock lock(mutex_);
      rejected_.emplace_back(reason);
      if (!pause_next_) return;
      // Held here as a loaded machine holds the server's thread back.
      pause_next_ = false;
      paused_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !paused_; });
    };
    result_ = std::async(std::launch::async, [this, options] {
      return serve_login_callback(
          listener_.get(), kState,
          [this](velmora_shell::JsonText payload) {
            std::lock_guard lock(mutex_);
            emitted_.push_back(std::move(payload.text));
          },
          options);
    });
  }
  ~Server() {
    if (result_.valid()) result_.wait();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const { return port_; }
  bool finished_within(std::chrono::milliseconds wait) {
    return result_.wait_for(wait) == std::future_status::ready;
  }
  velmora_shell::Status result() { return result_.get(); }
  std::vector<std::string> emitted() {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  std::vector<std::string> rejected() {
    std::lock_guard lock(mutex_);
    return rejected_;
  }

  // The server's thread stops at its next rejection of a connection, until resume().
  void pause_at_next_rejection() {
    std::lock_guard lock(mutex_);
    pause_next_ = true;
  }
  bool wait_paused() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [this] { return paused_; });
  }
  void resume() {
    std::lock_guard lock(mutex_);
    paused_ = false;
    changed_.notify_all();
  }

 private:
  velmora_shell::SystemClock system_clock_;
  velmora_shell::UniqueFd listener_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool pause_next_ = false;
  bool paused_ = false;
  std::vector<std::string> emitted_;
  std::vector<std::string> rejected_;
  std::future<velmora_shell::Status> result_;
};

TEST(LoginServerTest, RightCallbackEmitsOnceAndAnswersTheSuccessPage) {
  Server server;
  auto client = connect_loopback(server.port());
  ASSERT_TRUE(send_text(client, callback_request(kState)));
  EXPECT_EQ(read_until_closed(client), login_page_response(true));
  ASSERT_TRUE(server.finished_within(5s));
  EXPECT_TRUE(server.result().ok());
  EXPECT_EQ(server.emitted(), std::vector<std::string>{std::string(kPayload)});
}

// A browser's speculative connection that never speaks used to take the flow with it, and
// the real callback behind it was refused.
TEST(LoginServerTest, SilentConnectionIsClosedAtItsTimeLimitAndTheFlowGoesOn) {
  velmora_shell::memory::ManualClock clock;
  Server server(10s, 300ms, &clock);
  auto silent = connect_loopback(server.port());
  ASSERT_TRUE(silent.valid());
  expect_stranger_answered(server.port());
  clock.advance(299ms);
  expect_stranger_answered(server.port());
  EXPECT_FALSE(has_input(silent));  // still open just before its limit
  clock.advance(1ms);
  EXPECT_EQ(read_until_closed(silent), "");  // closed without an answer
  EXPECT_FALSE(server.finished_within(0ms));
  EXPECT_EQ(server.rejected(), (std::vector<std::string>{
                                   "auth callback state mismatch", "auth callback state mismatch",
                                   "Resource temporarily unavailable (os error 11)"}));

  auto real = connect_loopback(server.port());
  ASSERT_TRUE(send_text(real, callback_request(kState)));
  EXPECT_EQ(read_until_closed(real), login_page_response(true));
  real.reset();  // the page was read: the server need not wait its drain time
  ASSERT_TRUE(server.finished_within(5s));
  EXPECT_TRUE(server.result().ok());
  EXPECT_EQ(server.emitted().size(), 1u);
}

TEST(LoginServerTest, ClosedOrMalformedConnectionsAreDroppedAndServingGoesOn) {
  Server server;
  connect_loopback(server.port());  // opens and closes at once: an empty read
  {
    auto one_word = connect_loopback(server.port());
    ASSERT_TRUE(send_text(one_word, "GET\r\n\r\n"));
    EXPECT_EQ(read_until_closed(one_word), "");  // no response at all
  }
  EXPECT_FALSE(server.finished_within(100ms));
  auto real = connect_loopback(server.port());
  ASSERT_TRUE(send_text(real, callback_request(kState)));
  EXPECT_EQ(read_until_closed(real), login_page_response(true));
  ASSERT_TRUE(server.finished_within(5s));
  EXPECT_EQ(server.rejected(), (std::vector<std::string>{"invalid auth callback request",
                                                         "invalid auth callback request"}));
}

// Anyone on the machine can reach the port: a wrong state gets the failure page, emits
// nothing, and the flow keeps waiting for its own browser.
TEST(LoginServerTest, WrongStateIsAnsweredAndTheFlowKeepsWaiting) {
  Server server;
  for (const std::string& request : {callback_request("ffffffffffffffffffffffffffffffff"),
                                     std::string("GET /auth/callback HTTP/1.1\r\n\r\n")}) {
    auto stranger = connect_loopback(server.port());
    ASSERT_TRUE(send_text(stranger, request));
    EXPECT_EQ(read_until_closed(stranger), login_page_response(false));
  }
  EXPECT_FALSE(server.finished_within(100ms));
  EXPECT_TRUE(server.emitted().empty());

  auto real = connect_loopback(server.port());
  ASSERT_TRUE(send_text(real, callback_request(kState)));
  EXPECT_EQ(read_until_closed(real), login_page_response(true));
  ASSERT_TRUE(server.finished_within(5s));
  EXPECT_EQ(server.emitted().size(), 1u);
  EXPECT_EQ(server.rejected(), (std::vector<std::string>{"auth callback state mismatch",
                                                         "auth callback state mismatch"}));
}

// A single read used to miss a request line that arrived in two pieces.
TEST(LoginServerTest, RequestLineInTwoPiecesIsReadWhole) {
  testing::NotingClock clock;
  const auto start = clock.now();
  Server server(10s, kLoginReadTimeout, &clock);
  const std::string request = callback_request(kState);
  const size_t cut = request.find("expire_at");
  auto client = connect_loopback(server.port());
  ASSERT_TRUE(send_text(client, request.substr(0, cut)));
  // The server has read the first piece once it waits for the rest of the line: its wait then
  // ends at the connection's read time, not at its first-byte time.
  ASSERT_TRUE(testing::wait_until([&] {
    const auto sleeps = clock.sleeps();
    return clock.sleepers() == 1 && !sleeps.empty() &&
           sleeps.back().from + sleeps.back().length == start + kLoginReadTimeout;
  }));
  EXPECT_FALSE(has_input(client));
  ASSERT_TRUE(send_text(client, request.substr(cut)));
  EXPECT_EQ(read_until_closed(client), login_page_response(true));
  client.reset();  // the page was read: the server's drain ends without the clock
  ASSERT_TRUE(server.finished_within(5s));
  EXPECT_EQ(server.emitted(), std::vector<std::string>{std::string(kPayload)});
}

// A token with a NUL used to get the success page, and the keyring kept it cut at the NUL.
TEST(LoginServerTest, RightStateWithoutUsableCredentialsEndsTheFlowWithTheFailurePage) {
  const std::string missing = "auth callback missing credentials";
  const std::string control = "auth callback credentials hold a control character";
  const std::pair<std::string, std::string> cases[] = {
      {"token=&expire_at=1&user=u", missing},
      {"token=SECRETTOKEN%00TAIL&expire_at=1&user=u", control},
      {"token=SECRET%0ATOKEN&expire_at=1&user=u", control},
      {"token=SECRET%1BTOKEN&expire_at=1&user=u", control},
      {"token=t&expire_at=1%00&user=u", control},
      {"token=t&expire_at=1%0A&user=u", control},
      {"token=t&expire_at=%1B1&user=u", control},
      {"token=t&expire_at=1&user=%7B%00%7D", control},
      {"token=t&expire_at=1&user=u%0AX-Injected:%201", control},
      {"token=t&expire_at=1&user=%1B%5B2J", control},
  };
  for (const auto& [query, error] : cases) {
    Server server;
    auto client = connect_loopback(server.port());
    ASSERT_TRUE(send_text(client, "GET /auth/callback?state=" + std::string(kState) + "&" + query +
                                      " HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(read_until_closed(client), login_page_response(false)) << query;
    client.reset();
    ASSERT_TRUE(server.finished_within(5s)) << query;
    auto result = server.result();
    ASSERT_FALSE(result.ok()) << query;
    EXPECT_EQ(result.error(), error) << query;
    EXPECT_TRUE(server.emitted().empty()) << query;
  }
}

// A request line cut off at 16 KiB could hand the pages a cut-off token or profile.
TEST(LoginServerTest, OverlongRequestLineGetsTheFailurePageAndServingGoesOn) {
  Server server;
  {
    auto client = connect_loopback(server.port());
    ASSERT_TRUE(send_text(client, "GET /auth/callback?state=" + std::string(kState) +
                                      "&expire_at=1&user=u&token=" + std::string(20000, 't') +
                                      " HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(read_until_closed(client), login_page_response(false));
  }
  EXPECT_FALSE(server.finished_within(100ms));
  EXPECT_TRUE(server.emitted().empty());
  auto real = connect_loopback(server.port());
  ASSERT_TRUE(send_text(real, callback_request(kState)));
  EXPECT_EQ(read_until_closed(real), login_page_response(true));
  ASSERT_TRUE(server.finished_within(5s));
  EXPECT_EQ(server.rejected(), std::vector<std::string>{"request line too long"});
}

// A flow whose browser never called back used to wait for the rest of the program's life.
TEST(LoginServerTest, DeadlineEndsAFlowThatNobodyCalls) {
  velmora_shell::memory::ManualClock clock;
  Server server(10min, kLoginReadTimeout, &clock);
  clock.advance(10min - 1ms);
  expect_stranger_answered(server.port());  // still serving just before the deadline
  EXPECT_FALSE(server.finished_within(0ms));
  clock.advance(1ms);
  ASSERT_TRUE(server.finished_within(5s));
  auto result = server.result();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "no callback arrived before the sign-in expired");
  EXPECT_TRUE(server.emitted().empty());
}

// A local program that keeps connecting used to keep an expired flow alive: every accepted
// connection got the whole read time, past the deadline.
TEST(LoginServerTest, DeadlineHoldsWhileConnectionsKeepArriving) {
  testing::NotingClock clock;
  const auto deadline = clock.now() + 1750ms;
  Server server(1750ms, kLoginReadTimeout, &clock);
  std::vector<velmora_shell::UniqueFd> silent;
  for (int step = 0; step < 4; ++step) {
    if (step > 0) clock.advance(500ms);
    silent.push_back(connect_loopback(server.port()));
    expect_stranger_answered(server.port());
    EXPECT_FALSE(server.finished_within(0ms)) << step;
  }
  // Every connection's read time reaches past the deadline; the server's wait does not.
  EXPECT_TRUE(testing::wait_until([&] {
    const auto sleeps = clock.sleeps();
    return clock.sleepers() == 1 && sleeps.back().from + sleeps.back().length == deadline;
  }));
  clock.advance(250ms);
  ASSERT_TRUE(server.finished_within(5s));
  auto result = server.result();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "no callback arrived before the sign-in expired");
}

// Silent connections (pre-connections, or a local program holding the port) used to be
// served one after another, each for its whole read time, while the browser's callback waited.
TEST(LoginServerTest, RightCallbackIsAnsweredAtOnceWhateverElseIsConnected) {
  for (const int silent_count : {10, 40}) {
    Server server;
    std::vector<velmora_shell::UniqueFd> silent;
    for (int i = 0; i < silent_count; ++i) silent.push_back(connect_loopback(server.port()));
    const auto sent_at = std::chrono::steady_clock::now();
    auto real = connect_loopback(server.port());
    ASSERT_TRUE(send_text(real, callback_request(kState)));
    EXPECT_EQ(read_until_closed(real, 5s), login_page_response(true)) << silent_count;
    EXPECT_LT(std::chrono::steady_clock::now() - sent_at, 2s) << silent_count;
    ASSERT_TRUE(server.finished_within(5s));
    EXPECT_TRUE(server.result().ok());
    EXPECT_EQ(server.emitted(), std::vector<std::string>{std::string(kPayload)});
  }
}

// With the table full of connections that had each sent a byte, the browser's whole request
// was taken for silent while the server's thread was held back, and closed unread to make room
// for the next newcomer: the sign-in expired. No connection is closed for room before it has
// been read.
TEST(LoginServerTest, BrowserRequestSurvivesAFloodWhileTheServerIsHeldBack) {
  for (int run = 0; run < 10; ++run) {
    velmora_shell::memory::ManualClock clock;  // no time limit passes
    Server server(10s, kLoginReadTimeout, &clock, 64);
    std::vector<velmora_shell::UniqueFd> flood;
    for (size_t i = 0; i + 1 < kLoginMaxConnections; ++i) {
      flood.push_back(connect_loopback(server.port()));
      ASSERT_TRUE(send_text(flood.back(), "G")) << run;
    }
    expect_stranger_answered(server.port());

    server.pause_at_next_rejection();
    auto held = connect_loopback(server.port());
    ASSERT_TRUE(send_text(held, callback_request("ffffffffffffffffffffffffffffffff")));
    ASSERT_TRUE(server.wait_paused()) << run;
    auto browser = connect_loopback(server.port());
    ASSERT_TRUE(send_text(browser, callback_request(kState)));
    for (size_t i = 0; i < 2 * kLoginMaxConnections; ++i) {
      flood.push_back(connect_loopback(server.port()));
      ASSERT_TRUE(send_text(flood.back(), "G")) << run;
    }
    server.resume();

    EXPECT_EQ(read_until_closed(browser, 5s), login_page_response(true)) << run;
    // The answered peers gone, the server's drain ends without the clock.
    browser.reset();
    held.reset();
    if (!server.finished_within(5s)) {
      ADD_FAILURE() << "the flow did not end, run " << run;
      clock.advance(1h);  // its deadline ends it
      return;
    }
    EXPECT_TRUE(server.result().ok()) << run;
    EXPECT_EQ(server.emitted(), std::vector<std::string>{std::string(kPayload)}) << run;
  }
}

// A request line that never ends could carry a cut-off token: it used to be judged as it
// stood and its credentials handed to the pages.
TEST(LoginServerTest, RequestLineWithoutItsEndGetsTheFailurePage) {
  const std::string cut =
      "GET /auth/callback?state=" + std::string(kState) + "&expire_at=1700000000&user=u&token=to";
  for (const bool peer_ends : {false, true}) {
    Server server(10s, 300ms);
    {
      auto client = connect_loopback(server.port());
      ASSERT_TRUE(send_text(client, cut));
      if (peer_ends) ::shutdown(client.get(), SHUT_WR);
      EXPECT_EQ(read_until_closed(client), login_page_response(false)) << peer_ends;
    }
    EXPECT_FALSE(server.finished_within(100ms)) << peer_ends;
    EXPECT_TRUE(server.emitted().empty()) << peer_ends;
    auto real = connect_loopback(server.port());
    ASSERT_TRUE(send_text(real, callback_request(kState)));
    EXPECT_EQ(read_until_closed(real), login_page_response(true)) << peer_ends;
    ASSERT_TRUE(server.finished_within(5s));
    EXPECT_EQ(server.emitted(), std::vector<std::string>{std::string(kPayload)}) << peer_ends;
  }
}

}  // namespace
}  // namespace velmora
