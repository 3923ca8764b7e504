// The back end against a real X server: an in-memory shell whose monitors, captures and
// shortcut come from the X11 layer, on one 3840 x 1080 Xvfb screen split into two monitors.
#include <gtest/gtest.h>
#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "capture/capture.h"
#include "capture/capture_workers.h"
#include "monitoring/monitoring.h"
#include "placement/placement.h"
#include "screen_fixture.h"
#include "selection/selection_task.h"
#include "startup/setup.h"
#include "support/app_test_log.h"
#include "velmora_x11/x11.h"
#include "x_fixtures.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using velmora_shell::CaptureMonitor;

// The in-memory shell with the X server behind its capture side and its shortcut.
class X11BackedShell : public velmora_shell::memory::MemoryShell {
 public:
  // The clock is made here and handed to the private constructor, so that MemoryShell and
  // system_clock() share one object; with a clock of its own the test would wait for sleepers
  // nobody adds.
  X11BackedShell() : X11BackedShell(std::make_shared<velmora_shell::SystemClock>()) {}
  // The grab's callback holds `this` and queues work on the shell, so the grab is dropped while
  // the members and the MemoryShell base still exist.
  ~X11BackedShell() override { grab_.reset(); }

  // The machine's clock the shell runs on: a test sees through it when a loop has reached
  // its pause.
  velmora_shell::SystemClock& system_clock() { return *system_clock_; }

  velmora_shell::Expected<std::vector<CaptureMonitor>> capture_monitors() override {
    return velmora_x11::list_monitors();
  }
  velmora_shell::Expected<velmora_shell::RgbaImage> capture_monitor(
      const CaptureMonitor& m) override {
    return velmora_x11::capture_rect(m.x, m.y, m.width, m.height);
  }
  velmora_shell::Expected<velmora_shell::RgbCapture> capture_monitor_part(const CaptureMonitor& m,
                                                                          int64_t rx, int64_t ry,
                                                                          uint32_t pw,
                                                                          uint32_t ph) override {
    return velmora_x11::capture_monitor_part(m, rx, ry, pw, ph);
  }
  std::optional<std::string> screen_unreadable() override {
    return velmora_x11::screen_unreadable();
  }
  // The grab is taken first and MemoryShell records the shortcut after it succeeded. When the key
  // is taken, the X layer's error goes back to the caller and neither `grab_` nor the base
  // registration changes.
  velmora_shell::Status register_shortcut(const velmora_shell::Shortcut& shortcut) override {
    auto grab = velmora_x11::ShortcutGrab::start(
        shortcut, [this, shortcut](velmora_shell::ShortcutState state, uint32_t) {
          // The grab's callback does not handle the key itself: it queues the handler with copies
          // of `shortcut` and `state`. A test that sends a key must therefore keep calling
          // run_main_queue() to see its effect.
          run_on_main_thread([this, shortcut, state] {
            handle_capture_shortcut(*this, capture_shortcut(),
                                    velmora_shell::ShortcutEvent{shortcut, state});
          });
        });
    if (!grab.ok()) return velmora_shell::Status::failure(grab.error());
    grab_ = std::move(grab.value());
    return MemoryShell::register_shortcut(shortcut);
  }

 private:
  // The base is initialised before the members, so MemoryShell has been given the clock by the
  // time the pointer is moved into `system_clock_`.
  explicit X11BackedShell(std::shared_ptr<velmora_shell::SystemClock> clock)
      : MemoryShell(clock), system_clock_(std::move(clock)) {}

  std::shared_ptr<velmora_shell::SystemClock> system_clock_;
  std::unique_ptr<velmora_x11::ShortcutGrab> grab_;
};

// Stops the whole test process with a reason. The fixture's constructor needs it because
// googletest's ASSERT macros return from the function and cannot be used in a constructor.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::abort();
}

// A running shell on the two X monitors, with the snipper window on the right one. Regions given
// to the capture functions are therefore relative to that monitor: x = 300 is screen column 1920 +
// 300 = 2220.
struct X11Fixture {
  X11BackedShell shell;
  // Members are built before the constructor's body runs, so the tail starts ahead of shell.run()
  // and the lines logged by start-up count as new.
  testing::LogTail log;
  CaptureMonitor right;

