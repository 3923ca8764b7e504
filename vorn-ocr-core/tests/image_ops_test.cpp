#include "image/ops.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace vorn_ocr_core {
namespace {

// A W x H gray image whose pixel (x, y) holds 10 * y + x, so a position can be read off a value.
GrayImage coords(uint32_t w, uint32_t h) {
  GrayImage img(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) img.pixel(x, y)[0] = static_cast<uint8_t>(10 * y + x);
  return img;
}

TEST(Crop, CopiesAndClipsTheRectangle) {
  const GrayImage src = coords(4, 3);
  struct Case {
    uint32_t x, y, w, h;
    uint32_t want_w, want_h;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      {1, 1, 2, 2, 2, 2, {11, 12, 21, 22}},
      {0, 0, 4, 3, 4, 3, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23}},
      {2, 1, 100, 100, 2, 2, {12, 13, 22, 23}},  // clipped to what remains
      {4, 0, 1, 1, 0, 1, {}},                    // starts at the right edge: empty
      {9, 9, 1, 1, 0, 0, {}},                    // starts outside
      {0, 2, UINT32_MAX, UINT32_MAX, 4, 1, {20, 21, 22, 23}},
  };
  for (const Case& c : cases) {
    const GrayImage out = crop(src, c.x, c.y, c.w, c.h);
    EXPECT_EQ(out.width, c.want_w) << c.x << "," << c.y;
    EXPECT_EQ(out.height, c.want_h) << c.x << "," << c.y;
    EXPECT_EQ(out.data, c.want) << c.x << "," << c.y;
  }
}

TEST(Crop, KeepsAllChannels) {
  const RgbImage src(2, 1, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(crop(src, 1, 0, 1, 1).data, (std::vector<uint8_t>{4, 5, 6}));
}

TEST(Paste, ClipsAtEveryEdge) {
  const GrayImage patch = coords(2, 2);  // 0 1 / 10 11
  struct Case {
    int64_t x, y;
    std::vector<uint8_t> want;  // 3 x 3 canvas of 99
  };
  const Case cases[] = {
      {0, 0, {0, 1, 99, 10, 11, 99, 99, 99, 99}},
      {2, 2, {99, 99, 99, 99, 99, 99, 99, 99, 0}},
      {-1, -1, {11, 99, 99, 99, 99, 99, 99, 99, 99}},
      {-1, 2, {99, 99, 99, 99, 99, 99, 1, 99, 99}},
      {3, 0, std::vector<uint8_t>(9, 99)},
      {-2, 0, std::vector<uint8_t>(9, 99)},
      {INT64_MIN / 2, INT64_MAX / 2, std::vector<uint8_t>(9, 99)},
  };
  for (const Case& c : cases) {
    GrayImage canvas(3, 3, std::vector<uint8_t>(9, 99));
    paste(canvas, patch, c.x, c.y);
    EXPECT_EQ(canvas.data, c.want) << "at " << c.x << "," << c.y;
  }
}

// Each turn checked against its coordinate mapping on a non-square image, so a swapped width
// and height or a mirrored turn shows.
TEST(Rotate, QuarterAndHalfTurnsMapCoordinates) {
  const uint32_t W = 4, H = 3;
  const GrayImage src = coords(W, H);
  const GrayImage r90 = rotate90(src), r180 = rotate180(src), r270 = rotate270(src);
  ASSERT_EQ(r90.width, H);
  ASSERT_EQ(r90.height, W);
  ASSERT_EQ(r180.width, W);
  ASSERT_EQ(r270.width, H);
  ASSERT_EQ(r270.height, W);
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      const uint8_t v = src.pixel(x, y)[0];
      EXPECT_EQ(r90.pixel(H - 1 - y, x)[0], v) << x << "," << y;
      EXPECT_EQ(r180.pixel(W - 1 - x, H - 1 - y)[0], v) << x << "," << y;
      EXPECT_EQ(r270.pixel(y, W - 1 - x)[0], v) << x << "," << y;
    }
  }
}

TEST(Rotate, MovesWholePixels) {
  const RgbImage src(2, 1, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(rotate90(src).data, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));  // 1 x 2, top to bottom
  EXPECT_EQ(rotate180(src).data, (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));
  EXPECT_EQ(rotate270(src).data, (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));
  const RgbaImage rgba(1, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(rotate90(rgba).data, (std::vector<uint8_t>{5, 6, 7, 8, 1, 2, 3, 4}));
  EXPECT_EQ(rotate90(GrayImage(0, 5)).width, 5u);
}

TEST(Convert, BetweenFormats) {
  const GrayImage g(2, 1, {7, 200});
  EXPECT_EQ(to_rgb8(DynamicImage(g)).data, (std::vector<uint8_t>{7, 7, 7, 200, 200, 200}));
  EXPECT_EQ(to_rgba8(DynamicImage(g)).data,
            (std::vector<uint8_t>{7, 7, 7, 255, 200, 200, 200, 255}));

  const RgbaImage rgba(1, 1, {10, 20, 30, 0});
  EXPECT_EQ(to_rgb8(DynamicImage(rgba)).data,
            (std::vector<uint8_t>{10, 20, 30}));  // alpha dropped, not blended

  // Rec. 709 luma, rounded: red 54.2, green 182.4, blue 18.4, white 255, (1, 1, 1) stays 1.
  const RgbImage rgb(5, 1, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 1, 1, 1});
  EXPECT_EQ(to_luma8(DynamicImage(rgb)).data, (std::vector<uint8_t>{54, 182, 18, 255, 1}));
  EXPECT_EQ(to_luma8(DynamicImage(rgba)).data, (std::vector<uint8_t>{19}));  // 18.6
  EXPECT_EQ(to_rgba8(DynamicImage(rgb)).data[3], 255);
}

// Converting to the image's own format must not copy its pixels.
TEST(Convert, SameFormatMovesPixels) {
  RgbaImage rgba(64, 64);
  const uint8_t* before = rgba.data.data();
  EXPECT_EQ(to_rgba8(DynamicImage(std::move(rgba))).data.data(), before);
  GrayImage g(64, 64);
  before = g.data.data();
  EXPECT_EQ(to_luma8(DynamicImage(std::move(g))).data.data(), before);
}

TEST(ImageBuffer, OversizedByteCountIsAnAllocationFailure) {
  // (2^32 - 1)^2 * 4 overflows size_t: it must not wrap to a small buffer.
  EXPECT_THROW(RgbaImage(UINT32_MAX, UINT32_MAX), std::bad_alloc);
  EXPECT_EQ(image_width(DynamicImage(RgbImage(3, 2))), 3u);
  EXPECT_EQ(image_height(DynamicImage(RgbImage(3, 2))), 2u);
}

}  // namespace
}  // namespace vorn_ocr_core
