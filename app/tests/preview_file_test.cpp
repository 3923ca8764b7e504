// The preview bitmap: its format as an image library reads it, the clean-up of older previews,
// and overlapping writers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

// The reader of the tests: stb's own BMP decoder, compiled here with internal linkage.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "capture/preview_file.h"
#include "screen_fixture.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

fs::path fresh_folder(const std::string& name) {
  fs::path dir = testing::test_runtime_dir() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

template <class Bytes>
uint32_t u32_at(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

TEST(PreviewBmp, ImageLibraryReadsBackEveryPixelWithAlpha) {
  velmora_shell::RgbaImage picture = testing::pattern_picture(37, 21, 3);
  for (size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = uint8_t(i * 11);
  auto bytes = encode_bmp(picture);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  const auto& b = bytes.value();
  ASSERT_EQ(b.size(), 122u + 37 * 21 * 4);
  EXPECT_EQ(u32_at(b, 14), 108u) << "version-4 info header";
  EXPECT_EQ(b[28], 32) << "bits per pixel";
  EXPECT_EQ(u32_at(b, 30), 3u) << "bit fields";
  EXPECT_EQ(u32_at(b, 54), 0x00ff0000u);
  EXPECT_EQ(u32_at(b, 66), 0xff000000u) << "alpha mask";
  EXPECT_EQ(u32_at(b, 70), 0x73524742u) << "sRGB";

  int w = 0, h = 0, channels = 0;
  unsigned char* back = stbi_load_from_memory(b.data(), int(b.size()), &w, &h, &channels, 4);
  ASSERT_NE(back, nullptr) << stbi_failure_reason();
  EXPECT_EQ(w, 37);
  EXPECT_EQ(h, 21);
  EXPECT_EQ(channels, 4);
  EXPECT_TRUE(std::equal(picture.pixels.begin(), picture.pixels.end(), back));
  stbi_image_free(back);
}

TEST(PreviewBmp, RefusesPicturesItCannotHold) {
  velmora_shell::RgbaImage broken;
  broken.width = 10;
  broken.height = 10;
  broken.pixels.resize(12);
  EXPECT_FALSE(encode_bmp(broken).ok());
  velmora_shell::RgbaImage empty;
  auto bytes = encode_bmp(empty);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->size(), 122u);
}

TEST(PreviewNames, MillisecondsAndThePattern) {
  EXPECT_EQ(preview_name(1765886400123), "korvani_preview_1765886400123.bmp");
  EXPECT_EQ(unix_millis(std::chrono::system_clock::time_point(std::chrono::milliseconds(-5))), 0u);
  EXPECT_EQ(unix_millis(std::chrono::system_clock::time_point(std::chrono::microseconds(2999))),
            2u);
  const std::pair<const char*, bool> names[] = {
      {"korvani_preview_1.bmp", true},       {"korvani_preview_x.bmp", true},
      {"korvani_preview_.bmp", true},        {"korvani_preview_2.BMP", false},
      {"Korvani_preview_1.bmp", false},      {"other.bmp", false},
      {"korvani_preview_1.bmp.part", false}, {"korvani_preview_\xff.bmp", false},
  };
  for (auto [name, want] : names) EXPECT_EQ(is_preview_name(name), want) << name;
}

TEST(PreviewFolder, OlderPreviewsAreDeletedOthersStay) {
  fs::path dir = fresh_folder("cleanup");
  for (const char* name : {"korvani_preview_1.bmp", "korvani_preview_x.bmp",
                           "korvani_preview_2.BMP", "other.bmp", "korvani_preview_\xff.bmp"}) {
    std::ofstream(dir / name) << "old";
  }
  fs::create_directory(dir / "korvani_preview_dir.bmp");
  auto written = write_preview(dir.string(), 42, testing::pattern_picture(4, 3, 0));
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written.value(), (dir / "korvani_preview_42.bmp").string());
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir))
    left.insert(entry.path().filename().string());
  // The newest earlier preview stays; one without a time in its name counts as the oldest.
  EXPECT_EQ(left, (std::set<std::string>{"korvani_preview_1.bmp", "korvani_preview_2.BMP",
                                         "other.bmp", "korvani_preview_\xff.bmp",
                                         "korvani_preview_dir.bmp", "korvani_preview_42.bmp"}));
  // The same millisecond again: the later write replaces the file.
  auto again = write_preview(dir.string(), 42, testing::pattern_picture(5, 3, 0));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(read_bytes(again.value()).size(), 122u + 5 * 3 * 4);
}

// Two Alt+Q presses in a row: the later capture's clean-up deleted the earlier preview while
// its "freeze_screen" was still on its way to the page, which then showed no picture.
TEST(PreviewFolder, CleanUpKeepsThePreviewBeforeTheNewOne) {
  fs::path dir = fresh_folder("newest-two");
  const auto picture = testing::pattern_picture(4, 3, 0);
  auto names = [&] {
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir))
      left.insert(entry.path().filename().string());
    return left;
  };
  ASSERT_TRUE(write_preview(dir.string(), 1000, picture).ok());
  ASSERT_TRUE(write_preview(dir.string(), 1001, picture).ok());
  EXPECT_EQ(names(),
            (std::set<std::string>{"korvani_preview_1000.bmp", "korvani_preview_1001.bmp"}));
  // Ordered by the time in the name, not by the name's text: 999 is older than 1000.
  std::ofstream(dir / "korvani_preview_999.bmp") << "old";
  ASSERT_TRUE(write_preview(dir.string(), 10000, picture).ok());
  EXPECT_EQ(names(),
            (std::set<std::string>{"korvani_preview_1001.bmp", "korvani_preview_10000.bmp"}));

  remove_previews(dir.string());
  EXPECT_TRUE(names().empty());
}