  // With `setup` false setup_app is left out, and with it the shortcut's registration; a test
  // about Alt+Q or the start-up messages has to pass true.
  explicit X11Fixture(bool setup = false) {
    testing::test_log_path();
    testing::test_runtime_dir();
    velmora_x11::testing::add_two_monitors();
    velmora_shell::ShellBuilder builder;
    builder.manage(std::make_shared<OcrState>());
    builder.manage(std::make_shared<MonitorState>());
    builder.manage(std::make_shared<LoginFlowState>());
    if (setup)
      builder.on_setup([](velmora_shell::AppHandle& app) { setup_app(app, capture_shortcut()); });
    velmora_shell::AppContext context;
    context.windows = {testing::window("main", 800, 600), testing::window("snipper", 1920, 1080),
                       testing::window("popup", 300, 200)};
    context.default_window_icon = {1, 1, {1, 2, 3, 4}};
    // The in-memory windows find their monitors in the X server's list.
    auto monitors = velmora_x11::list_monitors();
    if (!monitors.ok()) fail("no X monitors: " + monitors.error());
    std::vector<velmora_shell::memory::FakeMonitor> fakes;
    for (const auto& m : monitors.value()) fakes.push_back({m, 1.0});
    shell.set_monitors(fakes);
    // The 3840 px screen is split in the middle, so column 1920 is the first one of the right
    // monitor.
    auto found = velmora_x11::monitor_at(monitors.value(), 1920, 0);
    if (!found || found->name != "right") {
      std::string names;
      for (const auto& m : monitors.value()) names += " " + m.name + "@" + std::to_string(m.x);
      fail("the second monitor is missing:" + names);
    }
    right = *found;
    auto ran = shell.run(std::move(builder), std::move(context));
    if (!ran.ok()) fail("the shell did not run: " + ran.error());
    // Moves the snipper to the right monitor, using the rectangle the X server reported rather
    // than fixed numbers.
    shell.set_window_monitor("snipper", velmora_shell::WindowMonitor{
                                            {right.x, right.y}, {right.width, right.height}, 1.0});
  }
};

// A region on the second monitor reads that monitor's pixels, and the result window for it
// is placed on that monitor.
TEST(AppOnX11, SelectionOnTheSecondMonitorReadsAndPlacesThere) {
  X11Fixture f;
  velmora_x11::testing::PatternWindow window(1920 + 300, 200, 64, 48);
  auto picture = capture_region(f.shell, 300, 200, 64, 48);
  ASSERT_TRUE(picture.ok()) << picture.error();
  ASSERT_EQ(picture->width, 64u);
  ASSERT_EQ(picture->height, 48u);
  // Wrong pixels are counted and checked once, so a shifted picture gives one failure instead of
  // up to 64 x 48 = 3072.
  int wrong = 0;
  for (uint32_t y = 0; y < 48; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      auto want = velmora_x11::testing::pattern_pixel(int32_t(x), int32_t(y));
      const uint8_t* p = picture->pixel(x, y);
      wrong += p[0] != want.r || p[1] != want.g || p[2] != want.b;
    }
  }
  EXPECT_EQ(wrong, 0);

  position_popup_task(f.shell, f.shell.get_window("popup"), "text",
                      MonitorRegion{300, 200, 64, 48});
  f.shell.run_main_queue();
  auto placed = f.shell.window_state("popup");
  ASSERT_TRUE(placed);
  EXPECT_TRUE(placed->visible);
  // The window opens 15 px right of the region's right edge: 1920 + 300 + 64 + 15 = 2299 in screen
  // coordinates.
  EXPECT_EQ(placed->position.x, 1920 + 300 + 64 + 15);
  auto monitor = velmora_x11::monitor_at(velmora_x11::list_monitors().value(), placed->position.x,
                                         placed->position.y);
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->name, "right");
}

