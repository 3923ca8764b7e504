/*
 * Checks how the program starts: where it looks for ONNX Runtime, what it hands to the shell, and
 * which exit code and log lines each ending gives. The discovery tests work on temporary folders,
 * while the others call run_app or app_entry with an in-memory shell or a small one that fails or
 * gives a chosen answer. The environment and the log belong to the whole process, so EnvValue puts
 * ORT_DYLIB_PATH back where a test expects it to change, and a LogTail is created just before the
 * step whose lines it is to collect.
 */
#include "startup/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "startup/app.h"
#include "startup/states.h"
#include "support/app_test_log.h"
#include "velmora_shell/memory_shell.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using velmora_shell::memory::MemoryShell;

// Owns a folder for one test and deletes it with all its contents at the end. The process id keeps
// test programs running side by side apart, and the counter keeps folders within one program
// apart.
class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("velmora_startup_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    // A process id can be used again, so a folder left by an earlier run that was cut short is
    // emptied first.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  // Creates the missing parent folders too, so "resources/x" works in an empty folder. The content
  // is one letter and no real library, which is enough because the search goes by file name.
  void touch(const fs::path& relative) const {
    fs::create_directories((path_ / relative).parent_path());
    std::ofstream(path_ / relative) << "x";
  }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// Remembers a variable at construction and restores it at the end, also when an assertion leaves
// the test early. A variable that was not set is removed again and not left as an empty string.
class EnvValue {
 public:
  explicit EnvValue(const char* name) : name_(name) {
    // Copied into a string at once, because the pointer from getenv may no longer be valid after a
    // later setenv.
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  ~EnvValue() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(OnnxRuntimeDiscoveryTest, FindsTheLibraryBesideTheExecutable) {
  struct Case {
    std::vector<const char*> present;
    const char* found;  // nullptr: none
  };
  // The folder decides before the name: "resources" beats the executable's own folder even when it
  // only has the plain .so, as the fourth row shows. Within one folder the .so.1 name wins. A
  // Windows library or another .so does not count as found.
  const Case cases[] = {
      {{"resources/libonnxruntime.so.1", "libonnxruntime.so.1"}, "resources/libonnxruntime.so.1"},
      {{"libonnxruntime.so.1"}, "libonnxruntime.so.1"},
      {{"resources/libonnxruntime.so.1"}, "resources/libonnxruntime.so.1"},
      {{"resources/libonnxruntime.so", "libonnxruntime.so.1"}, "resources/libonnxruntime.so"},
      {{"libonnxruntime.so", "libonnxruntime.so.1"}, "libonnxruntime.so.1"},
      {{"libonnxruntime.so"}, "libonnxruntime.so"},
      {{"onnxruntime.dll", "resources/other.so"}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const char* p : c.present) dir.touch(p);
    auto found = find_onnx_runtime(dir.path());
    if (c.found) {
      EXPECT_EQ(found, dir.path() / c.found);
    } else {
      // The streamed value is evaluated only when the check fails, that is, when there is a value,
      // so the dereference does not touch an empty optional.
      EXPECT_FALSE(found.has_value()) << *found;
    }
  }
}

TEST(OnnxRuntimeDiscoveryTest, UserValueReplacedOnlyWhenALibraryIsFound) {
  testing::test_log_path();
  EnvValue keep("ORT_DYLIB_PATH");
  TempDir with;
  with.touch("libonnxruntime.so.1");
  TempDir without;

  ::setenv("ORT_DYLIB_PATH", "/user/choice.so", 1);
  testing::LogTail tail;
  // The executable itself does not exist; only the folder part of its path is used for the search.
  discover_onnx_runtime(with.path() / "velmora-ocr");
  EXPECT_STREQ(std::getenv("ORT_DYLIB_PATH"), (with.path() / "libonnxruntime.so.1").c_str());
  EXPECT_EQ(tail.messages(),
            (std::vector<std::string>{
                "Executable: " + (with.path() / "velmora-ocr").string(),
                "Using ONNX Runtime: " + (with.path() / "libonnxruntime.so.1").string()}));

  ::setenv("ORT_DYLIB_PATH", "/user/choice.so", 1);
  // A new tail starts empty, so the count of two covers this call alone and not the lines of the
  // one before.
  testing::LogTail tail2;
  discover_onnx_runtime(without.path() / "velmora-ocr");
  EXPECT_STREQ(std::getenv("ORT_DYLIB_PATH"), "/user/choice.so");
  ASSERT_EQ(tail2.messages().size(), 2u);
  EXPECT_EQ(tail2.messages()[1],
            "ONNX Runtime DLL was not found next to the installed application.");

  // Without an executable path nothing is logged and nothing changes.
  testing::LogTail tail3;
  discover_onnx_runtime(std::nullopt);
  EXPECT_TRUE(tail3.messages().empty());
  EXPECT_STREQ(std::getenv("ORT_DYLIB_PATH"), "/user/choice.so");
}

// A shell that runs: states, windows and setup as the shell sees them.
TEST(RunAppTest, HandsStatesHandlersAndContextToTheShell) {
  testing::test_log_path();
  // run_app goes through the library search as well, which may change this variable.
  EnvValue keep("ORT_DYLIB_PATH");
  TempDir exe_dir;
  MemoryShell shell;
  testing::LogTail tail;
  StartupOptions options;
  // An empty folder makes the outcome of the search certain, so the third log line below can be
  // compared exactly.
  options.executable = exe_dir.path() / "velmora-ocr";
  std::optional<velmora_shell::Shortcut> setup_shortcut;
  // Replaces the real setup, so no tray is made and no engine is loaded. It only notes the
  // shortcut it was given, which shows that run_app passes Alt+Q on.
  options.setup = [&](velmora_shell::AppHandle&, const velmora_shell::Shortcut& s) {
    setup_shortcut = s;
  };
  EXPECT_EQ(run_app(shell, nullptr, options), 0);
  EXPECT_EQ(setup_shortcut, (velmora_shell::Shortcut{velmora_shell::Modifier::Alt, "Q"}));

  auto& ocr = shell.state<OcrState>();
  // The lock yields access to the slot, and the slot itself is an optional. It must be empty,
  // since loading the engine belongs to the setup step that was replaced here.
  auto slot = ocr.engine.lock();
  ASSERT_TRUE(slot);
  EXPECT_FALSE((*slot)->has_value());
  auto& monitor = shell.state<MonitorState>();
  EXPECT_FALSE(monitor.last_frame.has_value());
  EXPECT_FALSE(monitor.region.has_value());
  EXPECT_EQ(monitor.interval_ms.load(), 1000u);
  EXPECT_FALSE(monitor.running.load());
  auto& login = shell.state<LoginFlowState>();
  EXPECT_FALSE(login.active_auth_url.has_value());
  EXPECT_FALSE(login.in_progress.load());

  for (const char* label : {"main", "snipper", "popup", "translation_overlay"}) {
    auto state = shell.window_state(label);
    ASSERT_TRUE(state.has_value()) << label;
  }
  EXPECT_STREQ(std::getenv("WEBVIEW2_DEFAULT_BACKGROUND_COLOR"), "00000000");
  // Commands reach the dispatcher.
  auto reply = shell.invoke("main", "get_api_url", nlohmann::json::object());
  ASSERT_TRUE(reply.ok());
  // The reply is JSON text, so a string begins with a quotation mark. The address itself is left
  // open.
  EXPECT_EQ(reply->text.front(), '"');

  auto messages = tail.messages();
  ASSERT_GE(messages.size(), 3u);
  // The first three lines are fixed in this order: the log names its own file before the search
  // reports the executable and then its outcome.
  EXPECT_EQ(messages[0], "Velmora OCR startup. Log file: " + testing::test_log_path().string());
  EXPECT_EQ(messages[1], "Executable: " + (exe_dir.path() / "velmora-ocr").string());
  EXPECT_EQ(messages[2], "ONNX Runtime DLL was not found next to the installed application.");
}

class FailingShell : public velmora_shell::Shell {
 public:
  velmora_shell::Status run(velmora_shell::ShellBuilder, velmora_shell::AppContext) override {
    return velmora_shell::Status::failure("no display");
  }
};

// The shell that cannot be built was reported as success (exit code 0).
TEST(RunAppTest, ShellThatCannotBeBuiltExitsWithOne) {
  testing::test_log_path();
  FailingShell shell;
  testing::LogTail tail;
  // A shell that reports a failure gives 1, while an error thrown during the start gives 101, as
  // the tests further down show. The shell's reason ends the last log line.
  EXPECT_EQ(app_entry(shell, nullptr), 1);
  EXPECT_EQ(tail.messages().back(), "Velmora OCR exited with an error: no display");
}

// A second copy of the program in the same session ran a full second program beside the first,
// on the same storage. It must hand over to the first and end before it writes anything.
class SecondCopyShell : public velmora_shell::Shell {
 public:
  // Notes the identifier it was asked for and returns the answer set by the test, so one class
  // serves both for a copy that hands over and for a session that cannot be asked.
  velmora_shell::Expected<velmora_shell::InstanceClaim> claim_single_instance(
      const std::string& identifier) override {
    claimed = identifier;
    return answer;
  }
  velmora_shell::Status run(velmora_shell::ShellBuilder, velmora_shell::AppContext) override {
    ran = true;
    return {};
  }
  velmora_shell::Expected<velmora_shell::InstanceClaim> answer =
      velmora_shell::InstanceClaim::HandedOver;
  std::string claimed;
  // Tells whether run_app got as far as starting the shell.
  bool ran = false;
};

TEST(RunAppTest, SecondCopyHandsOverAndEndsWithZeroWritingOneStderrLineAndNoLog) {
  testing::test_log_path();
  SecondCopyShell shell;
  testing::LogTail tail;
  ::testing::internal::CaptureStderr();
  const int code = app_entry(shell, nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(shell.claimed, "com.korvani.app");
  EXPECT_FALSE(shell.ran);
  EXPECT_EQ(err, "Velmora OCR is already running: its main window is shown.\n");
  // The claim has to come before the first log line, because the log is shared with the copy
  // already running. The user is told on stderr instead.
  EXPECT_TRUE(tail.messages().empty());
}

TEST(RunAppTest, WithoutASessionToAskTheProgramRunsAndSaysSo) {
  testing::test_log_path();
  SecondCopyShell shell;
  // A failed claim is not the same as a claim held by another copy: the program cannot tell, so it
  // runs and logs the reason.
  shell.answer = velmora_shell::Expected<velmora_shell::InstanceClaim>::failure("no session bus");
  testing::LogTail tail;
  StartupOptions options;
  options.setup = [](velmora_shell::AppHandle&, const velmora_shell::Shortcut&) {};
  EXPECT_EQ(run_app(shell, nullptr, options), 0);
  EXPECT_TRUE(shell.ran);
  EXPECT_EQ(tail.count_starting("Running without the one-copy check: no session bus"), 1u);
}

TEST(RunAppTest, ContextFailureExitsWith101AfterTheHookLine) {
  testing::test_log_path();
  MemoryShell shell;
  testing::LogTail tail;
  StartupOptions options;
  options.setup = [](velmora_shell::AppHandle&, const velmora_shell::Shortcut&) {};
  // The return type is written out because a body that only throws would otherwise be taken to
  // return nothing and would not fit the option.
  options.build_context = [](auto) -> velmora_shell::AppContext {
    throw std::runtime_error("context broke");
  };
  // The exception does not leave run_app: it is logged once in the form of a panic and turned into
  // the exit code 101.
  EXPECT_EQ(run_app(shell, nullptr, options), 101);
  EXPECT_EQ(tail.count_starting("Unhandled panic: panicked at "), 1u);
  EXPECT_FALSE(shell.window_state("main").has_value());  // the shell never ran
}

TEST(RunAppTest, ContextThreadThatCannotBeCreatedIsFatal) {
  testing::test_log_path();
  MemoryShell shell;
  testing::LogTail tail;
  StartupOptions options;
  options.context_stack_size = size_t(1) << 62;  // no system gives a thread this stack
  EXPECT_EQ(app_entry(shell, nullptr, options), 101);
  auto messages = tail.messages();
  ASSERT_EQ(tail.count_starting("Unhandled panic: panicked at app/src/startup/startup.cpp:"), 1u);
  bool named = false;
  for (const auto& m : messages) {
    // Searched for inside the message, because the text follows the panic's location on a new
    // line. The wording says 8MiB although the test asked for 2 to the power of 62 bytes: it does
    // not follow the option. The system's own reason comes after the last colon and is left open.
    named = named || m.find(":\nunable to create thread with 8MiB stack: ") != std::string::npos;
  }
  EXPECT_TRUE(named);
}

}  // namespace
}  // namespace velmora
