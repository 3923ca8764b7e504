#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "processors/geometry/perspective.h"

using namespace vorn_ocr_core;

namespace {

using Mat8 = std::array<std::array<float, 8>, 8>;

// A one-row region whose red channel is `reds` (green and blue 7).
RgbImage red_row(const std::vector<uint8_t>& reds) {
  RgbImage img(static_cast<uint32_t>(reds.size()), 1);
  for (size_t i = 0; i < reds.size(); ++i) {
    img.data[i * 3] = reds[i];
    img.data[i * 3 + 1] = 7;
    img.data[i * 3 + 2] = 7;
  }
  return img;
}

std::vector<uint8_t> warp_reds(const Matrix3& m, const RgbImage& region, uint32_t width,
                               uint32_t y = 0) {
  std::vector<uint8_t> row(size_t{width} * 3, 99);
  warp_rows(m, region, y, width, row);
  std::vector<uint8_t> reds;
  for (uint32_t x = 0; x < width; ++x) reds.push_back(row[size_t{x} * 3]);
  return reds;
}

Matrix3 translate_x(float dx) {
  return Matrix3{{{1, 0, dx}, {0, 1, 0}, {0, 0, 1}}};
}

}  // namespace

struct SampleCase {
  const char* name;
  std::vector<uint8_t> reds;
  float dx;
  std::vector<uint8_t> expected;
};

