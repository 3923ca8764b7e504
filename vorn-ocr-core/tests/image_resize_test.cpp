#include "image/resize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vorn_ocr_core {
namespace {

GrayImage gray(uint32_t w, uint32_t h, std::vector<uint8_t> px) {
  return GrayImage(w, h, std::move(px));
}

// Hand-computed one-axis cases, each run along x (a 1-row image) and along y (a 1-column
// image), so both passes are held to the formulas.
TEST(TriangleResize, HandComputedAxes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> src;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      // 2 -> 3: weights [1, 0], [0.5, 0.5], [0, 1]; 16.5 rounds half away to 17 (not to even 16).
      {"upscale 2->3", {10, 23}, {10, 17, 23}},
      // 5 -> 2: s = 2.5, output 0 weighs samples 0..3 by 0.7, 0.9, 0.5, 0.1 (over 2.2), output 1
      // samples 1..4 by 0.1, 0.5, 0.9, 0.7: 100 * 0.7 / 2.2 = 31.8 and 200 * 0.7 / 2.2 = 63.6.
      {"downscale 5->2 first", {100, 0, 0, 0, 0}, {32, 0}},
      {"downscale 5->2 last", {0, 0, 0, 0, 200}, {0, 64}},
      {"downscale 5->2 middle", {0, 0, 110, 0, 0}, {25, 25}},  // 110 * 0.5 / 2.2 = 25
      // 3 -> 1: s = 3, weights 2/3, 1, 2/3 over 7/3: 30 * 2/7 = 8.57.
      {"downscale 3->1", {30, 0, 0}, {9}},
      // 1 -> 4: a single sample spreads unchanged.
      {"one pixel 1->4", {77}, {77, 77, 77, 77}},
  };
  for (const Case& c : cases) {
    const auto n = static_cast<uint32_t>(c.src.size()), m = static_cast<uint32_t>(c.want.size());
    EXPECT_EQ(resize(gray(n, 1, c.src), m, 1).data, c.want) << c.what << " along x";
    EXPECT_EQ(resize(gray(1, n, c.src), 1, m).data, c.want) << c.what << " along y";
  }
}

// Rounding the vertical sums before the horizontal pass (or going horizontal first with
// rounding) turns the centre 25.25 into 26; ties-to-even would give 50 for 50.5.
TEST(TriangleResize, VerticalSumsStayUnrounded) {
  const GrayImage out = resize(gray(2, 2, {0, 0, 101, 0}), 3, 3);
  EXPECT_EQ(out.data, (std::vector<uint8_t>{0, 0, 0, 51, 25, 0, 101, 51, 0}));
}

TEST(TriangleResize, ChannelsResampleIndependently) {
  const RgbImage src(2, 1, {10, 200, 0, 23, 100, 255});
  EXPECT_EQ(resize(src, 3, 1).data, (std::vector<uint8_t>{10, 200, 0, 17, 150, 128, 23, 100, 255}));
}