// Decodes the preview with a separate program, so a mistake in the program's own BMP writing
// cannot cancel itself out. The result is headerless, 4 bytes a pixel, row by row from the top. If
// the command fails, the expectation is recorded and the size checks of the callers fail too.
std::vector<uint8_t> read_with_imagemagick(const std::string& bmp) {
  const std::string raw = bmp + ".rgba";
  const std::string command = "convert '" + bmp + "' -depth 8 'rgba:" + raw + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(raw, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(raw);
  return bytes;
}

TEST(AppOnX11, PreviewFileReadsBackAsTheCapturedMonitor) {
  X11Fixture f;
  velmora_x11::testing::PatternWindow window(1920 + 5, 7, 200, 100);
  ::testing::internal::CaptureStdout();
  auto path = capture_snipper_screen(f.shell);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(path.ok()) << path.error();
  auto direct = velmora_x11::capture_rect(f.right.x, f.right.y, f.right.width, f.right.height);
  ASSERT_TRUE(direct.ok());
  const auto read = read_with_imagemagick(path.value());
  ASSERT_EQ(read.size(), direct->pixels.size());
  EXPECT_TRUE(std::ranges::equal(read, direct->pixels))
      << "the preview is not the monitor's capture";
  auto corner = velmora_x11::testing::pattern_pixel(0, 0);
  // Comparing two captures would not show that both read the wrong place, so one known pixel is
  // checked as well: the pattern's corner at column 5, row 7 of the monitor. With a width of 1920
  // its red byte is at (7 * 1920 + 5) * 4 = 53780.
  EXPECT_EQ(read[(7 * size_t(f.right.width) + 5) * 4], corner.r);
}

TEST(AppOnX11, AltQFromXdotoolFreezesTheSecondMonitor) {
  X11Fixture f(true);
  // The key may be sent only after the grab is in place; pressed earlier, it would go by
  // unnoticed.
  ASSERT_TRUE(f.log.wait_for("Registered global shortcut: Alt+Q.", 5s));
  velmora_x11::testing::PatternWindow window(1920 + 40, 40, 30, 30);
  ASSERT_EQ(velmora_x11::testing::run("xdotool key alt+q"), 0);
  std::vector<std::string> frozen;
  // The key arrives on the grab's side and waits in the main queue, which this loop has to drain.
  // It ends at the first freeze event or after 10 s, and the assertion below reports the latter.
  for (auto end = std::chrono::steady_clock::now() + 10s;
       frozen.empty() && std::chrono::steady_clock::now() < end;) {
    f.shell.run_main_queue();
    frozen = f.shell.events("freeze_screen");
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(frozen.size(), 1u);
  EXPECT_EQ(f.shell.events("set_snipper_mode"), std::vector<std::string>{"\"ocr\""});
  // Event payloads are JSON text, so the path comes in quotes and has to be parsed before it is
  // used as a file name.
  const std::string path = nlohmann::json::parse(frozen[0]).get<std::string>();
  const auto read = read_with_imagemagick(path);
  ASSERT_EQ(read.size(), size_t(f.right.width) * f.right.height * 4);
  auto corner = velmora_x11::testing::pattern_pixel(0, 0);
  EXPECT_EQ(read[(40 * size_t(f.right.width) + 40) * 4], corner.r);
  // Focus may come after the freeze event, so it gets its own wait; on a timeout the expectations
  // below fail.
  for (auto end = std::chrono::steady_clock::now() + 5s;
       !f.shell.window_state("snipper")->focused && std::chrono::steady_clock::now() < end;) {
    f.shell.run_main_queue();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(f.shell.window_state("snipper")->visible);
  EXPECT_TRUE(f.shell.window_state("snipper")->focused);
}

TEST(AppOnX11, AltQHeldByAnotherClientGivesTheFailureLine) {
  // X lets one client at a time grab a given key combination. This grab is taken before the
  // fixture starts, and being declared first it also outlasts it.
  auto other = velmora_x11::ShortcutGrab::start(capture_shortcut(), [](auto, auto) {});
  ASSERT_TRUE(other.ok()) << other.error();
  X11Fixture f(true);
  EXPECT_TRUE(f.log.wait_for("Failed to register Alt+Q shortcut: another program holds Alt+Q", 5s));
  EXPECT_EQ(f.log.count_starting("Registered global shortcut"), 0u);
  // A refused shortcut must not end start-up: the tray is still there.
  EXPECT_TRUE(f.shell.has_tray());
}

// A black screen, on the plain server and on one taken for Xwayland (whose root shows
// nothing): there start-up says once that the screen cannot be captured, a selection answers
// the capture error naming the cause, a monitoring pass is skipped and the frozen picture is
// empty; on the plain server the black screen is read as a picture and nothing is said.
TEST(AppOnX11, XwaylandScreenIsACaptureFailureWhereBlackOnPlainXIsAPicture) {
  // Covers both monitors with black and stays up for both rounds of the loop, so the assumed
  // server kind is what differs between them.
  velmora_x11::testing::PatternWindow black(0, 0, 3840, 1080, true);
  const std::string failed =
      "截图出错: \n屏幕截图失败: " + std::string(velmora_x11::kWaylandScreen);
  for (bool xwayland : {false, true}) {
    SCOPED_TRACE(xwayland ? "Xwayland" : "plain X");
    // The assumption is global to the process. The destructor takes it back even when an ASSERT
    // leaves the test early, so that later tests see the plain server.
    struct Assumed {
      explicit Assumed(bool on) { velmora_x11::assume_xwayland_for_tests(on); }
      ~Assumed() { velmora_x11::assume_xwayland_for_tests(false); }
    } assumed(xwayland);
    {
      X11Fixture started(true);
      // Counting before start-up is done could find zero lines too early and pass by chance.
      ASSERT_TRUE(started.log.wait_for("Setup completed", 5s));
      const std::string said =
          "The screen cannot be captured: " + std::string(velmora_x11::kWaylandScreen) + ".";
      EXPECT_EQ(started.log.count_starting("The screen cannot be captured"), xwayland ? 1u : 0u);
      // The count above takes the message with whatever cause, this one with the exact cause; one
      // of both means the single line names the right cause.
      EXPECT_EQ(started.log.count_starting(said), xwayland ? 1u : 0u);
    }

    // Without the setup step, whose engine loading keeps a thread waiting.
    X11Fixture f;

    ::testing::internal::CaptureStdout();
    on_snipped(f.shell, 100, 100, 200, 50);
    show_snipper(f.shell, "ocr");
    const bool shown = f.shell.settle();
    // Nothing else sleeps once the shell is settled: the first sleeper is the monitoring loop
    // in its pause, so its first pass is done. The pause is longer than any test, and only the
    // stop ends it: one pass runs, whatever the machine's load.
    start_monitoring(f.shell, 10, 10, 40, 40, 3'600'000);
    const bool passed = f.shell.system_clock().wait_for_sleepers(1);
    stop_monitoring(f.shell);
    const bool stopped = f.shell.settle();
    ::testing::internal::GetCapturedStdout();
    // The assertions wait until the loop was told to stop and the standard output is given back,
    // since a failing ASSERT returns at once.
    ASSERT_TRUE(shown);
    ASSERT_TRUE(passed) << "the monitoring loop never reached its pause";
    ASSERT_TRUE(stopped) << "the stop did not end the monitoring loop's pause";

    const auto answers = f.shell.events("ocr_popup_result");
    ASSERT_EQ(answers.size(), 1u);
    const auto frozen = f.shell.events("freeze_screen");
    // A failed capture still sends its freeze event, with an empty path, and the snipper is shown
    // in both rounds.
    ASSERT_EQ(frozen.size(), 1u);
    EXPECT_TRUE(f.shell.window_state("snipper")->visible);
    EXPECT_EQ(f.shell.events("monitor_ocr_start").size(), xwayland ? 0u : 1u)
        << "the pass is skipped on Xwayland and runs once on plain X";
    // The monitoring loop shares the last frame under this mutex. The lock is declared after the
    // fixture, so it is released before the state it belongs to goes away.
    std::lock_guard<std::mutex> lock(f.shell.state<MonitorState>().frame_mutex);
    const auto& frame = f.shell.state<MonitorState>().last_frame;
    if (xwayland) {
      EXPECT_EQ(nlohmann::json::parse(answers[0]), failed);
      EXPECT_EQ(frozen[0], "\"\"");
      EXPECT_FALSE(frame) << "no capture was kept";
    } else {
      EXPECT_EQ(answers[0].find("截图出错"), std::string::npos) << answers[0];
      EXPECT_NE(frozen[0], "\"\"");
      ASSERT_TRUE(frame);
      // The kept frame has the width of the monitored region, 40 px, not that of the monitor.
      EXPECT_EQ(frame->width, 40u);
      EXPECT_TRUE(std::ranges::all_of(frame->data, [](uint8_t v) { return v == 0; }));
    }
  }
}

}  // namespace
}  // namespace velmora
