#include "image/codec.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

// Only to write a gray-with-alpha PNG, a layout the engine's own encoder never produces.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include "support/forged_png.h"
#include "support/paths.h"

namespace vorn_ocr_core {
namespace {

// The whole file of a 2 x 2 image: little-endian header fields, rows bottom-up in BGR, each
// row of 6 bytes padded to 8.
TEST(EncodeBmp, HeaderAndPixelBytes) {
  const RgbImage img(2, 2,
                     {1, 2, 3, 4, 5, 6,  // top row
                      7, 8, 9, 10, 11, 12});
  Result<std::vector<uint8_t>> bmp = encode_bmp(img);
  ASSERT_TRUE(bmp.ok());
  const std::vector<uint8_t> want = {
      'B', 'M', 70, 0,  0,  0,  0, 0, 0, 0, 54, 0, 0, 0,  // file header: size 70, pixels at 54
      40,  0,   0,  0,                                    // BITMAPINFOHEADER
      2,   0,   0,  0,  2,  0,  0, 0,                     // width, height (positive: bottom-up)
      1,   0,   24, 0,                                    // planes, bits per pixel
      0,   0,   0,  0,  16, 0,  0, 0,                     // BI_RGB, pixel bytes
      0,   0,   0,  0,  0,  0,  0, 0, 0, 0, 0,  0, 0, 0, 0, 0,  // resolution, palette
      9,   8,   7,  12, 11, 10, 0, 0,                           // bottom row first
      3,   2,   1,  6,  5,  4,  0, 0,
  };
  EXPECT_EQ(*bmp, want);
}

TEST(EncodeBmp, ConvertsOtherFormatsAndRefusesOversize) {
  Result<std::vector<uint8_t>> gray = encode_bmp(DynamicImage(GrayImage(1, 1, {9})));
  ASSERT_TRUE(gray.ok());
  ASSERT_EQ(gray->size(), 58u);  // one row of 3 bytes padded to 4
  EXPECT_EQ(std::vector<uint8_t>(gray->begin() + 54, gray->end()),
            (std::vector<uint8_t>{9, 9, 9, 0}));

  // 2^31 columns cannot be described by the signed 32-bit width; no pixels are read.
  RgbImage wide;
  wide.width = 1u << 31;
  wide.height = 1;
  Result<std::vector<uint8_t>> refused = encode_bmp(wide);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().as<EngineError::ImageLoad>(), nullptr);
}

TEST(Png, RoundTripsEachFormat) {
  const DynamicImage images[] = {
      GrayImage(3, 2, {0, 50, 100, 150, 200, 250}),
      RgbImage(2, 1, {1, 2, 3, 250, 251, 252}),
      RgbaImage(1, 2, {1, 2, 3, 0, 9, 8, 7, 128}),
  };
  const std::filesystem::path dir = std::filesystem::path(VORN_BINARY_DIR) / "image_codec_test";
  std::filesystem::create_directories(dir);
  for (const DynamicImage& img : images) {
    const std::filesystem::path path = dir / ("round_trip_" + std::to_string(img.index()) + ".png");
    ASSERT_TRUE(save_png(path, img).ok());
    Result<DynamicImage> back = load_png(path);
    ASSERT_TRUE(back.ok()) << back.error().display();
    EXPECT_EQ(*back, img) << "format " << img.index();
  }
}

// Gray with alpha has no buffer type: it must widen to RGBA rather than be read as 2-byte pixels.
TEST(Png, GrayAlphaBecomesRgba) {
  const uint8_t ga[] = {10, 255, 200, 7};  // 2 x 1
  std::vector<uint8_t> png;
  auto sink = [](void* ctx, void* data, int size) {
    auto* v = static_cast<std::vector<uint8_t>*>(ctx);
    v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  };
  ASSERT_TRUE(stbi_write_png_to_func(sink, &png, 2, 1, 2, ga, 4));
  Result<DynamicImage> img = decode_png(png);
  ASSERT_TRUE(img.ok()) << img.error().display();
  EXPECT_EQ(*img, DynamicImage(RgbaImage(2, 1, {10, 10, 10, 255, 200, 200, 200, 7})));
}

TEST(Png, FailuresAreValues) {
  Result<DynamicImage> missing = load_png("/nonexistent/dir/none.png");
  ASSERT_FALSE(missing.ok());
  const auto* io = missing.error().as<EngineError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->error.os_code(), ENOENT);

  const std::vector<uint8_t> junk = {0x89, 'P', 'N', 'G', 1, 2, 3};
  Result<DynamicImage> bad = decode_png(junk);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().as<EngineError::ImageLoad>(), nullptr);
  EXPECT_FALSE(decode_png({}).ok());

  EXPECT_FALSE(encode_png(DynamicImage(RgbImage(0, 3))).ok());
  Result<void> unwritable = save_png("/nonexistent/dir/out.png", DynamicImage(RgbImage(1, 1)));
  ASSERT_FALSE(unwritable.ok());
  EXPECT_NE(unwritable.error().as<EngineError::Io>(), nullptr);
}

std::string load_error(const std::filesystem::path& path) {
  Result<DynamicImage> r = load_png(path);
  if (r.ok()) return "<loaded>";
  std::string text = r.error().display();
  for (const ErrorValue* e = r.error().source(); e != nullptr; e = e->source())
    text += ": " + e->display();
  return text;
}

// Guards the decoder against forged headers: a size beyond the pixel limit is refused before
// anything is allocated for it, a refusal keeps the decoder's own reason, and every message
// names the file.
TEST(Png, RefusedFilesSayWhyAndWhich) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  };
  const Case cases[] = {
      {"grey16_32768", testing::forged_png(32768, 32768, 16, 0), "32768x32768 pixels"},
      {"rgba16_16384", testing::forged_png(16384, 16384, 16, 6), "16384x16384 pixels"},
      {"grey_alpha_23000", testing::forged_png(23000, 23000, 8, 4), "more than the limit"},
      {"depth_3", testing::forged_png(4, 4, 3, 0), "bit"},
      {"not_png", "GIF89a not a png at all", "PNG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path =
        testing::write_temp_file(std::string(c.name) + ".png", c.bytes);
    Result<DynamicImage> r = load_png(path);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().as<EngineError::ImageLoad>(), nullptr);
    const std::string text = load_error(path);
    EXPECT_NE(text.find(path.string()), std::string::npos) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_EQ(text.find("not of any known type"), std::string::npos) << text;
    std::filesystem::remove(path);
  }
  // Exactly at the limit the header passes; the missing rows are the decoder's complaint.
  const std::filesystem::path edge =
      testing::write_temp_file("edge.png", testing::forged_png(16384, 8192, 8, 0, 2));
  const std::string text = load_error(edge);
  EXPECT_NE(text.find("failed to decode PNG"), std::string::npos) << text;
  EXPECT_EQ(text.find("more than the limit"), std::string::npos) << text;
  std::filesystem::remove(edge);
}

TEST(Png, DirectoriesAndMissingFilesAreIoErrorsNamingThePath) {
  const std::filesystem::path dir = std::filesystem::path(VORN_BINARY_DIR) / "image_codec_test";
  std::filesystem::create_directories(dir);
  for (const auto& [path, code] :
       {std::pair{dir, EISDIR}, std::pair{dir / "missing.png", ENOENT}}) {
    Result<DynamicImage> r = load_png(path);
    ASSERT_FALSE(r.ok());
    const auto* io = r.error().as<EngineError::Io>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->error.os_code(), code);
    EXPECT_NE(io->error.display().find(path.string()), std::string::npos);
  }
}

}  // namespace
}  // namespace vorn_ocr_core
