#include "common/panic.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/app_test_log.h"
#include "velmora_shell/memory_shell.h"

namespace velmora {
namespace {

TEST(DescribePanicTest, Forms) {
  const auto here = std::source_location::current();
  const std::string at =
      "panicked at " +
      std::string(here.file_name()).substr(std::string(here.file_name()).find("app/tests/")) + ":" +
      std::to_string(here.line()) + ":" + std::to_string(here.column());
  EXPECT_EQ(describe_panic(std::make_exception_ptr(std::runtime_error("boom")), here),
            at + ":\nboom");
  // A failure without a text names only the place.
  EXPECT_EQ(describe_panic(std::make_exception_ptr(42), here), at);
  // panic() reports where it was raised, not the boundary.
  std::exception_ptr raised;
  int line = 0;
  try {
    line = __LINE__ + 1;
    panic("on purpose");
  } catch (...) {
    raised = std::current_exception();
  }
  std::string text = describe_panic(raised, here);
  EXPECT_NE(text.find("panic_test.cpp:" + std::to_string(line) + ":"), std::string::npos) << text;
  EXPECT_NE(text.find(":\non purpose"), std::string::npos);
}

// An exception that escaped a worker ended the whole process; now it is one log line and the
// program and its other threads run on.
TEST(PanicBoundaryTest, ThrowingWorkerLogsOneLineAndOthersRunOn) {
  testing::test_log_path();
  install_panic_log_hook();
  velmora_shell::memory::MemoryShell shell;
  ASSERT_TRUE(shell.run(velmora_shell::ShellBuilder{}, {}).ok());
  testing::LogTail tail;
  std::atomic<int> finished{0};
  ASSERT_TRUE(spawn_guarded_thread(shell, [] { throw std::runtime_error("worker broke"); }).ok());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(spawn_guarded_task(shell, [&] { ++finished; }).ok());
  }
  ASSERT_TRUE(shell.wait_idle());
  EXPECT_EQ(finished, 3);
  auto messages = tail.messages();
  ASSERT_EQ(tail.count_starting("Unhandled panic: "), 1u);
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Unhandled panic: panicked at app/tests/panic_test.cpp:", 0), 0u)
      << messages[0];
  EXPECT_NE(messages[0].find(":\nworker broke"), std::string::npos);
  // The shell's own boundary saw nothing: the back end caught it first.
  EXPECT_TRUE(shell.failures().empty());
  // Later work still runs and logs.
  ASSERT_TRUE(spawn_guarded_thread(shell, [] { log_line("still here"); }).ok());
  ASSERT_TRUE(shell.wait_idle());
  EXPECT_EQ(tail.messages().back(), "still here");
}

TEST(PanicBoundaryTest, GuardedCallSwallowsAndReports) {
  std::vector<std::string> seen;
  PanicHook previous = set_panic_hook([&](const std::string& d) { seen.push_back(d); });
  guarded_call([] { throw std::logic_error("callback broke"); });
  auto task = guarded_task([] { throw std::logic_error("task broke"); });
  task();
  set_panic_hook(previous);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].find("callback broke"), std::string::npos);
  EXPECT_NE(seen[1].find("task broke"), std::string::npos);
}

TEST(PanicBoundaryTest, ThreadThatCannotBeCreatedIsAFailedStatus) {
  velmora_shell::memory::MemoryShell shell;
  shell.fail_thread_creation(true);
  EXPECT_FALSE(spawn_guarded_thread(shell, [] {}).ok());
}

}  // namespace
}  // namespace velmora