// Guards the kernel (Keys, a = -0.5, no half-pixel shift), edge repetition, rounding half
// away from zero and clamping to 0..255, by hand-computed half-pixel shifts:
// weights at t = 0.5 are -0.0625, 0.5625, 0.5625, -0.0625.
TEST(WarpRows, BicubicSamplesByHand) {
  const std::vector<SampleCase> cases = {
      {"integer positions copy", {0, 100, 200, 50}, 0.0f, {0, 100, 200, 50}},
      // x=0: 0.5625*0 + 0.5625*100 - 0.0625*(0 + 200) = 43.75
      // x=1: 56.25 + 112.5 - 3.125 = 165.625; x=2: -6.25 + 112.5 + 28.125 - 3.125 = 131.25
      // x=3: -12.5 + 28.125 + 28.125 - 3.125 = 40.625
      {"half-pixel shift", {0, 100, 200, 50}, 0.5f, {44, 166, 131, 41}},
      // x=1: -0.0625*(255 + 255) < 0; x=0: 0.5*255 = 127.5 rounds up; x=3: 1.0625*255 > 255
      {"undershoot clamps to 0", {255, 0, 0, 255}, 0.5f, {128, 0, 128, 255}},
      {"overshoot clamps to 255", {0, 255, 255, 0}, 0.5f, {128, 255, 128, 0}},
      // x=1: -0.5 + 4.5 + 4.5 = 8.5; x=2: -0.5 + 4.5 - 0.5 = 3.5: halves round up.
      {"half rounds away from zero", {8, 8, 0, 8}, -0.5f, {8, 9, 4, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(warp_reds(translate_x(c.dx), red_row(c.reds), 4), c.expected);
  }
}

// Guards the sample-position overflow: a floor saturated to +-2^31 must not overflow when the
// neighbour indices are formed. Huge and non-finite positions give black; positions exactly
// at +-2^31 repeat the edge like any other position past it.
TEST(WarpRows, ExtremePositionsAreSafe) {
  const RgbImage region = red_row({40, 50, 60});
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float dx;
    uint8_t red, green;
  };
  for (const Case& c :
       {Case{"+3e9", 3e9f, 0, 0}, Case{"-3e9", -3e9f, 0, 0}, Case{"+inf", inf, 0, 0},
        Case{"-inf", -inf, 0, 0}, Case{"NaN", std::nanf(""), 0, 0},
        Case{"+2^31", 2147483648.0f, 60, 7}, Case{"-2^31", -2147483648.0f, 40, 7},
        Case{"+2^30", 1073741824.0f, 60, 7}}) {
    SCOPED_TRACE(c.name);
    const Matrix3 m{{{0, 0, c.dx}, {0, 0, 0}, {0, 0, 1}}};
    std::vector<uint8_t> row(6, 99);
    warp_rows(m, region, 0, 2, row);
    EXPECT_EQ(row[0], c.red);
    EXPECT_EQ(row[1], c.green);
    EXPECT_EQ(row[3], c.red);
  }
}

// Guards the degenerate-denominator rule: |d| <= 2^-23 copies the region's top-left pixel.
TEST(WarpRows, NearZeroDenominatorCopiesTopLeft) {
  const RgbImage region = red_row({40, 50, 60});
  const Matrix3 at_eps{{{1, 0, 1}, {0, 1, 0}, {0, 0, 1.1920929e-7f}}};
  EXPECT_EQ(warp_reds(at_eps, region, 3), (std::vector<uint8_t>{40, 40, 40}));
  // Just above epsilon the position is 1 / 2.4e-7 or more: far right, the edge repeats.
  const Matrix3 above{{{0, 0, 1}, {0, 0, 0}, {0, 0, 2.4e-7f}}};
  EXPECT_EQ(warp_reds(above, region, 3), (std::vector<uint8_t>{60, 60, 60}));
}

// Guards partial pivoting: a zero leading entry must be pivoted past, not divided by.
TEST(PerspectiveSolve, PivotsAndDetectsSingularSystems) {
  Mat8 a{};
  std::array<float, 8> b{};
  for (size_t i = 0; i < 8; ++i) {
    a[i][(i + 1) % 8] = static_cast<float>(i + 2);  // a permuted diagonal: a[0][0] = 0
    b[i] = static_cast<float>((i + 2) * ((i + 1) % 8 + 1));
  }
  const auto x = solve_linear_8(a, b);
  ASSERT_TRUE(x.has_value());
  for (size_t j = 0; j < 8; ++j) EXPECT_FLOAT_EQ((*x)[j], static_cast<float>(j + 1));

  Mat8 dup = a;
  dup[5] = dup[2];
  EXPECT_FALSE(solve_linear_8(dup, b).has_value());

  Mat8 zero_col = a;
  for (auto& row : zero_col) row[3] = 0.0f;
  EXPECT_FALSE(solve_linear_8(zero_col, b).has_value());
}

// Guards the corner equations (targets w and h, not w-1 and h-1) on a trapezoid.
TEST(PerspectiveSolve, MapsCornersToTargets) {
  const std::array<Point, 4> src = {Point{3, 2}, {57, 9}, {60, 31}, {1, 25}};
  const std::array<Point, 4> dst = {Point{0, 0}, {58, 0}, {58, 24}, {0, 24}};
  const auto m = perspective_transform(src, dst);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ((*m)[2][2], 1.0f);
  const auto inv = invert_matrix3(*m);
  ASSERT_TRUE(inv.has_value());
  for (size_t i = 0; i < 4; ++i) {
    const auto apply = [](const Matrix3& h, Point p) {
      const float d = h[2][0] * p.x + h[2][1] * p.y + h[2][2];
      return Point{(h[0][0] * p.x + h[0][1] * p.y + h[0][2]) / d,
                   (h[1][0] * p.x + h[1][1] * p.y + h[1][2]) / d};
    };
    const Point fwd = apply(*m, src[i]);
    EXPECT_NEAR(fwd.x, dst[i].x, 1e-3);
    EXPECT_NEAR(fwd.y, dst[i].y, 1e-3);
    const Point back = apply(*inv, dst[i]);
    EXPECT_NEAR(back.x, src[i].x, 1e-3);
    EXPECT_NEAR(back.y, src[i].y, 1e-3);
  }
}

// Guards the singularity rule: only an exactly zero determinant fails.
TEST(PerspectiveSolve, OnlyExactZeroDeterminantFails) {
  EXPECT_FALSE(invert_matrix3(Matrix3{{{1, 2, 3}, {2, 4, 6}, {0, 0, 1}}}).has_value());
  const auto tiny =
      invert_matrix3(Matrix3{{{1e-18f, 0, 0}, {0, 1e-18f, 0}, {0, 0, 1}}});  // det 1e-36
  ASSERT_TRUE(tiny.has_value());
  EXPECT_NEAR((*tiny)[0][0] / 1e18f, 1.0f, 1e-5f);
}
