// The whole sign-in road without a screen: the flow opens its address with the stand-in
// browser, whose login page on the stand-in service redirects to our callback server.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "signin/login_flow.h"
#include "startup/states.h"
#include "support/wait_until.h"
#include "velmora_shell/memory_shell.h"

extern char** environ;

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;
namespace fs = std::filesystem;

const std::string kStandinDir = std::string(VORN_SOURCE_DIR) + "/tests/e2e/standin";

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The stand-in service in a process of its own, on a free port.
class Standin {
 public:
  explicit Standin(const std::string& login_mode) {
    char pattern[] = "/tmp/velmora-standin-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    const std::string port_file = folder_ + "/port";
    pid_ = spawn({"/usr/bin/python3", kStandinDir + "/standin.py", "--port", "0", "--port-file",
                  port_file, "--login", login_mode});
    for (int i = 0; i < 200 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(50ms);
    std::ifstream(port_file) >> port_;
  }
  ~Standin() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(folder_);
  }
  int port() const { return port_; }
  const std::string& folder() const { return folder_; }
  std::string login_page() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/desktop-login";
  }

 private:
  std::string folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

class LoginStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    flow_ = std::make_shared<LoginFlowState>();
    velmora_shell::ShellBuilder builder;
    builder.manage(flow_);
    ASSERT_TRUE(shell_.run(std::move(builder), velmora_shell::AppContext{}).ok());
  }

  // Starts a flow and hands its address to the stand-in browser, as the desktop shell would.
  void sign_in(const Standin& service, std::chrono::milliseconds deadline) {
    ASSERT_GT(service.port(), 0) << "the stand-in service did not start";
    auto answer = start_login_flow(shell_, service.login_page(), deadline);
    ASSERT_TRUE(answer.ok()) << answer.error();
    const std::string auth_url = nlohmann::json::parse(answer->text).at("auth_url");
    ::setenv("VELMORA_STANDIN_OPEN_LOG", (service.folder() + "/browser.log").c_str(), 1);
    const pid_t browser = spawn({kStandinDir + "/xdg-open", auth_url});
    ASSERT_GT(browser, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(browser, &status, 0), browser);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // Waits until the stand-in browser has loaded the page it was sent to (the callback's).
  static bool browser_finished(const Standin& service) {
    for (int i = 0; i < 200; ++i) {
      std::ifstream log(service.folder() + "/browser.log");
      for (std::string line; std::getline(log, line);) {
        if (line.rfind("loaded ", 0) == 0 || line.rfind("failed ", 0) == 0) return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  bool idle() {
    std::lock_guard lock(flow_->mutex);
    return !flow_->in_progress && !flow_->active_auth_url;
  }

  velmora_shell::memory::MemoryShell shell_;
  std::shared_ptr<LoginFlowState> flow_;
};

TEST_F(LoginStandinTest, BrowserLoginReachesThePagesAsAuthCallback) {
  Standin service("ok");
  sign_in(service, 20s);
  ASSERT_TRUE(wait_until([&] { return idle(); }, 20s));
  const auto events = shell_.events("auth-callback");
  ASSERT_EQ(events.size(), 1u);
  const auto payload = nlohmann::json::parse(events[0]);
  EXPECT_TRUE(
      std::regex_match(payload.at("token").get<std::string>(), std::regex("tok-[0-9a-f]+")));
  EXPECT_TRUE(std::regex_match(payload.at("expire_at").get<std::string>(), std::regex("[0-9]+")));
  const auto user = nlohmann::json::parse(payload.at("user").get<std::string>());
  EXPECT_EQ(user.at("email"), "ann@example.com");
  EXPECT_EQ(user.at("displayName"), "Ann Example");
}

TEST_F(LoginStandinTest, CallbackWithAnotherStateSignsNobodyIn) {
  Standin service("wrong-state");
  // The deadline runs on the shell's manual clock: it passes only when the test says so.
  sign_in(service, 10s);
  ASSERT_TRUE(browser_finished(service));
  EXPECT_FALSE(idle());  // answered with the failure page, still waiting for the real browser
  shell_.manual_clock().advance(10s);
  ASSERT_TRUE(wait_until([&] { return idle(); }, 10s));
  EXPECT_TRUE(shell_.events("auth-callback").empty());
}

}  // namespace
}  // namespace velmora
