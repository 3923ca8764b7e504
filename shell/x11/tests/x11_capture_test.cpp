// Monitors, captures and window monitors against a real X server (Xvfb, 3840x1080).
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <thread>

#include "velmora_x11/x11.h"
#include "x_fixtures.h"

// After the shell's header, whose Status class Xlib's macro would rename.
#include "pixels.h"

#include <X11/Xutil.h>

namespace velmora_x11 {
namespace {

using testing::pattern_pixel;
using testing::PatternWindow;
using testing::Rgb;

Rgb rgba_at(const velmora_shell::RgbaImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = image.pixels.data() + (size_t(y) * image.width + x) * 4;
  return Rgb{p[0], p[1], p[2]};
}

// Every pixel of the capture is the window's pattern shifted by (dx, dy), alpha 255.
void expect_pattern(const velmora_shell::RgbaImage& image, int32_t dx, int32_t dy) {
  int mismatches = 0;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      Rgb want = pattern_pixel(int32_t(x) + dx, int32_t(y) + dy);
      Rgb got = rgba_at(image, x, y);
      uint8_t alpha = image.pixels[(size_t(y) * image.width + x) * 4 + 3];
      if ((got != want || alpha != 255) && ++mismatches <= 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << ": got " << int(got.r) << "," << int(got.g)
                      << "," << int(got.b) << " alpha " << int(alpha) << ", want " << int(want.r)
                      << "," << int(want.g) << "," << int(want.b);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(X11Capture, WindowOfKnownPixelsIsCapturedExactly) {
  PatternWindow window(100, 200, 64, 48);
  auto shot = capture_rect(100, 200, 64, 48);
  ASSERT_TRUE(shot.ok()) << shot.error();
  ASSERT_EQ(shot->width, 64u);
  ASSERT_EQ(shot->height, 48u);
  ASSERT_EQ(shot->pixels.size(), 64u * 48 * 4);
  expect_pattern(shot.value(), 0, 0);

  // A part of the window at an offset, and then a second size on the same connection (the
  // shared-memory image is remade for it).
  auto part = capture_rect(117, 209, 13, 30);
  ASSERT_TRUE(part.ok()) << part.error();
  expect_pattern(part.value(), 17, 9);
}

// A capture into the last capture's pixels: the memory is reused, and what it held before (a
// larger picture, or junk) never shows through.
TEST(X11Capture, CaptureIntoAnUsedBufferReusesItsMemory) {
  PatternWindow window(100, 200, 64, 48);
  velmora_shell::PictureBytes buffer(64 * 48 * 4 + 400, 0xee);
  const uint8_t* memory = buffer.data();
  auto shot = capture_rect(110, 210, 40, 30, std::move(buffer));
  ASSERT_TRUE(shot.ok()) << shot.error();
  EXPECT_EQ(shot->pixels.data(), memory);
  ASSERT_EQ(shot->pixels.size(), 40u * 30 * 4);
  expect_pattern(shot.value(), 10, 10);
  // Larger than the buffer: a buffer of its size.
  auto larger = capture_rect(100, 200, 64, 48, std::move(shot.value().pixels));
  ASSERT_TRUE(larger.ok()) << larger.error();
  ASSERT_EQ(larger->pixels.size(), 64u * 48 * 4);
  expect_pattern(larger.value(), 0, 0);
}

TEST(X11Capture, OverlappingCapturesOnThreadsAllSucceed) {
  PatternWindow window(2500, 300, 40, 40);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto shot = capture_rect(2500, 300, 40, 40);
        if (!shot.ok() || shot->width != 40) {
          ++failures;
          continue;
        }
        for (uint32_t y = 0; y < 40; ++y)
          for (uint32_t x = 0; x < 40; ++x)
            if (rgba_at(shot.value(), x, y) != pattern_pixel(int32_t(x), int32_t(y))) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(X11Capture, RectanglesOffTheScreenFailAndEmptyOnesAreEmpty) {
  for (auto [x, y, w, h] : {std::tuple{3830, 0, 20u, 10u}, std::tuple{-1, 0, 10u, 10u},
                            std::tuple{0, 1075, 10u, 10u}, std::tuple{0, 0, 4000u, 1u}}) {
    auto shot = capture_rect(x, y, w, h);
    ASSERT_FALSE(shot.ok()) << x << "," << y << " " << w << "x" << h;
    EXPECT_NE(shot.error().find("does not lie on the 3840x1080 screen"), std::string::npos)
        << shot.error();
  }
  auto empty = capture_rect(10, 10, 0, 5);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty->width, 0u);
  EXPECT_EQ(empty->height, 5u);
  EXPECT_TRUE(empty->pixels.empty());
}

// Treats the server as Xwayland while it lives.
struct AssumedXwayland {
  explicit AssumedXwayland(bool on) { assume_xwayland_for_tests(on); }
  ~AssumedXwayland() { assume_xwayland_for_tests(false); }
};

// Rootless Xwayland draws nothing on its root and answers its reads with zeros: there a whole
// black screen is no picture, while on any other server it is what the screen shows. A
// rootful Xwayland, whose root holds a desktop, reads like any server.
TEST(X11Capture, BlackAllOverIsUnreadableOnlyOnXwayland) {
  PatternWindow black(0, 0, 3840, 1080, true);
  struct Case {
    const char* what;
    bool xwayland;
    bool drawn;
    bool readable;
  };
  const Case cases[] = {
      {"plain server, black screen", false, false, true},
      {"Xwayland, black screen", true, false, false},
      {"Xwayland, a window on the screen", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<PatternWindow> window;
    if (c.drawn) window.emplace(1000, 500, 64, 48);
    AssumedXwayland assumed(c.xwayland);
    auto shot = capture_rect(0, 0, 1920, 1080);
    ASSERT_EQ(shot.ok(), c.readable) << (shot.ok() ? "a picture" : shot.error());
    if (!c.readable) {
      EXPECT_EQ(shot.error(), kWaylandScreen);
    } else if (!c.drawn) {
      EXPECT_EQ(rgba_at(shot.value(), 1919, 1079), (Rgb{0, 0, 0}));
    } else {
      EXPECT_EQ(rgba_at(shot.value(), 1000, 500), pattern_pixel(0, 0));
    }
    auto unreadable = screen_unreadable();
    EXPECT_EQ(unreadable, c.readable ? std::nullopt : std::optional<std::string>(kWaylandScreen));
  }
}

// A part of a monitor read alone holds what the whole monitor's capture holds there: inside,
// cut at each edge, off the monitor altogether, and empty; one after the other on the same
// connection, smaller and larger, so that its shared image is remade over the segment it has
// and for a larger one a new segment.
TEST(X11Capture, MonitorPartIsTheWholeMonitorsCaptureCropped) {
  PatternWindow window(1800, 900, 200, 150);
  const velmora_shell::CaptureMonitor monitor{"m", 1000, 50, 1200, 1000};
  struct Case {
    int64_t rx, ry;
    uint32_t pw, ph;
  };
  const Case cases[] = {
      {810, 860, 64, 48},      // inside the window
      {805, 855, 5, 3},        // smaller
      {700, 700, 1000, 1000},  // cut at the right and bottom edges
      {-30, -40, 900, 850},    // held to the top-left corner
      {1300, 50, 10, 10},      // right of the monitor: empty
      {800, 800, 0, 7},        // empty
      {0, 0, 1200, 1000},      // all of it
  };
  std::vector<velmora_shell::Expected<velmora_shell::RgbCapture>> parts;
  for (const Case& c : cases)
    parts.push_back(capture_monitor_part(monitor, c.rx, c.ry, c.pw, c.ph));
  auto whole = capture_rect(monitor.x, monitor.y, monitor.width, monitor.height);
  ASSERT_TRUE(whole.ok()) << whole.error();
  for (size_t i = 0; i < parts.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::to_string(c.rx) + "," + std::to_string(c.ry) + " " + std::to_string(c.pw) +
                 "x" + std::to_string(c.ph));
    const auto& part = parts[i];
    ASSERT_TRUE(part.ok()) << part.error();
    const auto crop =
        velmora_shell::crop_of_picture(c.rx, c.ry, c.pw, c.ph, monitor.width, monitor.height);
    const auto want = velmora_shell::crop_rgba_to_rgb(whole.value(), crop);
    EXPECT_EQ(part->width, want.width);
    EXPECT_EQ(part->height, want.height);
    EXPECT_EQ(part->x, want.x);
    EXPECT_EQ(part->y, want.y);
    EXPECT_TRUE(part->pixels == want.pixels);
  }
  // A monitor that no longer lies on the screen fails as a capture of all of it does.
  const velmora_shell::CaptureMonitor gone{"gone", 3000, 0, 1920, 1080};
  auto part = capture_monitor_part(gone, 0, 0, 10, 10);
  ASSERT_FALSE(part.ok());
  EXPECT_EQ(part.error(), capture_rect(3000, 0, 1920, 1080).error());
}

// On Xwayland a black part is judged on the whole monitor: black because a window there is
// black, it is a picture; black because nothing reads, the Wayland failure.
TEST(X11Capture, BlackMonitorPartOnXwaylandIsJudgedOnTheWholeMonitor) {
  PatternWindow black(0, 0, 3840, 1080, true);
  const velmora_shell::CaptureMonitor monitor{"m", 0, 0, 1920, 1080};
  {
    AssumedXwayland assumed(true);
    auto part = capture_monitor_part(monitor, 100, 100, 50, 40);
    ASSERT_FALSE(part.ok());
    EXPECT_EQ(part.error(), kWaylandScreen);
    auto empty = capture_monitor_part(monitor, 100, 100, 0, 40);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), kWaylandScreen);
  }
  PatternWindow drawn(1000, 500, 64, 48);
  for (bool xwayland : {true, false}) {
    SCOPED_TRACE(xwayland ? "Xwayland" : "plain server");
    AssumedXwayland assumed(xwayland);
    auto part = capture_monitor_part(monitor, 100, 100, 50, 40);
    ASSERT_TRUE(part.ok()) << part.error();
    EXPECT_EQ(part->pixels, std::vector<uint8_t>(50 * 40 * 3, 0));
  }
}

// The 24-bit TrueColor loop answers what the loop for any 32-bit layout does, for RGB and
// RGBA, on rows with padding at their ends.
TEST(X11Capture, TrueColorConversionMatchesThePlainOne) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  Visual* visual = DefaultVisual(dpy, DefaultScreen(dpy));
  ASSERT_EQ(visual->red_mask, 0xff0000u);
  const int width = 37, height = 11, stride = width * 4 + 12;
  std::vector<char> data(size_t(stride) * height);
  std::mt19937 random(7);
  for (char& byte : data) byte = char(random());
  XImage* image = XCreateImage(dpy, visual, 24, ZPixmap, 0, data.data(), width, height, 32, stride);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->bits_per_pixel, 32);
  for (int channels : {3, 4}) {
    SCOPED_TRACE(channels);
    std::vector<uint8_t> fast(size_t(width) * height * channels), plain(fast.size());
    detail::convert_pixels(*image, visual, channels, fast.data(), false);
    detail::convert_pixels(*image, visual, channels, plain.data(), true);
    EXPECT_EQ(fast, plain);
    // The first pixel's blue, green, red bytes in memory.
    EXPECT_EQ(fast[0], uint8_t(data[2]));
    EXPECT_EQ(fast[2], uint8_t(data[0]));
  }
  image->data = nullptr;
  XDestroyImage(image);
  XCloseDisplay(dpy);
}