TEST(TriangleResize, SameSizeAndZeroSides) {
  const RgbImage src(3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  EXPECT_EQ(resize(src, 3, 2), src);

  // A zero-sided source gives an all-zero image of the target size.
  const RgbImage empty(0, 5);
  const RgbImage filled = resize(empty, 4, 3);
  EXPECT_EQ(filled.width, 4u);
  EXPECT_EQ(filled.height, 3u);
  EXPECT_EQ(filled.data, std::vector<uint8_t>(36, 0));

  // A zero-sided target holds no pixels.
  const RgbImage none = resize(src, 0, 7);
  EXPECT_EQ(none.width, 0u);
  EXPECT_EQ(none.height, 7u);
  EXPECT_TRUE(none.data.empty());
}

TEST(TriangleResize, DynamicKeepsFormat) {
  const DynamicImage out = resize(DynamicImage(RgbaImage(4, 4)), 2, 3);
  ASSERT_TRUE(std::holds_alternative<RgbaImage>(out));
  EXPECT_EQ(std::get<RgbaImage>(out).width, 2u);
  EXPECT_EQ(std::get<RgbaImage>(out).height, 3u);
}

// The formulas written out plainly, per output sample, with no precomputation, no dropped taps
// and no same-size shortcut.
std::vector<std::pair<int64_t, std::vector<float>>> reference_weights(uint32_t src, uint32_t dst) {
  std::vector<std::pair<int64_t, std::vector<float>>> out;
  const float ratio = static_cast<float>(src) / static_cast<float>(dst);
  const float s = std::max(ratio, 1.0f);
  for (uint32_t i = 0; i < dst; ++i) {
    const float c = (static_cast<float>(i) + 0.5f) * ratio;
    const int64_t left =
        std::clamp(static_cast<int64_t>(std::floor(c - s)), int64_t{0}, int64_t{src} - 1);
    const int64_t right =
        std::clamp(static_cast<int64_t>(std::ceil(c + s)), left + 1, int64_t{src});
    std::vector<float> w;
    float sum = 0.0f;
    for (int64_t j = left; j < right; ++j) {
      const float v = std::max(0.0f, 1.0f - std::fabs((static_cast<float>(j) - (c - 0.5f)) / s));
      w.push_back(v);
      sum += v;
    }
    for (float& v : w) v /= sum;
    out.emplace_back(left, std::move(w));
  }
  return out;
}

template <int C>
ImageBuffer<C> reference_resize(const ImageBuffer<C>& src, uint32_t nw, uint32_t nh) {
  const auto wy = reference_weights(src.height, nh);
  std::vector<float> tmp(size_t{src.width} * nh * C);
  for (uint32_t y = 0; y < nh; ++y) {
    for (uint32_t x = 0; x < src.width; ++x) {
      for (int c = 0; c < C; ++c) {
        float acc = 0.0f;
        for (size_t k = 0; k < wy[y].second.size(); ++k) {
          acc += wy[y].second[k] *
                 static_cast<float>(src.pixel(x, static_cast<uint32_t>(wy[y].first + k))[c]);
        }
        tmp[(size_t{y} * src.width + x) * C + c] = acc;
      }
    }
  }
  const auto wx = reference_weights(src.width, nw);
  ImageBuffer<C> out(nw, nh);
  for (uint32_t y = 0; y < nh; ++y) {
    for (uint32_t x = 0; x < nw; ++x) {
      for (int c = 0; c < C; ++c) {
        float acc = 0.0f;
        for (size_t k = 0; k < wx[x].second.size(); ++k) {
          acc += wx[x].second[k] *
                 tmp[(size_t{y} * src.width + static_cast<size_t>(wx[x].first) + k) * C + c];
        }
        out.pixel(x, y)[c] = static_cast<uint8_t>(std::round(std::clamp(acc, 0.0f, 255.0f)));
      }
    }
  }
  return out;
}

template <int C>
ImageBuffer<C> noise(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  ImageBuffer<C> img(w, h);
  for (auto& b : img.data) b = static_cast<uint8_t>(rng());
  return img;
}

template <int C>
void expect_matches_reference(uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
  const ImageBuffer<C> src = noise<C>(sw, sh, sw * 131 + sh * 7 + C);
  const ImageBuffer<C> fast = resize(src, dw, dh);
  const ImageBuffer<C> ref = reference_resize(src, dw, dh);
  ASSERT_EQ(fast.width, ref.width);
  ASSERT_EQ(fast.height, ref.height);
  for (size_t i = 0; i < ref.data.size(); ++i) {
    ASSERT_EQ(fast.data[i], ref.data[i])
        << C << " channels, " << sw << "x" << sh << " -> " << dw << "x" << dh << ", byte " << i;
  }
}

// The precomputed, tap-trimmed fast path must agree with the plain formulas bit for bit.
TEST(TriangleResize, FastPathEqualsReference) {
  struct Case {
    uint32_t sw, sh, dw, dh;
  };
  const Case cases[] = {
      {7, 5, 3, 9},           {1, 1, 5, 3},         {64, 48, 17, 100},  {5, 7, 5, 3},
      {9, 4, 2, 4},           {1000, 3, 3, 1000},   {33, 1, 1, 33},     {3, 3, 97, 61},
      {40, 30, 32, 32},       {300, 200, 224, 224}, {100, 20, 240, 48}, {701, 100, 336, 48},
      {1920, 1080, 960, 544},
  };
  for (const Case& c : cases) {
    expect_matches_reference<1>(c.sw, c.sh, c.dw, c.dh);
    expect_matches_reference<3>(c.sw, c.sh, c.dw, c.dh);
    expect_matches_reference<4>(c.sw, c.sh, c.dw, c.dh);
  }
}

}  // namespace
}  // namespace vorn_ocr_core
