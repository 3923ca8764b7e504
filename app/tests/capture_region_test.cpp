// Page rectangles to screen pixels and the capture of a region, against fake monitors whose
// pictures have known pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "capture/capture.h"
#include "screen_fixture.h"

namespace velmora {
namespace {

using testing::FakeMonitor;
using testing::ScreenFixture;

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(ScreenGeometry, LogicalToPhysicalTruncatesSaturatesAndZeroesNonNumbers) {
  struct Case {
    double value, scale;
    int32_t want;
  };
  // The product is cut toward zero, not rounded down: 101 x 1.5 = 151.5 gives 151, and -1 x 1.5 =
  // -1.5 gives -1, not -2. Products outside int32_t stop at its limits, infinity included. A NaN
  // on either side gives 0, since converting it to an integer directly is undefined in C++.
  const Case cases[] = {
      {101, 1.5, 151},   {10, 1.25, 12},   {-10.9, 1.0, -10}, {-1, 1.5, -1},
      {0.99, 1.0, 0},    {3e9, 1.0, kMax}, {-3e9, 1.0, kMin}, {kMax, 2.0, kMax},
      {kMin, 2.0, kMin}, {NAN, 1.0, 0},    {1, NAN, 0},       {INFINITY, 1.0, kMax},
  };
  for (const Case& c : cases)
    EXPECT_EQ(to_physical(c.value, c.scale), c.want) << c.value << " x " << c.scale;

  // Sizes are unsigned, so a negative one becomes 0 and the upper limit is twice as far away: kMax
  // x 2 = 4294967294 still fits, while kMax x 3 = 6442450941 stops at 4294967295.
  EXPECT_EQ(to_physical_size(-5, 1.0), 0u);
  EXPECT_EQ(to_physical_size(62.5, 1.0), 62u);
  EXPECT_EQ(to_physical_size(kMax, 2.0), 4294967294u);
  EXPECT_EQ(to_physical_size(kMax, 3.0), 4294967295u);
  EXPECT_EQ(to_physical_size(NAN, 1.0), 0u);
}

TEST(CaptureMonitorChoice, FirstMonitorHoldingTheCentreElseTheFirst) {
  const std::vector<velmora_shell::CaptureMonitor> two = {{"a", 0, 0, 1920, 1080},
                                                          {"b", 1920, 0, 1280, 1024}};
  const std::vector<velmora_shell::CaptureMonitor> three = {
      {"a", 0, 0, 1920, 1080}, {"b", -1280, -1024, 1280, 1024}, {"c", 0, 0, 800, 600}};
  struct Case {
    const std::vector<velmora_shell::CaptureMonitor>* list;
    // Wider than the monitors' 32-bit coordinates, so that a centre such as 5000000000 reaches the
    // comparison without wrapping round onto a monitor.
    int64_t cx, cy;
    size_t want;
  };
  // A monitor holds its left and top edge but not its right and bottom one. In `two`, x = 1919 is
  // still the first monitor and 1920 already the second, which ends before 1920 + 1280 = 3200. The
  // point 2000,1024 lies one row below the second and right of the first, so it falls back to
  // index 0.
  const Case cases[] = {
      {&two, 0, 0, 0},
      {&two, 1919, 1079, 0},
      {&two, 1920, 0, 1},
      {&two, 3199, 1023, 1},
      {&two, 3200, 0, 0},
      {&two, 2000, 1024, 0},
      {&two, -1, 0, 0},
      {&three, -1, -1, 1},
      {&three, -1280, -1024, 1},
      {&three, 100, 100, 0},  // the overlapping third loses to the first listed
      {&three, 5000000000, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_capture_monitor(*c.list, c.cx, c.cy), c.want) << c.cx << "," << c.cy;
  }
}

// The crop of capture_region against the picture it came from.
void expect_crop_of(const RgbFrame& got, uint32_t seed, uint32_t x0, uint32_t y0) {
  int wrong = 0;
  for (uint32_t y = 0; y < got.height; ++y) {
    for (uint32_t x = 0; x < got.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        // The expected colour is worked out from the pixel's place in the whole source picture, so
        // a crop shifted by one pixel or taken from another monitor shows up. The counter goes up
        // on each mismatch, but just the first three are printed, which keeps a wholly wrong crop
        // from flooding the log.
        if (got.pixel(x, y)[c] != testing::pattern_channel(x0 + x, y0 + y, seed, c) &&
            ++wrong <= 3) {
          ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

struct RegionCase {
  const char* what;
  std::vector<FakeMonitor> monitors;
  int snipper_on;  // index of the selection window's monitor; -1: it lies on none
  // In page units, before the scale of the selection window's monitor is applied.
  MonitorRegion region;
  uint32_t want_seed;  // which monitor's picture
  // In pixels of the chosen monitor's own picture, not of the whole screen: a crop on the second
  // monitor expects x0 = 5, not 1925.
  uint32_t x0, y0, width, height;
};

// The region is scaled, moved by the origin of the selection window's monitor, and read from the
// monitor that holds its centre. With x = 1900 and width 100 the centre is 1950, so the picture of
// `right` is used; the corner 1900 - 1920 = -20 is held to 0 and the width stays 100.
TEST(CaptureRegion, ScalesMovesByTheSelectionMonitorAndCutsAtItsEdges) {
  const FakeMonitor primary{{"primary", 0, 0, 1920, 1080}, 1.0};
  const FakeMonitor right{{"right", 1920, 0, 1280, 1024}, 1.0};
  const FakeMonitor hidpi{{"hidpi", 0, 0, 2560, 1440}, 1.25};
  const FakeMonitor retina{{"retina", 0, 0, 3840, 2160}, 2.0};
  const FakeMonitor above_left{{"above-left", -1280, -1024, 1280, 1024}, 1.0};
  // At scale 1.25 the region 10,10,100,50 becomes 12,12,125,62, each number cut separately.
  // Oversized regions lose what lies past the right and bottom edges: from 1910,1070 just 1920 -
  // 1910 = 10 and 1080 - 1070 = 10 pixels are left. A corner past the picture is held to its edge
  // and leaves an empty crop, which is a success and not an error.
  const RegionCase cases[] = {
      {"scale 1", {primary}, 0, {10, 20, 100, 50}, 0, 10, 20, 100, 50},
      {"scale 1.25", {hidpi}, 0, {10, 10, 100, 50}, 0, 12, 12, 125, 62},
      {"scale 2", {retina}, 0, {7, 9, 30, 20}, 0, 14, 18, 60, 40},
      {"no monitor for the selection window: scale 1 at the origin",
       {hidpi},
       -1,
       {10, 10, 100, 50},
       0,
       10,
       10,
       100,
       50},
      {"second monitor: its origin is added", {primary, right}, 1, {5, 6, 40, 30}, 1, 5, 6, 40, 30},
      {"monitor left of and above the primary",
       {primary, above_left},
       1,
       {100, 200, 50, 40},
       1,
       100,
       200,
       50,
       40},
      {"across the right edge: cut there",
       {primary, right},
       0,
       {1800, 10, 100, 20},
       0,
       1800,
       10,
       100,
       20},
      {"centre on the second monitor: held to its left edge, width kept",
       {primary, right},
       0,
       {1900, 10, 100, 20},
       1,
       0,
       10,
       100,
       20},
      {"negative corner: held to the edge, size kept",
       {primary},
       0,
       {-30, -40, 100, 60},
       0,
       0,
       0,
       100,
       60},
      {"zero size", {primary}, 0, {50, 50, 0, 0}, 0, 50, 50, 0, 0},
      {"negative size gives zero", {primary}, 0, {50, 50, -10, 5}, 0, 50, 50, 0, 5},
      {"centre on no monitor, outside the first: empty",
       {primary},
       0,
       {5000, 10, 10, 10},
       0,
       1920,
       10,
       0,
       10},
      {"saturated corner", {primary}, 0, {kMax, kMax, 10, 10}, 0, 1920, 1080, 0, 0},
      {"saturated size", {primary}, 0, {1910, 1070, kMax, kMax}, 0, 1910, 1070, 10, 10},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenFixture f;
    f.set_monitors(c.monitors);
    if (c.snipper_on >= 0) {
      f.put_snipper_on(c.monitors[size_t(c.snipper_on)]);
    } else {
      f.shell.set_window_monitor("snipper", std::nullopt);
    }
    auto got = capture_region(f.shell, c.region.x, c.region.y, c.region.width, c.region.height);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->width, c.width);
    EXPECT_EQ(got->height, c.height);
    // Three bytes a pixel. This has to hold before expect_crop_of reads pixels by the reported
    // width and height; the cast keeps the product from being computed in 32 bits.
    ASSERT_EQ(got->data.size(), size_t(c.width) * c.height * 3);
    expect_crop_of(got.value(), c.want_seed, c.x0, c.y0);
  }
}

TEST(CaptureRegion, NonNumberScaleReadsFromTheMonitorOrigin) {
  ScreenFixture f;
  // A NaN scale turns the scaled corner and size into 0, so the result is an empty picture and no
  // error.
  const FakeMonitor odd{{"odd", 0, 0, 1920, 1080}, NAN};
  f.set_monitors({odd});
  f.put_snipper_on(odd);
  auto got = capture_region(f.shell, 100, 100, 50, 50);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->width, 0u);
  EXPECT_EQ(got->height, 0u);
}

TEST(CaptureRegion, WithoutSelectionWindowCapturesAtScaleOne) {
  ScreenFixture f(false);
  // The monitor's scale is 2, yet the crop below is 100 wide and not 200: the scale is taken by
  // way of the selection window, and without that window it is 1.
  f.set_monitors({{{"hidpi", 0, 0, 2560, 1440}, 2.0}});
  auto got = capture_region(f.shell, 10, 10, 100, 50);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->width, 100u);
  expect_crop_of(got.value(), 0, 10, 10);
}

TEST(CaptureRegion, FailuresCarryTheirPrefixes) {
  ScreenFixture f;
  f.shell.set_monitors({});
  auto none = capture_region(f.shell, 0, 0, 10, 10);
  ASSERT_FALSE(none.ok());
  // `rfind(prefix, 0) == 0` asks whether the text starts with the prefix; what follows it is left
  // open here.
  EXPECT_EQ(none.error().rfind("无法获取显示器列表: ", 0), 0u) << none.error();

  f.shell.set_monitors({{{"screen-0", 0, 0, 1920, 1080}, 1.0}});
  f.shell.fail_capture("screen-0", "the server went away");
  auto failed = capture_region(f.shell, 0, 0, 10, 10);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "屏幕截图失败: the server went away");

  velmora_shell::RgbaImage short_picture;
  short_picture.width = 1920;
  short_picture.height = 1080;
  // 16 bytes are four pixels, where 1920 x 1080 needs 8294400 bytes. The capture has to notice
  // this and report an error, as cropping by width and height alone would read past the end of the
  // buffer.
  short_picture.pixels.resize(16);
  f.shell.set_capture("screen-0", short_picture);
  auto broken = capture_region(f.shell, 0, 0, 10, 10);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().rfind("屏幕截图失败: ", 0), 0u);
}

// A failed listing was once always reported as "no monitor is connected": the library's own
// reason is what tells the user why.
TEST(CaptureRegion, MonitorListingFailureKeepsTheLibrarysReason) {
  ScreenFixture f;
  const FakeMonitor screen{{"screen-0", 0, 0, 1920, 1080}, 1.0};
  f.set_monitors({screen});
  f.put_snipper_on(screen);
  f.shell.fail_monitor_listing("XRRGetMonitors failed: BadImplementation");
  const std::string want = "无法获取显示器列表: XRRGetMonitors failed: BadImplementation";
  EXPECT_EQ(capture_region(f.shell, 0, 0, 10, 10).error(), want);
  ::testing::internal::CaptureStdout();
  // The preview capture lists the monitors too and has to give the same text. It can print trace
  // lines, so stdout is taken while it runs.
  EXPECT_EQ(capture_snipper_screen(f.shell).error(), want);
  ::testing::internal::GetCapturedStdout();

  // A list that holds no monitor is still a failure of its own.
  f.shell.fail_monitor_listing(std::nullopt);
  // The forced failure is lifted first, so the text below can come from the empty list alone.
  f.shell.set_monitors({});
  EXPECT_EQ(capture_region(f.shell, 0, 0, 10, 10).error(),
            "无法获取显示器列表: no monitor is connected");
}

TEST(CaptureRegion, ScreenPositionOfTheCropIsReported) {
  ScreenFixture f;
  const FakeMonitor primary{{"primary", 0, 0, 1920, 1080}, 1.0};
  const FakeMonitor right{{"right", 1920, 0, 1280, 1024}, 1.5};
  f.set_monitors({primary, right});
  f.put_snipper_on(right);
  // At scale 1.5 the region becomes -15,30 with size 150 x 60. On the screen that starts at 1920 -
  // 15 = 1905, and its centre 1980 lies on `right`, so the corner is held to 1920 while the width
  // stays 150.
  auto got = capture_region_on_screen(f.shell, MonitorRegion{-10, 20, 100, 40});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->screen_x, 1920);  // -15 cut at the monitor's left edge
  EXPECT_EQ(got->screen_y, 30);
  EXPECT_EQ(got->picture.width, 150u);
}

}  // namespace
}  // namespace velmora
