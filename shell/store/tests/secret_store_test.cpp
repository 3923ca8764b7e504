// The session store's file fallback: private modes, round trips, and writers that overlap.
#include "velmora_shell/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora_shell::store {
namespace {

namespace fs = std::filesystem;

// Gives each case a fresh directory of its own under /tmp. folder_ lies three levels below it and
// does not exist at the start, so a case that needs it beforehand creates it itself, and the
// others leave that to the store. Only root_ is deleted afterwards, so whatever a case makes must
// stay beneath it.
class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmora-store-test-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and is copied
    // into root_ only after the call.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    folder_ = root_ + "/data/Velmora OCR/store";
  }
  void TearDown() override { fs::remove_all(root_); }

  static unsigned mode_of(const std::string& path) {
    // lstat describes a symbolic link itself, not its target, so a link in place of the folder or
    // file could not pass with its target's mode. The 07777 mask keeps the setuid, setgid and
    // sticky bits too, so those would also break an exact comparison with 0700.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  std::string root_;
  std::string folder_;
};

TEST_F(FileStoreTest, RoundTripAcrossStoreInstances) {
  auto store = open_file_store(folder_);
  EXPECT_EQ(store->backend(), "file");
  // The newline, quotes and backslash need escaping in JSON, and the bytes at the end are two
  // three-byte UTF-8 characters.
  const std::string awkward = "line\nbreak \"quoted\" \\ \xE4\xBD\xA0\xE5\xA5\xBD";
  ASSERT_TRUE(store->set("korvani_api_token", "tok-1").ok());
  ASSERT_TRUE(store->set("korvani_api_token_expire_at", "1700000000").ok());
  ASSERT_TRUE(store->set("../odd/key", awkward).ok());
  ASSERT_TRUE(store->set("korvani_api_token", "tok-2").ok());  // replaces

  auto again = open_file_store(folder_);  // as after a restart
  EXPECT_EQ(again->get("korvani_api_token").value(), "tok-2");
  EXPECT_EQ(again->get("korvani_api_token_expire_at").value(), "1700000000");
  EXPECT_EQ(again->get("../odd/key").value(), awkward);
  EXPECT_FALSE(fs::exists(root_ + "/data/Velmora OCR/odd"));  // keys never become paths
}

TEST_F(FileStoreTest, MissingKeyAndRemoval) {
  auto store = open_file_store(folder_);
  auto missing = store->get("korvani_api_token");
  ASSERT_TRUE(missing.ok()) << missing.error();  // no file yet is not a failure
  EXPECT_FALSE(missing.value().has_value());
  EXPECT_TRUE(store->remove("never-set").ok());

  ASSERT_TRUE(store->set("a", "1").ok());
  ASSERT_TRUE(store->set("b", "").ok());
  ASSERT_TRUE(store->remove("a").ok());
  EXPECT_FALSE(store->get("a").value().has_value());
  EXPECT_EQ(store->get("b").value(), "");  // an empty value is still an entry
}

TEST_F(FileStoreTest, UpdateSetsAndRemovesInOneChange) {
  auto store = open_file_store(folder_);
  ASSERT_TRUE(store->set("old", "x").ok());
  // "a" appears twice on purpose: it is set to "1" and then to "3" within one change, while the
  // nullopt removes "old".
  ASSERT_TRUE(store->update({{"a", "1"}, {"old", std::nullopt}, {"b", "2"}, {"a", "3"}}).ok());
  EXPECT_EQ(store->get("a").value(), "3");  // in order: the later change wins
  EXPECT_EQ(store->get("b").value(), "2");
  EXPECT_FALSE(store->get("old").value().has_value());
  // an empty change makes nothing, not even the file
  auto elsewhere = open_file_store(root_ + "/other");
  EXPECT_TRUE(elsewhere->update({}).ok());
  EXPECT_FALSE(fs::exists(root_ + "/other/session.json"));
}