TEST(X11Monitors, ListHoldsMonitorsThatNoOutputBacks) {
  testing::add_two_monitors();
  auto monitors = list_monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error();
  auto left = monitor_at(monitors.value(), 0, 0);
  auto right = monitor_at(monitors.value(), 1920, 1079);
  ASSERT_TRUE(left && right);
  EXPECT_EQ(left->name, "left");
  EXPECT_EQ(right->name, "right");
  EXPECT_EQ(right->x, 1920);
  EXPECT_EQ(right->y, 0);
  EXPECT_EQ(right->width, 1920u);
  EXPECT_EQ(right->height, 1080u);
  EXPECT_FALSE(monitor_at(monitors.value(), 3840, 0));
  EXPECT_FALSE(monitor_at(monitors.value(), 0, -1));
}

TEST(X11Monitors, WindowMonitorIsTheOneHoldingItsCentre) {
  testing::add_two_monitors();
  // Mostly on the right monitor although it starts on the left one.
  PatternWindow window(1900, 100, 200, 50);
  auto monitor = monitor_of_window(window.xid());
  ASSERT_TRUE(monitor.ok()) << monitor.error();
  ASSERT_TRUE(monitor.value().has_value());
  EXPECT_EQ(monitor.value()->name, "right");

  auto missing = monitor_of_window(0x7fffff);
  EXPECT_FALSE(missing.ok());
}

TEST(X11Capture, SecondMonitorCaptureHoldsThatMonitorsPixels) {
  testing::add_two_monitors();
  PatternWindow window(1920, 0, 30, 20);
  auto monitors = list_monitors();
  ASSERT_TRUE(monitors.ok());
  auto right = monitor_at(monitors.value(), 1920, 0);
  ASSERT_TRUE(right);
  auto shot = capture_rect(right->x, right->y, right->width, right->height);
  ASSERT_TRUE(shot.ok()) << shot.error();
  ASSERT_EQ(shot->width, 1920u);
  velmora_shell::RgbaImage corner;
  corner.width = 30;
  corner.height = 20;
  for (uint32_t y = 0; y < 20; ++y) {
    const uint8_t* row = shot->pixels.data() + size_t(y) * shot->width * 4;
    corner.pixels.insert(corner.pixels.end(), row, row + 30 * 4);
  }
  expect_pattern(corner, 0, 0);
}

}  // namespace
}  // namespace velmora_x11
