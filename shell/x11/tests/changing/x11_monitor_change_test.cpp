// Monitors that change while the program runs, on an X server that can change them (Xorg with
// the dummy driver, 3840 x 1080 at start): the list as the server has it at each call, the
// pointer's monitor, and the nearest monitor for a window that a change left outside all.
#include <gtest/gtest.h>

#include <string>

#include "velmora_x11/x11.h"
#include "x_fixtures.h"

namespace velmora_x11 {
namespace {

using velmora_shell::CaptureMonitor;

// name x y width height, one line per monitor, in the server's order.
std::string listed() {
  auto monitors = list_monitors();
  if (!monitors) return "failed: " + monitors.error();
  std::string out;
  for (const CaptureMonitor& m : monitors.value()) {
    out += m.name + " " + std::to_string(m.x) + " " + std::to_string(m.y) + " " +
           std::to_string(m.width) + " " + std::to_string(m.height) + "\n";
  }
  return out;
}

void xrandr(const std::string& args) {
  ASSERT_EQ(testing::run("xrandr " + args), 0) << args;
}

void split_in_two() {
  xrandr("--setmonitor right 1920/508x1080/286+1920+0 DUMMY0");
  xrandr("--setmonitor left 1920/508x1080/286+0+0 none");
}

void back_to_one(const std::string& mode) {
  xrandr("--delmonitor left");
  xrandr("--delmonitor right");
  xrandr("--output DUMMY0 --mode " + mode + " --fb " + mode);
}

std::string name_of(const velmora_shell::Expected<std::optional<CaptureMonitor>>& monitor) {
  if (!monitor) return "failed: " + monitor.error();
  return monitor.value() ? monitor.value()->name : "none";
}

// The list was read once, at start: a monitor added, taken away or resized was not seen.
TEST(X11ChangingMonitors, EachListingTellsTheMonitorsAsTheyAreNow) {
  EXPECT_EQ(listed(), "DUMMY0 0 0 3840 1080\n");
  split_in_two();
  // The primary one (which holds the output) first, as the server lists them.
  EXPECT_EQ(listed(), "right 1920 0 1920 1080\nleft 0 0 1920 1080\n");
  back_to_one("1280x1024");
  EXPECT_EQ(listed(), "DUMMY0 0 0 1280 1024\n");
  xrandr("--output DUMMY0 --mode 3840x1080 --fb 3840x1080");
  EXPECT_EQ(listed(), "DUMMY0 0 0 3840 1080\n");
}

TEST(X11ChangingMonitors, ThePointersMonitorIsTheOneUnderItNow) {
  split_in_two();
  ASSERT_EQ(testing::run("xdotool mousemove 100 500"), 0);
  EXPECT_EQ(name_of(monitor_of_pointer()), "left");
  ASSERT_EQ(testing::run("xdotool mousemove 3000 20"), 0);
  EXPECT_EQ(name_of(monitor_of_pointer()), "right");
  auto at = pointer_position();
  ASSERT_TRUE(at.ok()) << at.error();
  EXPECT_EQ(at->x, 3000);
  EXPECT_EQ(at->y, 20);
  // The pointer stays where it was; its monitor is now the other one.
  xrandr("--delmonitor right");
  xrandr("--setmonitor wide 3840/1016x1080/286+0+0 DUMMY0");
  xrandr("--delmonitor left");
  EXPECT_EQ(name_of(monitor_of_pointer()), "wide");
  xrandr("--delmonitor wide");
}

// A window left outside every monitor had no current monitor, and the result window placed by
// it never appeared again.
TEST(X11ChangingMonitors, AWindowOutsideEveryMonitorHasTheNearestOne) {
  split_in_two();
  testing::PatternWindow window(3000, 300, 400, 200);
  EXPECT_EQ(name_of(monitor_of_window(window.xid())), "right");
  // Only a 1280 x 1024 monitor is left at the origin; the window lies beyond it.
  xrandr("--delmonitor right");
  xrandr("--setmonitor small 1280/339x1024/271+0+0 DUMMY0");
  xrandr("--delmonitor left");
  EXPECT_EQ(name_of(monitor_of_window(window.xid())), "small");
  // Of two monitors the nearer one.
  xrandr("--setmonitor far 640/169x480/127+0+2000 none");
  EXPECT_EQ(name_of(monitor_of_window(window.xid())), "small");
  xrandr("--delmonitor small");
  xrandr("--delmonitor far");
}

TEST(X11ChangingMonitors, NearestRuleOnAList) {
  const std::vector<CaptureMonitor> monitors = {{"a", 0, 0, 100, 100}, {"b", 300, 0, 100, 100}};
  struct Case {
    int64_t x, y;
    std::optional<size_t> want;
  };
  const Case cases[] = {
      {50, 50, 0},    {350, 50, 1},  {99, 99, 0},     {100, 50, 0},  // just right of a
      {299, 50, 1},   {199, 50, 0},  {200, 50, 1},                   // the nearer edge
      {350, -500, 1}, {-5, 5000, 0}, {1000, 1000, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(velmora_shell::nearest_monitor(monitors, c.x, c.y), c.want) << c.x << "," << c.y;
  }
  EXPECT_EQ(velmora_shell::nearest_monitor({}, 0, 0), std::nullopt);
}

}  // namespace
}  // namespace velmora_x11
