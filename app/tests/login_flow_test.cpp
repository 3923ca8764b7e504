// Starting a sign-in against the in-memory shell: the answer, the address that is opened, the
// re-open of a waiting flow, and the flow's return to idle however its callback thread ends.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>

#include "commands/dispatcher.h"
#include "signin/login_callback.h"
#include "signin/login_flow.h"
#include "signin/login_page.h"
#include "startup/states.h"
#include "support/loopback_client.h"
#include "support/wait_until.h"
#include "velmora_shell/memory_shell.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::connect_loopback;
using testing::read_until_closed;
using testing::send_text;
using testing::wait_until;

constexpr std::string_view kLoginPage = "https://site.example/desktop-login";

struct Started {
  std::string auth_url;
  bool opened = false;
  uint16_t port = 0;
  std::string state;
};

class LoginFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    flow_ = std::make_shared<LoginFlowState>();
    velmora_shell::ShellBuilder builder;
    builder.manage(flow_);
    builder.on_command(dispatch_command);
    ASSERT_TRUE(shell_.run(std::move(builder), velmora_shell::AppContext{}).ok());
  }

  // Starts a flow and reads its answer apart; fails the test on an error answer.
  Started start(std::chrono::milliseconds deadline = 5s) {
    auto answer = start_login_flow(shell_, std::string(kLoginPage), deadline);
    EXPECT_TRUE(answer.ok()) << answer.error();
    if (!answer.ok()) return {};
    static const std::regex form(
        R"re(\{"auth_url":"(https://site\.example/desktop-login\?callback=http%3A%2F%2F127\.0\.0\.1%3A(\d+)%2Fauth%2Fcallback&state=([0-9a-f]{32}))","opened":(true|false)\})re");
    std::smatch m;
    EXPECT_TRUE(std::regex_match(answer->text, m, form)) << answer->text;
    if (m.empty()) return {};
    return {m[1], m[4] == "true", static_cast<uint16_t>(std::stoi(m[2])), m[3]};
  }

  static std::string callback(std::string_view state) {
    return "GET /auth/callback?state=" + std::string(state) +
           "&token=T&expire_at=1700000000&user=%7B%7D HTTP/1.1\r\n\r\n";
  }

  bool idle() {
    std::lock_guard lock(flow_->mutex);
    return !flow_->in_progress && !flow_->active_auth_url;
  }
  // The flow's thread outlives the flow (its listener stays bound): wait for the flow itself.
  bool becomes_idle() {
    return wait_until([&] { return idle(); }, 10s);
  }

  // The flows' deadlines run on the shell's manual clock.
  void pass(std::chrono::milliseconds time) { shell_.manual_clock().advance(time); }

  velmora_shell::memory::MemoryShell shell_;
  std::shared_ptr<LoginFlowState> flow_;
};

TEST_F(LoginFlowTest, StartOpensTheAuthorisationAddressAndCompletesOnTheCallback) {
  const Started flow = start();
  EXPECT_TRUE(flow.opened);
  EXPECT_EQ(shell_.opened_urls(), std::vector<std::string>{flow.auth_url});
  {
    std::lock_guard lock(flow_->mutex);
    EXPECT_TRUE(flow_->in_progress);
    EXPECT_EQ(flow_->active_auth_url, flow.auth_url);
  }

  auto browser = connect_loopback(flow.port);
  ASSERT_TRUE(send_text(browser, callback(flow.state)));
  EXPECT_EQ(read_until_closed(browser), login_page_response(true));
  browser.reset();
  ASSERT_TRUE(becomes_idle());
  EXPECT_EQ(shell_.events("auth-callback"),
            std::vector<std::string>{R"({"token":"T","expire_at":"1700000000","user":"{}"})"});
}

TEST_F(LoginFlowTest, SecondStartWhileWaitingReopensTheSameAddress) {
  const Started first = start();
  const Started second = start();
  EXPECT_EQ(second.auth_url, first.auth_url);
  EXPECT_TRUE(second.opened);
  EXPECT_EQ(shell_.opened_urls(), (std::vector<std::string>{first.auth_url, first.auth_url}));
  EXPECT_EQ(shell_.running_threads(), 1);  // no second listener

  auto browser = connect_loopback(first.port);
  ASSERT_TRUE(send_text(browser, callback(first.state)));
  read_until_closed(browser);
  browser.reset();
  ASSERT_TRUE(becomes_idle());

  const Started third = start();  // a fresh flow after the first ended
  EXPECT_NE(third.state, first.state);
  EXPECT_NE(third.auth_url, first.auth_url);
  auto again = connect_loopback(third.port);
  ASSERT_TRUE(send_text(again, callback(third.state)));
  read_until_closed(again);
  again.reset();
  ASSERT_TRUE(becomes_idle());
  EXPECT_EQ(shell_.events("auth-callback").size(), 2u);
}

// Another process guessing at the port must not complete the sign-in.
TEST_F(LoginFlowTest, WrongStateLeavesTheFlowWaitingAndEmitsNothing) {
  const Started flow = start();
  auto stranger = connect_loopback(flow.port);
  ASSERT_TRUE(send_text(stranger, callback(std::string(32, '0'))));
  EXPECT_EQ(read_until_closed(stranger), login_page_response(false));
  stranger.reset();
  // A wrong state emits before its page, if at all; a flow it ended would refuse the browser.
  EXPECT_TRUE(shell_.events("auth-callback").empty());
  EXPECT_FALSE(idle());

  auto browser = connect_loopback(flow.port);
  ASSERT_TRUE(send_text(browser, callback(flow.state)));
  EXPECT_EQ(read_until_closed(browser), login_page_response(true));
  browser.reset();
  ASSERT_TRUE(becomes_idle());
  EXPECT_EQ(shell_.events("auth-callback").size(), 1u);
  EXPECT_TRUE(shell_.events("login-flow-expired").empty());
}

// xdg-open starts, finds no browser and exits 3: the start already answered "opened", so the
// page learns it from an event, with the address it must offer by hand.
TEST_F(LoginFlowTest, AHandlerThatFindsNoBrowserIsToldToThePage) {
  const Started flow = start(200ms);
  EXPECT_TRUE(flow.opened);
  EXPECT_TRUE(shell_.events("login-browser-failed").empty());
  shell_.end_opened_urls_with_failure("xdg-open exited with status 3");
  EXPECT_EQ(shell_.events("login-browser-failed"),
            std::vector<std::string>{"{\"url\":\"" + flow.auth_url +
                                     "\",\"reason\":\"xdg-open exited with status 3\"}"});
  pass(200ms);
  ASSERT_TRUE(becomes_idle());
}

// A flow whose browser never called back used to stay waiting, and every later sign-in
// re-opened its dead address.
TEST_F(LoginFlowTest, DeadlineReturnsTheFlowToIdleAndTheNextStartIsFresh) {
  const Started stale = start(200ms);
  pass(200ms);
  ASSERT_TRUE(becomes_idle());
  EXPECT_TRUE(shell_.events("auth-callback").empty());
  // the page is told, for the address it offered
  EXPECT_EQ(shell_.events("login-flow-expired"),
            std::vector<std::string>{"{\"auth_url\":\"" + stale.auth_url + "\"}"});

  const Started fresh = start(200ms);
  EXPECT_NE(fresh.auth_url, stale.auth_url);
  pass(200ms);
  ASSERT_TRUE(becomes_idle());
}

// An ended flow used to close its listener at once, and another local program could bind the
// freed port while the login page might still send the browser there with the token.
TEST_F(LoginFlowTest, EndedFlowKeepsItsPortAnsweringTheFailurePageUntilTheNextFlow) {
  for (const bool by_deadline : {false, true}) {
    const Started ended = start(by_deadline ? 200ms : 5s);
    if (!by_deadline) {
      auto browser = connect_loopback(ended.port);
      ASSERT_TRUE(send_text(browser, callback(ended.state)));
      EXPECT_EQ(read_until_closed(browser), login_page_response(true));
    } else {
      pass(200ms);
    }
    ASSERT_TRUE(becomes_idle());
    const size_t signed_in = shell_.events("auth-callback").size();

    // Still bound: even the flow's own callback gets the failure page and emits nothing.
    for (int i = 0; i < 2; ++i) {
      auto late = connect_loopback(ended.port);
      ASSERT_TRUE(late.valid()) << by_deadline;
      ASSERT_TRUE(send_text(late, callback(ended.state)));
      EXPECT_EQ(read_until_closed(late), login_page_response(false)) << by_deadline;
    }
    EXPECT_EQ(shell_.events("auth-callback").size(), signed_in) << by_deadline;

    // The next flow lets the old port go.
    const Started next = start(200ms);
    EXPECT_NE(next.port, ended.port);
    EXPECT_TRUE(wait_until([&] { return !connect_loopback(ended.port).valid(); })) << by_deadline;
    pass(200ms);
    ASSERT_TRUE(becomes_idle());
  }
}

TEST_F(LoginFlowTest, BrowserThatCannotStartAnswersOpenedFalseAndKeepsWaiting) {
  shell_.fail_open_url("No such file or directory (os error 2)");
  const Started flow = start(200ms);
  EXPECT_FALSE(flow.opened);
  EXPECT_FALSE(flow.auth_url.empty());
  EXPECT_FALSE(idle());
  pass(200ms);
  ASSERT_TRUE(becomes_idle());
}

TEST_F(LoginFlowTest, StartWhileSettingUpIsRefused) {
  flow_->in_progress = true;  // another start has the flag but stored no address yet
  auto answer = start_login_flow(shell_, std::string(kLoginPage), 200ms);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Login is already being initialized. Please try again.");
  EXPECT_TRUE(flow_->in_progress);
  EXPECT_TRUE(shell_.opened_urls().empty());
}

// The flow used to stay "in progress" for good when its thread could not start.
TEST_F(LoginFlowTest, ThreadThatCannotStartLeavesTheFlowIdle) {
  shell_.fail_thread_creation(true);
  auto answer = start_login_flow(shell_, std::string(kLoginPage), 200ms);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().rfind("Unable to start the login callback thread: ", 0), 0u)
      << answer.error();
  EXPECT_TRUE(idle());
  EXPECT_TRUE(shell_.opened_urls().empty());
}