// The token must never sit in a file that other users can read, whatever the umask.
TEST_F(FileStoreTest, FolderIs0700AndFileIs0600) {
  // With a umask of 0 the system masks nothing, so the modes found below are the store's own
  // doing. The umask belongs to the whole process and is put back before the first ASSERT, which
  // would return early and leave it at 0 for later cases.
  const mode_t old_umask = ::umask(0);
  auto store = open_file_store(folder_);
  Status saved = store->set("korvani_api_token", "secret");
  ::umask(old_umask);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(mode_of(folder_), 0700u);
  EXPECT_EQ(mode_of(folder_ + "/session.json"), 0600u);
  // Covers whatever else the write left in the folder: no entry may have a group or other bit set.
  for (const auto& entry : fs::directory_iterator(folder_)) {
    EXPECT_EQ(mode_of(entry.path()) & 077, 0u) << entry.path();
  }
}

TEST_F(FileStoreTest, WiderModesOfOurOwnAreNarrowed) {
  fs::create_directories(folder_);
  ::chmod(folder_.c_str(), 0755);
  { std::ofstream(folder_ + "/session.json") << R"({"k":"v"})"; }
  ::chmod((folder_ + "/session.json").c_str(), 0644);
  auto store = open_file_store(folder_);
  // A read alone has to narrow both modes; nothing is written in this case.
  EXPECT_EQ(store->get("k").value(), "v");
  EXPECT_EQ(mode_of(folder_), 0700u);
  EXPECT_EQ(mode_of(folder_ + "/session.json"), 0600u);
}

TEST_F(FileStoreTest, SymbolicLinkFolderIsRefused) {
  fs::create_directories(root_ + "/elsewhere");
  // Only the parent is made, because folder_ itself must be free to become the link.
  fs::create_directories(fs::path(folder_).parent_path());
  fs::create_directory_symlink(root_ + "/elsewhere", folder_);
  auto store = open_file_store(folder_);
  EXPECT_FALSE(store->set("k", "v").ok());
  EXPECT_FALSE(store->get("k").ok());
  // The refused write must not have reached through the link either.
  EXPECT_TRUE(fs::is_empty(root_ + "/elsewhere"));
}

TEST_F(FileStoreTest, DamagedFileFailsReadsAndIsReplacedByTheNextWrite) {
  fs::create_directories(folder_);
  { std::ofstream(folder_ + "/session.json") << R"({"k":"v)"; }
  auto store = open_file_store(folder_);
  auto read = store->get("k");
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().find("damaged"), std::string::npos) << read.error();
  ASSERT_TRUE(store->set("k", "new").ok());
  EXPECT_EQ(store->get("k").value(), "new");
}

TEST_F(FileStoreTest, NonUtf8ValueIsRefusedAndNothingIsLost) {
  auto store = open_file_store(folder_);
  ASSERT_TRUE(store->set("k", "v").ok());
  // The bytes FF and FE never occur in valid UTF-8.
  EXPECT_FALSE(store->set("bad", "\xFF\xFE").ok());
  EXPECT_EQ(store->get("k").value(), "v");
}

TEST_F(FileStoreTest, RelativeOrEmptyFolderIsRefused) {
  EXPECT_FALSE(open_file_store("relative/store")->set("k", "v").ok());
  EXPECT_FALSE(open_file_store("")->get("k").ok());
}

// Writers that overlap must neither tear the file nor lose one another's entries.
TEST_F(FileStoreTest, ConcurrentThreadsKeepEveryEntry) {
  // 8 threads with 25 keys each leave 200 entries. Each thread opens its own store object, so a
  // lock held inside one object would not be enough to keep them apart.
  constexpr int kThreads = 8, kKeys = 25;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([this, t] {
      auto store = open_file_store(folder_);
      for (int k = 0; k < kKeys; ++k) {
        const std::string key = "t" + std::to_string(t) + "-" + std::to_string(k);
        // Each thread repeats its own letter 200 times, from 'a' for thread 0 to 'h' for thread 7,
        // so a torn or mixed value shows up in the comparison below.
        EXPECT_TRUE(store->set(key, std::string(200, char('a' + t))).ok());
        EXPECT_TRUE(store->get(key).ok());
      }
    });
  }
  for (auto& w : writers) w.join();
  auto store = open_file_store(folder_);
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      auto value = store->get("t" + std::to_string(t) + "-" + std::to_string(k));
      ASSERT_TRUE(value.ok()) << value.error();
      EXPECT_EQ(value.value(), std::string(200, char('a' + t)));
    }
  }
}

