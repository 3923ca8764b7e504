#include "log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "support/app_test_log.h"

namespace velmora {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

TEST(LogLineTest, LineForm) {
  struct Case {
    system_clock::time_point when;
    const char* message;
    const char* line;
  };
  const Case cases[] = {
      {system_clock::time_point(seconds(1700000000)), "hello", "[1700000000] hello\n"},
      // Fractions of a second are cut off, not rounded.
      {system_clock::time_point(seconds(5) + std::chrono::milliseconds(999)), "x", "[5] x\n"},
      {system_clock::time_point(), "", "[0] \n"},
      // A clock before 1970 writes 0.
      {system_clock::time_point(-seconds(86400)), "early", "[0] early\n"},
      {system_clock::time_point(-std::chrono::milliseconds(1)), "just before", "[0] just before\n"},
      // The message is kept as it is, line feeds and all.
      {system_clock::time_point(seconds(1)), "a\nb\r", "[1] a\nb\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_line(c.when, c.message), c.line) << c.message;
}

TEST(LogFolderTest, PlatformMapping) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* folder;
  };
  const Case cases[] = {
      {"/data", "/home/u", "/data/Velmora OCR/logs"},
      {nullptr, "/home/u", "/home/u/.local/share/Velmora OCR/logs"},
      // An empty or relative data folder is ignored, as is an empty or relative home.
      {"", "/home/u", "/home/u/.local/share/Velmora OCR/logs"},
      {"relative/data", "/home/u", "/home/u/.local/share/Velmora OCR/logs"},
      {nullptr, nullptr, "/tmp-x/Velmora OCR/logs"},
      {"", "", "/tmp-x/Velmora OCR/logs"},
      {"rel", "home-rel", "/tmp-x/Velmora OCR/logs"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_folder_from(c.xdg, c.home, "/tmp-x"), c.folder)
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() /
            ("velmora_log_test_" + std::to_string(::getpid()) + ".log");
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    ::close(fd_);
    std::filesystem::remove(path_);
  }
  std::filesystem::path path_;
  int fd_ = -1;
};

TEST_F(LogFileTest, AppendsWholeLines) {
  LogFileSlot slot(fd_);
  append_to_log(slot, "[1] a\n");
  append_to_log(slot, "[2] b\n");
  EXPECT_EQ(testing::read_file(path_), "[1] a\n[2] b\n");
}

// A holder that failed marks the lock: from then on nothing more reaches the file.
TEST_F(LogFileTest, FailedHolderStopsFileWrites) {
  LogFileSlot slot(fd_);
  append_to_log(slot, "[1] before\n");
  try {
    auto guard = slot.lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(slot.poisoned());
  append_to_log(slot, "[2] after\n");
  EXPECT_EQ(testing::read_file(path_), "[1] before\n");
}

TEST_F(LogFileTest, WriteErrorDropsTheLineSilently) {
  int read_only = ::open(path_.c_str(), O_RDONLY);
  ASSERT_GE(read_only, 0);
  LogFileSlot slot(read_only);
  append_to_log(slot, "[1] lost\n");
  EXPECT_FALSE(slot.poisoned());
  ::close(read_only);
  EXPECT_EQ(testing::read_file(path_), "");
}

TEST(ProcessLogTest, LinesReachTheFileUnderTheDataFolder) {
  const auto& path = testing::test_log_path();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.filename(), "velmora-ocr.log");
  EXPECT_EQ(path.parent_path().filename(), "logs");
  EXPECT_EQ(path.parent_path().parent_path().filename(), "Velmora OCR");
  // A second open does nothing and answers the same file.
  EXPECT_EQ(open_log_file(), path);
  testing::LogTail tail;
  log_line("first");
  log_line(std::string("second"));
  EXPECT_EQ(tail.messages(), (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace velmora
