// Which files an asset address opens: only regular files of the preview folder, opened without
// waiting, and nothing told of paths elsewhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "asset_file.h"
#include "rules.h"

namespace {

using velmora_desktop::AssetFile;
using velmora_desktop::open_asset;

std::string address_of(const std::filesystem::path& file) {
  std::string address(velmora_desktop::kAssetOrigin);
  address += "/";
  for (char c : file.string()) address += c == '/' ? std::string("%2F") : std::string(1, c);
  return address;
}

// A runtime folder of this process, and in it the preview folder that the asset scheme serves.
class DesktopAssetFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("velmora_asset_test_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "runtime");
    std::filesystem::create_directories(root_ / "elsewhere");
    ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    previews_ = root_ / "runtime" / "velmora-ocr";
    std::filesystem::create_directory(previews_);
    ::chmod(previews_.c_str(), 0700);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_, previews_;
};

TEST_F(DesktopAssetFile, ServesARegularFileOfThePreviewFolder) {
  std::ofstream(previews_ / "preview.bmp") << "BM1234";
  AssetFile file = open_asset(address_of(previews_ / "preview.bmp").c_str());
  ASSERT_TRUE(file.ok()) << file.text;
  EXPECT_EQ(file.size, 6u);
  std::string bytes;
  ASSERT_TRUE(velmora_desktop::read_asset(file, 2, 4, bytes));
  EXPECT_EQ(bytes, "1234");

  AssetFile missing = open_asset(address_of(previews_ / "gone.bmp").c_str());
  EXPECT_EQ(missing.status, 404);
}

// A pipe in the preview folder held the main thread in its open: the open waited for a writer.
TEST_F(DesktopAssetFile, APipeOrAFolderIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo((previews_ / "pipe.bmp").c_str(), 0600), 0);
  std::filesystem::create_directory(previews_ / "folder.bmp");
  for (const char* name : {"pipe.bmp", "folder.bmp"}) {
    auto opened = std::async(std::launch::async,
                             [&] { return open_asset(address_of(previews_ / name).c_str()); });
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Let the stuck open go before failing.
      const int writer = ::open((previews_ / "pipe.bmp").c_str(), O_WRONLY | O_NONBLOCK);
      ADD_FAILURE() << name << " held the open";
      opened.wait();
      if (writer >= 0) ::close(writer);
      continue;
    }
    const AssetFile file = opened.get();
    EXPECT_FALSE(file.ok()) << name;
    EXPECT_EQ(file.status, 403) << name;
    EXPECT_EQ(file.text, "refused: not a file") << name;
  }
}

// A missing file answered 404 before its folder was looked at, an existing one 403: a page could
// learn which paths exist anywhere on the machine.
TEST_F(DesktopAssetFile, APathOutsideAnswersTheSameWhetherOrNotItExists) {
  std::ofstream(root_ / "elsewhere" / "there.bmp") << "BM";
  std::filesystem::create_symlink(root_ / "elsewhere" / "there.bmp", previews_ / "link.bmp");
  std::filesystem::create_symlink(root_ / "elsewhere" / "absent.bmp", previews_ / "dangling.bmp");
  const std::filesystem::path paths[] = {
      root_ / "elsewhere" / "there.bmp", root_ / "elsewhere" / "absent.bmp",
      root_ / "nowhere" / "absent.bmp",  previews_ / "link.bmp",
      previews_ / "dangling.bmp",        "/etc/hostname",
      "/no/such/folder/file.bmp",
  };
  for (const auto& path : paths) {
    const AssetFile file = open_asset(address_of(path).c_str());
    EXPECT_FALSE(file.ok()) << path;
    EXPECT_EQ(file.status, 403) << path;
    EXPECT_STREQ(file.reason, "Forbidden") << path;
    EXPECT_EQ(file.text, "refused: outside the preview folder") << path;
  }
}

}  // namespace
