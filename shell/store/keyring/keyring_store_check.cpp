// The keyring store against a real Secret Service: run in a session bus of its own with a
// fresh gnome-keyring whose login keyring is the default one (run_with_keyring.sh).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "velmora_shell/secret_store.h"

namespace velmora_shell::store {
namespace {

namespace fs = std::filesystem;

// Locks or unlocks the default collection the way another program (or the desktop) would.
int run_gdbus(const std::string& method) {
  const std::string command =
      "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
      "--method org.freedesktop.Secret.Service." +
      method + " \"['/org/freedesktop/secrets/aliases/default']\" >/dev/null";
  return std::system(command.c_str());
}

class KeyringStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(secret_service_running()) << "needs a Secret Service on the session bus";
    char pattern[] = "/tmp/velmora-keyring-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = std::string(pattern) + "/store";
    // Each case starts with none of its keys in the keyring.
    auto keyring = open_secret_service_store();
    ASSERT_TRUE(
        keyring->update({{"t", std::nullopt}, {"e", std::nullopt}, {"s", std::nullopt}}).ok());
  }
  void TearDown() override { fs::remove_all(fs::path(folder_).parent_path()); }

  bool file_exists() const { return fs::exists(folder_ + "/session.json"); }

  std::string folder_;
};

TEST_F(KeyringStoreTest, TheFileIsMovedInAndDeleted) {
  ASSERT_TRUE(open_file_store(folder_)->update({{"t", "tok-file"}, {"e", "1700000000"}}).ok());
  auto store = open_keyring_store(folder_);
  EXPECT_EQ(store->backend(), "secret-service");
  EXPECT_EQ(store->get("t").value(), "tok-file");
  EXPECT_FALSE(file_exists());
  auto keyring = open_secret_service_store();  // in the keyring itself, as after a restart
  EXPECT_EQ(keyring->get("t").value(), "tok-file");
  EXPECT_EQ(keyring->get("e").value(), "1700000000");
}

// A later run signed in with the keyring: its entries are newer than the file's.
TEST_F(KeyringStoreTest, EntriesInTheKeyringWinOverTheFile) {
  ASSERT_TRUE(open_secret_service_store()->set("t", "tok-keyring").ok());
  ASSERT_TRUE(open_file_store(folder_)->update({{"t", "tok-file"}, {"e", "1"}}).ok());
  auto store = open_keyring_store(folder_);
  EXPECT_EQ(store->get("t").value(), "tok-keyring");
  EXPECT_FALSE(store->get("e").value().has_value());
  EXPECT_FALSE(file_exists());
}

TEST_F(KeyringStoreTest, AChangeSetsAndRemovesInTheKeyring) {
  auto store = open_keyring_store(folder_);
  ASSERT_TRUE(store->update({{"t", "a"}, {"e", "b"}, {"s", "c"}}).ok());
  ASSERT_TRUE(store->update({{"t", std::nullopt}, {"e", std::nullopt}}).ok());
  EXPECT_FALSE(store->get("t").value().has_value());
  EXPECT_EQ(store->get("s").value(), "c");
  EXPECT_FALSE(file_exists());
}

// With the keyring locked and no way to ask the user (no display for the prompt), a change
// fails as a whole and nothing of it is written.
TEST_F(KeyringStoreTest, ALockedKeyringThatStaysLockedFailsTheChange) {
  if (getenv("DISPLAY") != nullptr) GTEST_SKIP() << "a display would show the prompt";
  ASSERT_EQ(run_gdbus("Lock"), 0);
  auto store = open_keyring_store(folder_);
  Status done = store->update({{"t", "a"}, {"e", "b"}});
  EXPECT_FALSE(done.ok());
  EXPECT_NE(done.error().find("secret service"), std::string::npos) << done.error();
  ASSERT_EQ(run_gdbus("Unlock"), 0);
  EXPECT_FALSE(open_secret_service_store()->get("t").value().has_value());
}

}  // namespace
}  // namespace velmora_shell::store