// Unserialised, one writer's clean-up could run between another's clean-up and its write, and
// leave several previews, or delete the newest one.
TEST(PreviewFolder, OverlappingWritersLeaveTheLastTwoPreviews) {
  fs::path dir = fresh_folder("overlap");
  const auto picture = testing::pattern_picture(1920, 1080, 1);
  for (int round = 0; round < 6; ++round) {
    std::vector<std::thread> writers;
    for (uint64_t ms = 1; ms <= 4; ++ms) {
      writers.emplace_back([&, ms] {
        ASSERT_TRUE(write_preview(dir.string(), uint64_t(round) * 10 + ms, picture).ok());
      });
    }
    for (auto& w : writers) w.join();
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path());
    ASSERT_EQ(left.size(), 2u) << "round " << round;
    for (const fs::path& path : left) ASSERT_EQ(read_bytes(path).size(), 122u + 1920 * 1080 * 4);
  }
}

// A preview that goes is written over in place under the new name, so that its pages serve the
// new picture. Written over, a larger old file kept its tail and a stale header broke the
// picture; the file must hold exactly the new bitmap whatever it held before.
TEST(PreviewFolder, PreviewThatGoesIsWrittenOverInPlaceWithExactlyTheNewBitmap) {
  fs::path dir = fresh_folder("in-place");
  const velmora_shell::RgbaImage pictures[] = {
      testing::pattern_picture(40, 30, 1), testing::pattern_picture(40, 30, 2),
      testing::pattern_picture(64, 48, 3), testing::pattern_picture(8, 5, 4)};
  uint64_t ms = 100;
  for (const auto& picture : pictures) ASSERT_TRUE(write_preview(dir.string(), ms++, picture).ok());
  // 100 and 101 went, their files reused by 102 and 103; the newest two stay.
  for (uint64_t written = 104; written < 108; ++written) {
    const fs::path oldest = dir / preview_name(written - 2);
    const ino_t inode = inode_of(oldest);
    ASSERT_NE(inode, 0u);
    const auto& picture = pictures[written % 4];
    auto path = write_preview(dir.string(), written, picture);
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(inode_of(path.value()), inode) << "the file of the preview that went, renamed";
    EXPECT_EQ(fs::status(path.value()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    auto want = encode_bmp(picture);
    ASSERT_TRUE(want.ok());
    const auto got = read_bytes(path.value());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want->begin(), want->end()))
        << "preview " << written << ": " << got.size() << " bytes";
    EXPECT_FALSE(fs::exists(oldest));
    EXPECT_TRUE(fs::exists(dir / preview_name(written - 1)));
  }
}

// A preview name that is a link leads out of the folder: writing over it in place must not
// write through it.
TEST(PreviewFolder, LinksAreNeverWrittenThrough) {
  fs::path dir = fresh_folder("links");
  fs::path outside = fresh_folder("links-outside") / "target.bin";
  for (bool symbolic : {true, false}) {
    std::ofstream(outside) << "keep me";
    fs::remove(dir / "korvani_preview_1.bmp");
    if (symbolic) {
      fs::create_symlink(outside, dir / "korvani_preview_1.bmp");
    } else {
      fs::create_hard_link(outside, dir / "korvani_preview_1.bmp");
    }
    ASSERT_TRUE(write_preview(dir.string(), 2, testing::pattern_picture(4, 3, 0)).ok());
    // The link went and 3 is written fresh; the same millisecond again writes over 3 itself.
    auto path = write_preview(dir.string(), 3, testing::pattern_picture(4, 3, 1));
    ASSERT_TRUE(path.ok()) << (symbolic ? "symbolic: " : "hard: ") << path.error();
    std::ifstream in(outside);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "keep me") << (symbolic ? "symbolic" : "hard");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "korvani_preview_1.bmp")));
    EXPECT_EQ(read_bytes(path.value()).size(), 122u + 4 * 3 * 4);
    remove_previews(dir.string());
  }
  // The link named as the new preview itself (two captures in one millisecond).
  std::ofstream(outside) << "keep me";
  fs::create_symlink(outside, dir / "korvani_preview_9.bmp");
  ASSERT_TRUE(write_preview(dir.string(), 9, testing::pattern_picture(4, 3, 0)).ok());
  std::ifstream in(outside);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "keep me");
  EXPECT_EQ(fs::symlink_status(dir / "korvani_preview_9.bmp").type(), fs::file_type::regular);
}

// Encoding into the last preview's buffer: the buffer's old bytes (a larger picture, junk
// where the header has zeros) must not show through.
TEST(PreviewBmp, EncodingIntoAnUsedBufferGivesTheSameBytes) {
  const auto picture = testing::pattern_picture(13, 7, 5);
  auto want = encode_bmp(picture);
  ASSERT_TRUE(want.ok());
  for (size_t size : {size_t(0), size_t(100), want->size(), want->size() + 999}) {
    velmora_shell::PictureBytes buffer(size, 0xee);
    ASSERT_TRUE(encode_bmp_into(picture, buffer).ok());
    EXPECT_TRUE(buffer == want.value()) << "buffer of " << size << " bytes";
  }
  velmora_shell::RgbaImage broken{10, 10, velmora_shell::PictureBytes(12)};
  velmora_shell::PictureBytes kept(50, 7);
  EXPECT_FALSE(encode_bmp_into(broken, kept).ok());
  EXPECT_EQ(kept, velmora_shell::PictureBytes(50, 7)) << "left as it was";
}

TEST(PreviewFolder, WriteFailureCarriesTheSystemsText) {
  auto written = write_preview("/nonexistent-velmora-folder", 1, testing::pattern_picture(2, 2, 0));
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().find("(os error 2)"), std::string::npos) << written.error();
}

}  // namespace
}  // namespace velmora