TEST_F(LoginFlowTest, OpenLoginUrlHandsOnlyWebAddressesToTheSystem) {
  EXPECT_EQ(open_login_url(shell_, "file:///etc/passwd"),
            std::optional<std::string>("Only http and https addresses can be opened"));
  EXPECT_EQ(open_login_url(shell_, "--no-sandbox"),
            std::optional<std::string>("Refusing to open an address that begins with \"-\""));
  EXPECT_TRUE(shell_.opened_urls().empty());

  EXPECT_EQ(open_login_url(shell_, "https://site.example/account"), std::nullopt);
  EXPECT_EQ(shell_.opened_urls(), std::vector<std::string>{"https://site.example/account"});
  shell_.fail_open_url("Permission denied (os error 13)");
  EXPECT_EQ(open_login_url(shell_, "https://site.example/account"),
            std::optional<std::string>("Permission denied (os error 13)"));
}

// The page receives the answer as the back end wrote it: auth_url first, then opened.
TEST_F(LoginFlowTest, CommandsAnswerThePageThroughTheDispatcher) {
  shell_.fail_open_url("No such file or directory (os error 2)");
  auto started = shell_.invoke("main", "start_login_flow",
                               nlohmann::json{{"loginUrl", "https://s.example/l"}});
  ASSERT_TRUE(started.ok()) << started.error();
  // Key order survives only in the text.
  EXPECT_EQ(started->text.rfind(R"({"auth_url":"https://s.example/l?callback=)", 0), 0u)
      << started->text;
  EXPECT_EQ(started->text.substr(started->text.size() - 17), R"(","opened":false})");
  const auto answer = nlohmann::json::parse(started->text);
  std::smatch m;
  const std::string auth_url = answer.at("auth_url");
  const std::regex port_and_state(R"(127\.0\.0\.1%3A(\d+)%2F.*&state=([0-9a-f]{32})$)");
  ASSERT_TRUE(std::regex_search(auth_url, m, port_and_state)) << auth_url;
  auto refused =
      shell_.invoke("main", "open_login_url", nlohmann::json{{"url", "javascript:alert(1)"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Only http and https addresses can be opened");

  // This flow has the product's deadline: end it with its callback.
  auto browser = connect_loopback(static_cast<uint16_t>(std::stoi(m[1])));
  ASSERT_TRUE(send_text(browser, callback(m[2].str())));
  EXPECT_EQ(read_until_closed(browser), login_page_response(true));
}

}  // namespace
}  // namespace velmora
