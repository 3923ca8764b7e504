/*
 * Drives dispatch_command with an in-memory shell that holds the program's states and windows, and
 * checks both parts of the outcome: whether the name was handled and what was answered. The
 * helpers build a CommandCall whose reply lands in a local variable, sent either from a given
 * window or from the first one permitted to make the call. The tests pin an order: an unknown name
 * is left unhandled, a known one is checked against the calling window, and then its arguments are
 * read key by key up to the first bad one. The last tests check get_api_url and the
 * CommandArguments conversions without the dispatcher.
 */
#include "commands/dispatcher.h"
#include "commands/callers.h"
#include "commands/signin_commands.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "common/names.h"
#include "startup/app_context.h"
#include "startup/states.h"
#include "support/app_test_log.h"
#include "velmora_shell/memory_shell.h"

namespace velmora {
namespace {

using nlohmann::json;
using velmora_shell::CommandArgs;
using velmora_shell::CommandCall;
using velmora_shell::CommandReply;
using velmora_shell::memory::MemoryShell;

// The order decides which window `call` uses: hide_window is open to all four and is therefore
// sent from the main one.
constexpr std::string_view kWindows[] = {kMainWindow, kSnipperWindow, kPopupWindow, kPanelWindow};

// A shell with the program's states and windows and the dispatcher as its command handler.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velmora_shell::ShellBuilder builder;
    builder.manage(std::make_shared<OcrState>())
        .manage(std::make_shared<MonitorState>())
        .manage(std::make_shared<LoginFlowState>())
        .on_command(dispatch_command);
    // Runs with the program's real context, so the windows are the configured ones. If this fails,
    // GoogleTest skips the test body, which would otherwise use a shell that is not running.
    ASSERT_TRUE(shell_.run(std::move(builder), build_app_context(nullptr)).ok());
  }

  // Calls the dispatcher directly, from the first window whose page may call the command (the
  // main one for an unknown name): whether it handled the name, and its answer.
  std::pair<bool, std::optional<CommandReply>> call(const std::string& name, CommandArgs args) {
    std::string window(kMainWindow);
    for (std::string_view label : kWindows) {
      if (window_may_call(label, name)) {
        window = label;
        break;
      }
    }
    return call_from(window, name, std::move(args));
  }

  std::pair<bool, std::optional<CommandReply>> call_from(const std::string& window,
                                                         const std::string& name,
                                                         CommandArgs args) {
    // Stays empty if the command gives no answer, so a test can tell a missing reply from a
    // refusal.
    std::optional<CommandReply> answer;
    // The callback writes to a local by reference, so the reply has to arrive before
    // dispatch_command returns. A command that answers later cannot be tested through this helper.
    CommandCall c{shell_, window, name, std::move(args),
                  [&](CommandReply r) { answer.emplace(std::move(r)); }};
    bool handled = dispatch_command(c);
    return {handled, std::move(answer)};
  }

  MemoryShell shell_;
};

const json kRect = {{"x", 1}, {"y", 2}, {"width", 30}, {"height", 40}};

