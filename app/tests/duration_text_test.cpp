/*
 * Checks a table of nanosecond counts against the text format_duration gives for them.
 */
#include "common/duration_text.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using std::chrono::nanoseconds;

TEST(DurationText, LargestUnitAtLeastOneWithNeededDigitsOnly) {
  // Zero and negative counts both print 0ns. Seconds are the largest unit, so an hour stays 3600s,
  // and 12'000'001 ns keeps its inner zeros as 12.000001ms.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0ns"},
      {-5, "0ns"},
      {1, "1ns"},
      {999, "999ns"},
      {1'000, "1µs"},
      {850'000, "850µs"},
      {1'500, "1.5µs"},
      {999'999, "999.999µs"},
      {1'000'000, "1ms"},
      {12'345'600, "12.3456ms"},
      {12'000'001, "12.000001ms"},
      {1'000'000'000, "1s"},
      {1'500'000'000, "1.5s"},
      {1'000'000'001, "1.000000001s"},
      {3'600'000'000'000, "3600s"},
  };
  for (auto [ns, text] : cases) EXPECT_EQ(format_duration(nanoseconds(ns)), text) << ns;
}

}  // namespace
}  // namespace velmora
