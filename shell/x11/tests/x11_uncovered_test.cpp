// The wait for uncovered windows to redraw, against a real X server (Xvfb, no window manager,
// no compositor).
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "velmora_x11/x11.h"
#include "x_fixtures.h"

#include <X11/Xlib.h>

namespace velmora_x11 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::PatternWindow;

constexpr unsigned long kBlue = 0x0000ff;  // what the server paints on exposure
constexpr unsigned long kRed = 0xff0000;   // what the window's own drawing shows

// A window like an application's: the server paints its blue background where it is exposed,
// and the window draws itself red `delay` after each exposure (as a toolkit does on its next
// frame), and every `period` when that is not zero. Its own connection and thread.
class AppWindow {
 public:
  AppWindow(int32_t x, int32_t y, uint32_t width, uint32_t height, std::chrono::milliseconds delay,
            std::chrono::milliseconds period = 0ms)
      : width_(width), height_(height), delay_(delay), period_(period) {
    dpy_ = XOpenDisplay(nullptr);
    if (dpy_ == nullptr) throw std::runtime_error("no X display");
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = ExposureMask;
    attributes.background_pixel = kBlue;
    window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, width, height, 0, CopyFromParent,
                            InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWEventMask | CWBackPixel, &attributes);
    gc_ = XCreateGC(dpy_, window_, 0, nullptr);
    XSetForeground(dpy_, gc_, kRed);
    XMapRaised(dpy_, window_);
    for (bool exposed = false; !exposed;) {
      XEvent event;
      XNextEvent(dpy_, &event);
      exposed = event.type == Expose;
    }
    draw();
    XSync(dpy_, False);
    thread_ = std::thread([this] { run(); });
  }
  ~AppWindow() {
    stop_ = true;
    thread_.join();
    XFreeGC(dpy_, gc_);
    XDestroyWindow(dpy_, window_);
    XCloseDisplay(dpy_);
  }

 private:
  void draw() { XFillRectangle(dpy_, window_, gc_, 0, 0, width_, height_); }

  void run() {
    bool pending = false;  // an exposure waits for its redraw at `due`
    Clock::time_point due{};
    Clock::time_point next_tick = Clock::now() + period_;
    while (!stop_) {
      while (XPending(dpy_) > 0) {
        XEvent event;
        XNextEvent(dpy_, &event);
        if (event.type == Expose && !pending) {
          pending = true;
          due = Clock::now() + delay_;
        }
      }
      const Clock::time_point now = Clock::now();
      if (pending && now >= due) {
        draw();
        XFlush(dpy_);
        pending = false;
      }
      if (period_ > 0ms && now >= next_tick) {
        draw();
        XFlush(dpy_);
        next_tick = now + period_;
      }
      pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
      poll(&fd, 1, 1);
    }
  }

  Display* dpy_ = nullptr;
  Window window_ = 0;
  GC gc_ = nullptr;
  uint32_t width_, height_;
  std::chrono::milliseconds delay_, period_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// How many pixels of the capture are not red.
int not_red(const velmora_shell::RgbaImage& image) {
  int count = 0;
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    if (image.pixels[i] != 255 || image.pixels[i + 1] != 0 || image.pixels[i + 2] != 0) ++count;
  }
  return count;
}

// Longer than the selection's own quiet (24 ms): a loaded test machine can hold the window's
// thread back past a redraw due 16 or 20 ms after the exposure by more than a few milliseconds,
// which would end a short quiet before the redraw (seen at load 16 on 8 cores). A wait that
// does not wait for the quiet after the exposure still captures the server's blue.
constexpr auto kQuiet = 120ms;
constexpr auto kCeiling = 2000ms;  // far beyond what any case here should take

// Broke when the capture after a selection was taken before the windows beneath had redrawn:
// it read the server's background, or the selection window's own last pixels.
TEST(X11Uncovered, AWindowThatRedrawsOnItsNextFrameIsCapturedRedrawn) {
  for (auto delay : {0ms, 16ms, 20ms}) {
    SCOPED_TRACE("redraw " + std::to_string(delay.count()) + " ms after exposure");
    AppWindow beneath(200, 200, 300, 200, delay);
    { PatternWindow cover(150, 150, 400, 300); }  // unmapped, and the server has handled it
    const auto start = Clock::now();
    wait_uncovered_drawn(200, 200, 300, 200, kQuiet, kCeiling);
    const auto waited = Clock::now() - start;
    auto shot = capture_rect(200, 200, 300, 200);
    ASSERT_TRUE(shot.ok()) << shot.error();
    EXPECT_EQ(not_red(shot.value()), 0);
    EXPECT_LT(waited, kCeiling / 2) << "ended by the ceiling, not by the quiet";
  }
}

TEST(X11Uncovered, NothingBeneathButTheRootEndsAtOnce) {
  AppWindow elsewhere(2000, 100, 200, 200, 0ms);
  { PatternWindow cover(150, 150, 400, 300); }
  const auto start = Clock::now();
  wait_uncovered_drawn(200, 200, 300, 200, 500ms, kCeiling);
  EXPECT_LT(Clock::now() - start, 250ms);
}

// A clock or a video elsewhere on the screen must not hold every selection to the ceiling.
TEST(X11Uncovered, DrawingOutsideTheRectangleDoesNotHoldTheWait) {
  AppWindow beneath(200, 200, 300, 200, 0ms);
  AppWindow busy(2000, 100, 200, 200, 0ms, 5ms);
  { PatternWindow cover(150, 150, 400, 300); }
  const auto start = Clock::now();
  wait_uncovered_drawn(200, 200, 300, 200, kQuiet, kCeiling);
  EXPECT_LT(Clock::now() - start, kCeiling / 2);
}

TEST(X11Uncovered, TheCeilingBoundsTheWait) {
  // Drawing over the rectangle all along, and a quiet far beyond the ceiling: a busy machine
  // can hold the drawing back for longer than a short quiet, which would end the wait early.
  AppWindow busy(200, 200, 300, 200, 0ms, 5ms);
  const auto start = Clock::now();
  wait_uncovered_drawn(200, 200, 300, 200, 5000ms, 150ms);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 1000ms);
}

}  // namespace
}  // namespace velmora_x11
