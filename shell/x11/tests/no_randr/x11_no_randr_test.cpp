// Monitors and captures on an X server without the RandR extension (Xvfb -extension RANDR,
// 1280x800), as some remote and nested servers are. Such a server once made every capture
// fail with "the X server has no RandR 1.5 monitor list".
#include <gtest/gtest.h>

#include "velmora_x11/x11.h"
#include "x_fixtures.h"

namespace velmora_x11 {
namespace {

TEST(X11WithoutRandr, TheRootWindowIsTheOneMonitorAndItCaptures) {
  auto monitors = list_monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error();
  ASSERT_EQ(monitors.value().size(), 1u);
  const velmora_shell::CaptureMonitor& root = monitors.value()[0];
  EXPECT_EQ(root.name, "root");
  EXPECT_EQ(root.x, 0);
  EXPECT_EQ(root.y, 0);
  EXPECT_EQ(root.width, 1280u);
  EXPECT_EQ(root.height, 800u);

  testing::PatternWindow window(10, 20, 32, 16);
  auto shot = capture_rect(root.x, root.y, root.width, root.height);
  ASSERT_TRUE(shot.ok()) << shot.error();
  const uint8_t* p = shot.value().pixels.data() + (size_t(20) * shot.value().width + 10) * 4;
  const testing::Rgb want = testing::pattern_pixel(0, 0);
  EXPECT_EQ((testing::Rgb{p[0], p[1], p[2]}), want);

  auto holder = monitor_of_window(window.xid());
  ASSERT_TRUE(holder.ok()) << holder.error();
  ASSERT_TRUE(holder.value().has_value());
  EXPECT_EQ(holder.value()->name, "root");
}

}  // namespace
}  // namespace velmora_x11
