// The URL opener starts the program first on PATH with the address as its one argument, never
// through a shell, and leaves no zombie behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "opener.h"

namespace {

namespace fs = std::filesystem;

// A script named xdg-open, written into a temporary folder that is put first on PATH, takes the
// place of the desktop's program, so open_with_system() starts it instead. The script leaves its
// arguments in a file that recorded() polls for, while child_states() tells from /proc whether
// this process still has children. Tests rewrite the script to get other exits, or remove it to
// get a missing program. TearDown() puts the old PATH back and deletes the folder.
class DesktopOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmora-opener-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    record_ = dir_ / "args";
    // The record is written as .part and then renamed, because recorded() takes the file's mere
    // existence as the sign that it is complete.
    std::ofstream script(dir_ / "xdg-open");
    // Writes each argument on a line of its own.
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record_.string()
           << ".part'\n"
           << "mv '" << record_.string() << ".part' '" << record_.string() << "'\n";
    // Closed before any start: the text must be flushed, and Linux refuses to execute a file that
    // is still open for writing.
    script.close();
    fs::permissions(dir_ / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    // The old PATH stays behind the folder because the script itself needs mv from it.
    setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // Waits about 5 s at most (500 times 10 ms), since the opener does not wait for the program. No
  // value means that the script never finished; a start without arguments would give an empty text
  // instead.
  std::optional<std::string> recorded() {
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(record_)) {
        std::ifstream in(record_);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
  fs::path dir_, record_;
  std::string old_path_;
};

TEST_F(DesktopOpener, TheAddressIsExactlyOneArgument) {
  const std::string url = "https://example.com/a b;$(touch pwned)&x='1'|`id`";
  ASSERT_TRUE(velmora_desktop::open_with_system(url).ok());
  // The script writes one line per argument, so an address split at its space would come back as
  // two lines.
  EXPECT_EQ(recorded(), url + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

// The children of this process, from /proc: their states ('Z' for a zombie).
std::vector<char> child_states() {
  std::vector<char> states;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or ')', so the fields are
    // counted from the last one. In "42 (sh) Z 7" it is at 6, and the text from 8 on gives state Z
    // and parent 7.
    size_t close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid()) states.push_back(state);
  }
  return states;
}

TEST_F(DesktopOpener, TheChildIsReaped) {
  ASSERT_TRUE(velmora_desktop::open_with_system("https://example.com/").ok());
  ASSERT_TRUE(recorded());
  bool gone = false;
  // A child that has ended but was not waited for stays listed as 'Z', so the list becomes empty
  // only once it is reaped.
  for (int i = 0; i < 300 && !gone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gone = child_states().empty();
  }
  EXPECT_TRUE(gone) << "a child is left, state "
                    << (child_states().empty() ? '-' : child_states()[0]);
}

// xdg-open exits 3 or 4 when it finds no browser: only its exit tells, after the start.
TEST_F(DesktopOpener, AFailedExitIsToldAndACleanOneIsNot) {
  for (const auto& [script, told] : std::vector<std::pair<std::string, std::string>>{
           {"exit 3", "xdg-open exited with status 3"},
           {"kill -TERM $$", "xdg-open was ended by signal 15"},
           {"exit 0", ""}}) {
    {
      // Rewriting the file keeps the execute permission from SetUp(), and the block closes the
      // stream before the program is started.
      std::ofstream out(dir_ / "xdg-open");
      out << "#!/bin/sh\n" << script << "\n";
    }
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<std::string> failure;
    ASSERT_TRUE(velmora_desktop::open_with_system("https://example.com/", [&](std::string text) {
                  std::lock_guard lock(mutex);
                  failure = std::move(text);
                  arrived.notify_all();
                }).ok());
    std::unique_lock lock(mutex);
    if (told.empty()) {
      // the child is gone and nothing was said
      lock.unlock();
      // Waits without the mutex, so that a wrongly sent failure could get in and be seen by the
      // check below.
      for (int i = 0; i < 300 && !child_states().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lock.lock();
      EXPECT_FALSE(failure.has_value()) << script;
    } else {
      // The condition also covers a failure that arrived before this wait began, whose
      // notification is already past.
      arrived.wait_for(lock, std::chrono::seconds(20), [&] { return failure.has_value(); });
      EXPECT_EQ(failure, told) << script;
    }
  }
  EXPECT_EQ(velmora_desktop::failure_of("xdg-open", 0), "");
}

TEST_F(DesktopOpener, RefusesWhatIsNoAddressAndReportsAMissingProgram) {
  EXPECT_FALSE(velmora_desktop::open_with_system("").ok());
  EXPECT_FALSE(velmora_desktop::open_with_system("--help").ok());
  // With the folder alone on PATH, an xdg-open installed on the machine cannot be found in place
  // of the removed script.
  setenv("PATH", dir_.string().c_str(), 1);
  fs::remove(dir_ / "xdg-open");
  auto status = velmora_desktop::open_with_system("https://example.com/");
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("(os error 2)"), std::string::npos) << status.error();
}

}  // namespace
