#include "core/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorn_ocr_core {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Guards against plain static_cast (undefined beyond the range, wraps or traps in practice) and
// against an upper bound compared as (float)UINT32_MAX, which rounds up to 2^32.
TEST(SaturatingCast, FloatToU32) {
  struct Case {
    float in;
    uint32_t out;
  };
  const Case cases[] = {
      {kNaN, 0},
      {-kInf, 0},
      {-1.5f, 0},
      {-0.0f, 0},
      {-0.9f, 0},
      {0.9f, 0},
      {1.0f, 1},
      {7.99f, 7},
      {4294967040.0f, 4294967040u},  // the largest f32 below 2^32
      {4294967296.0f, UINT32_MAX},
      {1e20f, UINT32_MAX},
      {kInf, UINT32_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(saturating_cast<uint32_t>(c.in), c.out) << "input " << c.in;
}

TEST(SaturatingCast, FloatToSigned) {
  struct Case {
    float in;
    int32_t out;
  };
  const Case cases[] = {
      {kNaN, 0},
      {-3.9f, -3},  // toward zero, not floor
      {3.9f, 3},
      {-2147483648.0f, INT32_MIN},
      {-3e9f, INT32_MIN},
      {-kInf, INT32_MIN},
      {2147483520.0f, 2147483520},  // the largest f32 below 2^31
      {2147483648.0f, INT32_MAX},
      {kInf, INT32_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(saturating_cast<int32_t>(c.in), c.out) << "input " << c.in;
}

TEST(SaturatingCast, OtherWidths) {
  EXPECT_EQ(saturating_cast<uint8_t>(255.9f), 255);
  EXPECT_EQ(saturating_cast<uint8_t>(256.0f), 255);
  EXPECT_EQ(saturating_cast<int8_t>(-200.0f), -128);
  EXPECT_EQ(saturating_cast<uint64_t>(1.8446744073709552e19), UINT64_MAX);  // 2^64 in f64
  EXPECT_EQ(saturating_cast<uint32_t>(4294967294.9), 4294967294u);
  EXPECT_EQ(saturating_cast<uint32_t>(4294967295.9), UINT32_MAX);
  EXPECT_EQ(saturating_cast<int64_t>(-1e30f), INT64_MIN);
  EXPECT_EQ(saturating_cast<int64_t>(std::floor(-0.5f)), -1);
  EXPECT_EQ(saturating_cast<size_t>(-1.0), 0u);
}

// Guards against banker's rounding (nearbyint) and against floor(v + 0.5), which is wrong for
// negative halves and for 0.49999997.
TEST(RoundHalfAway, Table) {
  struct Case {
    float in, out;
  };
  const Case cases[] = {
      {0.5f, 1.0f},   {1.5f, 2.0f},        {2.5f, 3.0f},          {-0.5f, -1.0f},
      {-2.5f, -3.0f}, {0.49999997f, 0.0f}, {-0.49999997f, -0.0f}, {8388609.0f, 8388609.0f}};
  for (const Case& c : cases) EXPECT_EQ(round_half_away(c.in), c.out) << "input " << c.in;
  EXPECT_EQ(round_half_away(2.5), 3.0);
  EXPECT_EQ(saturating_round<uint32_t>(-0.5f), 0u);
  EXPECT_EQ(saturating_round<uint32_t>(336.5f), 337u);
  EXPECT_EQ(saturating_round<int32_t>(-336.5f), -337);
  EXPECT_EQ(saturating_round<uint32_t>(kNaN), 0u);
}

TEST(SaturatingNarrow, ClampsToTarget) {
  EXPECT_EQ(saturating_narrow<uint32_t>(uint64_t{1} << 40), UINT32_MAX);
  EXPECT_EQ(saturating_narrow<uint32_t>(int64_t{-5}), 0u);
  EXPECT_EQ(saturating_narrow<int32_t>(uint64_t{UINT64_MAX}), INT32_MAX);
  EXPECT_EQ(saturating_narrow<int32_t>(int64_t{-1} << 40), INT32_MIN);
  EXPECT_EQ(saturating_narrow<uint8_t>(200), 200);
}

}  // namespace
}  // namespace vorn_ocr_core
