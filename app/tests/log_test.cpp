#include "startup/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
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

// Without a data or home folder the log lives in the temporary folder, which every user can
// write to: a link or folder planted there once received the log, world-readable.
class TemporaryLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_ = std::filesystem::temp_directory_path() /
            ("velmora_temp_log_test_" + std::to_string(::getpid()));
    std::filesystem::remove_all(temp_);
    std::filesystem::create_directories(temp_ / "elsewhere");
    folder_ = temp_ / "Velmora OCR" / "logs";
  }
  void TearDown() override { std::filesystem::remove_all(temp_); }
  static unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  std::filesystem::path temp_, folder_;
};

TEST_F(TemporaryLogTest, FoldersArePrivateAndTheFileIsTheUsersAlone) {
  // A folder of ours that others may read is narrowed; the trailing separator of TMPDIR is
  // ignored.
  std::filesystem::create_directory(temp_ / "Velmora OCR");
  ::chmod((temp_ / "Velmora OCR").c_str(), 0777);
  const unsigned temp_mode = mode_of(temp_);
  OpenedLog opened = open_log_in(folder_, temp_.string() + "/");
  ASSERT_TRUE(opened.fd.valid()) << opened.failure;
  EXPECT_EQ(mode_of(temp_ / "Velmora OCR"), 0700u);
  EXPECT_EQ(mode_of(folder_), 0700u);
  EXPECT_EQ(mode_of(folder_ / "velmora-ocr.log"), 0600u);
  EXPECT_EQ(mode_of(temp_), temp_mode) << "the temporary folder itself is left alone";
}

// Under the data folder the log's folders were 0755 and the file 0644: every user of the
// machine could read the log. Missing folders are made private, and what an earlier run left
// wider is narrowed; the data folder itself is made but left as it is.
TEST_F(TemporaryLogTest, UnderTheDataFolderTheLogIsTheUsersAlone) {
  const std::filesystem::path data = temp_ / "home" / ".local" / "share";
  const std::filesystem::path folder = data / "Velmora OCR" / "logs";
  for (const bool earlier_run : {false, true}) {
    std::filesystem::remove_all(temp_ / "home");
    if (earlier_run) {
      std::filesystem::create_directories(folder);
      ::chmod((data / "Velmora OCR").c_str(), 0755);
      ::chmod(folder.c_str(), 0755);
      std::ofstream(folder / "velmora-ocr.log") << "[1] before\n";
      ::chmod((folder / "velmora-ocr.log").c_str(), 0644);
    }
    OpenedLog opened = open_log_in(folder, data);
    ASSERT_TRUE(opened.fd.valid()) << opened.failure;
    EXPECT_EQ(mode_of(data / "Velmora OCR"), 0700u) << earlier_run;
    EXPECT_EQ(mode_of(folder), 0700u) << earlier_run;
    EXPECT_EQ(mode_of(folder / "velmora-ocr.log"), 0600u) << earlier_run;
    EXPECT_NE(mode_of(data), 0700u) << "the data folder is not the log's";
  }
  EXPECT_FALSE(open_log_in(folder, folder).fd.valid()) << "nothing of ours below the base";
}

TEST_F(TemporaryLogTest, PlantedLinksAndForeignFoldersAreRefused) {
  const std::filesystem::path elsewhere = temp_ / "elsewhere";
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* failure_start;
  };
  const Case cases[] = {
      {"a link in place of the product folder",
       [&] { std::filesystem::create_directory_symlink(elsewhere, temp_ / "Velmora OCR"); },
       "Unable to create log directory "},
      {"a link in place of the logs folder",
       [&] {
         std::filesystem::create_directory(temp_ / "Velmora OCR");
         std::filesystem::create_directory_symlink(elsewhere, folder_);
       },
       "Unable to create log directory "},
      {"a link in place of the file",
       [&] {
         std::filesystem::create_directories(folder_);
         std::filesystem::create_symlink(elsewhere / "velmora-ocr.log",
                                         folder_ / "velmora-ocr.log");
       },
       "Unable to open log file "},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(temp_ / "Velmora OCR");
    c.plant();
    OpenedLog opened = open_log_in(folder_, temp_);
    EXPECT_FALSE(opened.fd.valid()) << c.what;
    EXPECT_EQ(opened.failure.rfind(c.failure_start, 0), 0u) << c.what << ": " << opened.failure;
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << c.what;
  }

  // A folder that another user made first (only root can make one here).
  std::filesystem::remove_all(temp_ / "Velmora OCR");
  std::filesystem::create_directory(temp_ / "Velmora OCR");
  if (::getuid() == 0 && ::chown((temp_ / "Velmora OCR").c_str(), 65534, 65534) == 0) {
    OpenedLog opened = open_log_in(folder_, temp_);
    EXPECT_FALSE(opened.fd.valid());
    EXPECT_NE(opened.failure.find("belongs to another user"), std::string::npos) << opened.failure;
  }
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