// Any page could call any command: a fault in the translation panel's script signed the user
// in with a forged token, and the result page steered the sign-in to another address. Each
// page may call only what it calls; anything else is refused before its arguments are read.
TEST_F(DispatcherTest, EachWindowCallsOnlyItsOwnCommands) {
  const std::string main(kMainWindow), snipper(kSnipperWindow), popup(kPopupWindow),
      panel(kPanelWindow);
  // The full table of commands and the windows that may call them. A new command or a wider
  // permission has to be entered here, or its refusals go unchecked.
  const std::map<std::string, std::set<std::string>> allowed = {
      {"on_snipped", {snipper}},
      {"on_monitor_region_selected", {snipper}},
      {"hide_window", {main, snipper, popup, panel}},
      {"get_api_url", {main}},
      {"change_ocr_model", {main}},
      {"minimize_window", {main}},
      {"start_monitoring", {main}},
      {"stop_monitoring", {main}},
      {"resize_popup", {popup}},
      {"show_translation_panel", {main}},
      {"show_snipper", {main}},
      {"start_login_flow", {main}},
      {"open_login_url", {main}},
  };
  testing::LogTail log;
  for (const auto& [command, windows] : allowed) {
    // "elsewhere" is the label of no configured window; it has to be refused every command,
    // hide_window included.
    for (const std::string& window : {main, snipper, popup, panel, std::string("elsewhere")}) {
      EXPECT_EQ(window_may_call(window, command), windows.count(window) == 1)
          << command << " from " << window;
      // Permitted pairs are checked through window_may_call alone and not sent, so that no command
      // runs and the records stay empty for the check after the loops.
      if (windows.count(window) == 1) continue;
      // An empty payload: a call that were let through would be refused for its first key.
      const size_t logged = log.messages().size();
      // A refused command still counts as handled: the page gets the text about its window and not
      // the one for a command that was not found.
      auto [handled, answer] = call_from(window, command, json::object());
      ASSERT_TRUE(handled && answer && !answer->ok()) << command << " from " << window;
      EXPECT_EQ(answer->error(),
                "command `" + command + "` is not available to the window `" + window + "`");
      const auto lines = log.messages();
      // Exactly one new line for each refusal, counted from the size taken just before the call.
      ASSERT_EQ(lines.size(), logged + 1) << command << " from " << window;
      EXPECT_EQ(lines.back(), "Refused the command " + command + " from the window " + window);
    }
  }
  // After all refused calls the shell has recorded nothing and no sign-in has begun, so the
  // refusal came before any effect.
  EXPECT_TRUE(shell_.records().empty());
  EXPECT_FALSE(shell_.state<LoginFlowState>().in_progress.load());
}

TEST_F(DispatcherTest, RefusalsNameTheFirstFailingKey) {
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  // Three kinds of refusal: a wrong JSON type, a whole number out of range, and a missing key.
  // 2147483648 and -2147483649 are one step past the ends of i32. The cases for intervalMs give
  // valid values for the four keys read before it, since a bad one there would be reported
  // instead. Key names are case-sensitive: "URL" does not stand in for "url".
  const std::vector<Case> cases = {
      {"on_snipped",
       {{"x", 10.5}, {"y", 2}, {"width", 3}, {"height", 4}},
       "invalid args `x` for command `on_snipped`: invalid type: floating point `10.5`, expected "
       "i32"},
      {"on_snipped",
       {{"x", 2147483648LL}, {"y", 2}, {"width", 3}, {"height", 4}},
       "invalid args `x` for command `on_snipped`: invalid value: integer `2147483648`, expected "
       "i32"},
      {"on_snipped",
       {{"x", -2147483649LL}, {"y", 2}, {"width", 3}, {"height", 4}},
       "invalid args `x` for command `on_snipped`: invalid value: integer `-2147483649`, expected "
       "i32"},
      {"show_translation_panel",
       {{"x", 1}, {"y", "2"}, {"width", 3}, {"height", 4}},
       "invalid args `y` for command `show_translation_panel`: invalid type: string \"2\", "
       "expected i32"},
      // Both x and height missing: only x is reported.
      {"on_monitor_region_selected",
       {{"y", 2}, {"width", 3}},
       "invalid args `x` for command `on_monitor_region_selected`: command "
       "on_monitor_region_selected missing required key x"},
      {"start_monitoring",
       {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}, {"intervalMs", -1}},
       "invalid args `intervalMs` for command `start_monitoring`: invalid value: integer `-1`, "
       "expected u64"},
      {"start_monitoring",
       {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}, {"intervalMs", 1000.5}},
       "invalid args `intervalMs` for command `start_monitoring`: invalid type: floating point "
       "`1000.5`, expected u64"},
      {"start_monitoring",
       {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}},
       "invalid args `intervalMs` for command `start_monitoring`: command start_monitoring missing "
       "required key intervalMs"},
      // Null is present and of the wrong type, not missing.
      {"show_snipper",
       {{"mode", nullptr}},
       "invalid args `mode` for command `show_snipper`: invalid type: null, expected a string"},
      {"hide_window",
       {{"label", 5}},
       "invalid args `label` for command `hide_window`: invalid type: integer `5`, expected a "
       "string"},
      {"minimize_window",
       {{"label", true}},
       "invalid args `label` for command `minimize_window`: invalid type: boolean `true`, expected "
       "a string"},
      {"resize_popup",
       {{"width", "300"}, {"height", 200}},
       "invalid args `width` for command `resize_popup`: invalid type: string \"300\", expected "
       "f64"},
      {"resize_popup",
       {{"width", 300}, {"height", json::array()}},
       "invalid args `height` for command `resize_popup`: invalid type: sequence, expected f64"},
      {"change_ocr_model",
       {{"modelType", json::object()}},
       "invalid args `modelType` for command `change_ocr_model`: invalid type: map, expected a "
       "string"},
      {"start_login_flow", json::object(),
       "invalid args `loginUrl` for command `start_login_flow`: command start_login_flow missing "
       "required key loginUrl"},
      {"open_login_url",
       {{"URL", "https://x"}},
       "invalid args `url` for command `open_login_url`: command open_login_url missing required "
       "key url"},
  };
  for (const auto& c : cases) {
    // Sent from a window that may call the command, so the refusal can be about the arguments
    // alone.
    auto [handled, answer] = call(c.command, c.args);
    EXPECT_TRUE(handled) << c.command;
    ASSERT_TRUE(answer.has_value()) << c.command;
    ASSERT_FALSE(answer->ok()) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer->error(), c.error);
  }
  // No refusal touched any state.
  EXPECT_TRUE(shell_.records().empty());
}