TEST_F(FileStoreTest, ConcurrentProcessesKeepEveryEntry) {
  constexpr int kProcesses = 4, kKeys = 20;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto store = open_file_store(folder_);
      // Failures are counted, not asserted, because a gtest failure recorded in the child would
      // never reach the parent; the exit status carries the result instead. The child leaves
      // through _exit so that it runs neither the rest of the test program nor its exit handlers.
      int failures = 0;
      for (int k = 0; k < kKeys; ++k) {
        failures += !store->set("p" + std::to_string(p) + "-" + std::to_string(k), "v").ok();
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first; a child
    // killed by a signal fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto store = open_file_store(folder_);
  for (int p = 0; p < kProcesses; ++p) {
    for (int k = 0; k < kKeys; ++k) {
      EXPECT_EQ(store->get("p" + std::to_string(p) + "-" + std::to_string(k)).value(), "v");
    }
  }
}

// Sets an environment variable for one scope, or unsets it when the value is null, and restores
// the earlier state at the end. The name is kept as a bare pointer, so it must outlive the object,
// as a string literal does.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because setenv may invalidate the pointer from getenv. An empty old_
    // means the variable was unset, which the destructor keeps distinct from an empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(StoreFolderTest, DataFolderFollowsTheXdgRule) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv data("XDG_DATA_HOME", "/data/here");
    EXPECT_EQ(program_data_folder(), "/data/here/Velmora OCR");
    EXPECT_EQ(default_file_store_folder(), "/data/here/Velmora OCR/store");
  }
  // A relative, an empty and an unset XDG_DATA_HOME must all fall back to HOME. The cast gives the
  // null the same type as the literals, without which the list's element type could not be
  // deduced.
  for (const char* ignored : {"relative/data", "", static_cast<const char*>(nullptr)}) {
    ScopedEnv data("XDG_DATA_HOME", ignored);
    EXPECT_EQ(program_data_folder(), "/home/someone/.local/share/Velmora OCR");
  }
}

// Without a Secret Service on the bus (as under the tests' private bus) the file is used.
TEST(StoreChoiceTest, NoSessionBusMeansTheFileStore) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-bus");
  EXPECT_FALSE(secret_service_running());
  EXPECT_EQ(open_secret_store()->backend(), "file");
}

// Every call of the keyring store fails, and says why, when the keyring cannot be reached: a
// failure must carry libsecret's own message (its error is owned by the caller that asked).
TEST(SecretServiceStoreTest, AnUnreachableServiceFailsEveryCallWithItsCause) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-bus");
  auto store = open_secret_service_store();
  // Generic because get answers an Expected and the other calls a Status. A call that wrongly
  // succeeds yields a text without the prefix, so the loop below reports it.
  auto failure = [](const auto& result) {
    return result.ok() ? std::string("(it succeeded)") : result.error();
  };
  struct Case {
    const char* what;
    std::string error;
  };
  // The empty update still fails, since it unlocks the collection before looking at its changes;
  // that is why its text is "not reachable".
  const Case cases[] = {
      {"lookup failed", failure(store->get("t"))},
      {"store failed", failure(store->set("t", "v"))},
      {"remove failed", failure(store->remove("t"))},
      {"not reachable", failure(store->update({}))},
  };
  for (const Case& c : cases) {
    // For get this is "secret service: lookup failed: ". The closing colon and space are added
    // only when a GError was handed over, so the prefix already proves that one was, and the size
    // check proves that its message was not empty.
    const std::string prefix = std::string("secret service: ") + c.what + ": ";
    EXPECT_EQ(c.error.rfind(prefix, 0), 0u) << c.error;
    EXPECT_GT(c.error.size(), prefix.size()) << "no cause given: " << c.error;
  }
}

}  // namespace
}  // namespace velmora_shell::store