TEST_F(DispatcherTest, BytesPayloadRefusesTheFirstKey) {
  const std::vector<uint8_t> bytes{1, 2, 3};
  // Each command is paired with the key it reads first, which is the one the refusal names.
  // get_api_url and stop_monitoring read no keys and follow separately below.
  const std::pair<const char*, const char*> cases[] = {
      {"on_snipped", "x"},          {"on_monitor_region_selected", "x"},
      {"hide_window", "label"},     {"change_ocr_model", "modelType"},
      {"minimize_window", "label"}, {"start_monitoring", "x"},
      {"resize_popup", "width"},    {"show_translation_panel", "x"},
      {"show_snipper", "mode"},     {"start_login_flow", "loginUrl"},
      {"open_login_url", "url"},
  };
  for (const auto& [command, key] : cases) {
    auto [handled, answer] = call(command, bytes);
    ASSERT_TRUE(handled && answer && !answer->ok()) << command;
    EXPECT_EQ(answer->error(), "invalid args `" + std::string(key) + "` for command `" + command +
                                   "`: command " + command + " expected a value for key " + key +
                                   " but the IPC call used a bytes payload");
  }
  // Commands without arguments do not read the payload.
  auto [handled, answer] = call("get_api_url", bytes);
  EXPECT_TRUE(handled && answer && answer->ok());
  // The two names were already declared by the structured binding above; tie assigns to both of
  // them again.
  std::tie(handled, answer) = call("stop_monitoring", bytes);
  EXPECT_TRUE(handled && answer && answer->ok());
}

TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
  // Names are compared exactly: a capital letter, a trailing space or newline, one letter more or
  // no letters at all make a different name. The dispatcher then neither handles the call nor
  // answers it, which leaves the reply to the shell.
  for (const char* name : {"Hide_window", "hide_window ", "", "get_api_urls", "on_snipped\n"}) {
    auto [handled, answer] = call(name, json{{"label", "main"}});
    EXPECT_FALSE(handled) << name;
    EXPECT_FALSE(answer.has_value()) << name;
  }
  // Through the shell the page gets the not-found text.
  EXPECT_EQ(shell_.invoke("main", "Hide_window", json{{"label", "popup"}}).error(),
            "Command Hide_window not found");
}

TEST_F(DispatcherTest, ValidCallsAnswerTheirReplies) {
  struct Case {
    const char* command;
    json args;
  };
  // Extra keys are ignored.
  const Case cases[] = {
      {"hide_window", {{"label", "popup"}, {"extra", 1}}},
      {"minimize_window", {{"label", "main"}}},
      {"resize_popup", {{"width", 300}, {"height", 200.5}}},
      {"stop_monitoring", {{"label", "x"}}},
  };
  // These commands have nothing to return, so their success is the JSON text null. resize_popup
  // takes a whole number and a fraction alike, since both of its arguments are f64.
  for (const auto& c : cases) {
    auto [handled, answer] = call(c.command, c.args);
    ASSERT_TRUE(handled && answer) << c.command;
    ASSERT_TRUE(answer->ok()) << c.command << ": " << answer->error();
    EXPECT_EQ(answer->value().text, "null") << c.command;
  }
  auto [handled, first] = call("get_api_url", json{{"label", "main"}});
  auto [again, second] = call("get_api_url", json::object());
  ASSERT_TRUE(first && first->ok() && second && second->ok());
  // The reply is JSON, so the address arrives in quotes. The argument sent with the first call has
  // no influence on it.
  EXPECT_EQ(first->value().text, "\"" + get_api_url() + "\"");
  EXPECT_EQ(first->value().text, second->value().text);
}

TEST(ApiUrlTest, IsAnOriginWithoutTrailingSlash) {
  const std::string url = get_api_url();
  // Plain http is accepted for the local machine alone; any other address has to use https.
  EXPECT_TRUE(url.rfind("https://", 0) == 0 || url.rfind("http://127.0.0.1", 0) == 0 ||
              url.rfind("http://localhost", 0) == 0)
      << url;
  EXPECT_NE(url.back(), '/');
  EXPECT_EQ(url.find('/', url.find("://") + 3), std::string::npos) << url;
}

TEST(CommandArgumentsTest, ConversionsByWidth) {
  MemoryShell shell;
  auto args_of = [&](json value) {
    // Puts the value under the key "k" of a made-up command. The reply callback is left empty, as
    // the arguments are read directly and nothing is dispatched.
    return CommandCall{shell, "main", "cmd", json{{"k", std::move(value)}}, {}};
  };
  auto i32 = [&](json v) {
    auto c = args_of(std::move(v));
    return CommandArguments(c).i32("k");
  };
  auto u64 = [&](json v) {
    auto c = args_of(std::move(v));
    return CommandArguments(c).u64("k");
  };
  auto f64 = [&](json v) {
    auto c = args_of(std::move(v));
    return CommandArguments(c).f64("k");
  };
  // Both ends of the i32 range are still accepted; the test of refusals has the values one step
  // beyond them.
  EXPECT_EQ(i32(-2147483648LL), INT32_MIN);
  EXPECT_EQ(i32(2147483647), INT32_MAX);
  EXPECT_EQ(i32(json::parse("7")), 7);
  // The spelling decides, not the value: the JSON parser stores 7.0 and 1e2 as floating point, and
  // an integer argument refuses those even when they are whole.
  EXPECT_THROW(i32(json::parse("7.0")), ArgumentRefusal);
  EXPECT_THROW(i32(json::parse("1e2")), ArgumentRefusal);
  EXPECT_EQ(u64(0), 0u);
  EXPECT_EQ(u64(json::parse("18446744073709551615")), UINT64_MAX);
  EXPECT_THROW(u64(json::parse("18446744073709551616")), ArgumentRefusal);  // read as a float
  EXPECT_DOUBLE_EQ(f64(300), 300.0);
  EXPECT_DOUBLE_EQ(f64(-1.25), -1.25);
  // An f64 accepts integers of any size the parser keeps, at the cost of precision: a double
  // cannot hold this number exactly, and both sides round to 18446744073709551616.
  EXPECT_DOUBLE_EQ(f64(json::parse("18446744073709551615")), 18446744073709551615.0);
  // Null and booleans are refused and not turned into 0, so a page's missing number cannot pass as
  // a size of zero.
  EXPECT_THROW(f64(nullptr), ArgumentRefusal);
  EXPECT_THROW(f64(false), ArgumentRefusal);
}

}  // namespace
}  // namespace velmora
