// Region monitoring: the change test, the pause, and the loop on a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "monitoring/monitoring.h"
#include "recognition/recognize.h"
#include "screen_fixture.h"
#include "support/noting_clock.h"
#include "support/wait_until.h"
#include "synthetic_engine.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::FakeMonitor;
using testing::ScreenFixture;

// The doubled backslash leaves a literal backslash and n in the string, the form a line break has
// inside JSON text, so the constant can be spliced into an expected payload as it stands.
constexpr char kNoEngine[] = "识别出错: \\nOCR engine is not loaded. Please check model files.";

// Fills every byte, so the three channels are equal. The default of 100 leaves room to add or
// subtract 16 without wrapping a uint8_t.
RgbFrame flat(uint32_t w, uint32_t h, uint8_t value = 100) {
  RgbFrame f(w, h);
  std::fill(f.data.begin(), f.data.end(), value);
  return f;
}

// `count` pixels of the 100 x 100 flat picture changed by (dr, dg, db).
RgbFrame changed_pixels(int count, int dr, int dg, int db) {
  // Pixels are changed row by row from the top left: 51 of them lie in row 0, 5000 fill rows 0 to
  // 49. A count above 10000 would run past the last row.
  RgbFrame f = flat(100, 100);
  for (int i = 0; i < count; ++i) {
    uint8_t* p = f.pixel(uint32_t(i % 100), uint32_t(i / 100));
    p[0] = uint8_t(p[0] + dr);
    p[1] = uint8_t(p[1] + dg);
    p[2] = uint8_t(p[2] + db);
  }
  return f;
}

// Two limits are at work: a pixel counts when its channel differences sum to more than 15, and the
// picture counts as changed when more than 0.5 % of its pixels do. Each limit is tried at its
// value and one step beyond it.
TEST(FrameChanged, ThresholdsAtAndEitherSideOfTheLimits) {
  const RgbFrame base = flat(100, 100);
  struct Case {
    const char* what;
    RgbFrame previous, next;
    bool want;
  };
  // 10 x 20 and 20 x 10 both hold 200 pixels, so that case passes only if the dimensions are
  // compared and not just the buffer length. Pictures of size 0 x 5 have no pixels to fill, so the
  // value 7 changes nothing and they stay equal.
  const Case cases[] = {
      {"same picture", base, base, false},
      {"50 of 10000 pixels (exactly 0.5 %)", base, changed_pixels(50, 16, 0, 0), false},
      {"51 of 10000 pixels", base, changed_pixels(51, 16, 0, 0), true},
      {"sum 15 does not count", base, changed_pixels(5000, 5, 5, 5), false},
      {"sum 16 over three channels counts", base, changed_pixels(51, 6, 5, 5), true},
      {"darker counts like lighter", base, changed_pixels(51, -16, 0, 0), true},
      {"wider", base, flat(101, 100), true},
      {"taller, same pixels", flat(10, 20), flat(20, 10), true},
      {"both empty of the same size", flat(0, 5), flat(0, 5, 7), false},
      {"empty against another empty size", flat(0, 5), flat(5, 0), true},
      {"one pixel changed of one", flat(1, 1), flat(1, 1, 120), true},
  };
  for (const Case& c : cases) EXPECT_EQ(frame_changed(c.previous, c.next), c.want) << c.what;
}

TEST(MonitorPause, SecondsAndNanosecondsHeldBelowTheClocksRange) {
  EXPECT_EQ(monitor_pause(1500), 1s + 500'000'000ns);
  EXPECT_EQ(monitor_pause(0), 0ns);
  EXPECT_EQ(monitor_pause(1), 1ms);
  // 2^64 - 1 milliseconds do not fit a signed 64-bit nanosecond count, which ends near 292 years,
  // so the value is capped. 2^62 milliseconds are beyond that as well and must give the very same
  // cap, while the cap itself still has to exceed a century.
  const auto longest = monitor_pause(std::numeric_limits<uint64_t>::max());
  EXPECT_GT(longest, std::chrono::hours(24 * 365 * 100));
  EXPECT_EQ(longest, monitor_pause(uint64_t(1) << 62));
  // now() + the pause must not wrap, on either clock.
  EXPECT_GT((std::chrono::steady_clock::now() + longest).time_since_epoch().count(), 0);
}

using testing::wait_until;

// Runs the loop on a clock the test moves by hand. `noting` is the same clock object the shell
// uses, kept here so a test can read the start and length of the pauses the loop asked for.
struct LoopFixture : ScreenFixture {
  uint32_t seed = 0;
  std::shared_ptr<testing::NotingClock> noting;
  LoopFixture() : LoopFixture(std::make_shared<testing::NotingClock>()) {}
  // The base class is initialised before the members, so it receives the clock before `noting`
  // moves the pointer away.
  explicit LoopFixture(std::shared_ptr<testing::NotingClock> clock)
      : ScreenFixture(true, clock), noting(std::move(clock)) {
    // Scale 1.0 makes a region's logical pixels equal to picture pixels, so a region 200 wide
    // gives a frame 200 wide.
    set_monitors({{{"screen-0", 0, 0, 1920, 1080}, 1.0}});
    put_snipper_on({{"screen-0", 0, 0, 1920, 1080}, 1.0});
  }
  size_t results() { return shell.events("monitor_ocr_result").size(); }
  // The next capture differs from every earlier one.
  void change_screen() {
    // The seed is raised before use, so no two calls on one fixture share a seed.
    shell.set_capture("screen-0", testing::pattern_picture(1920, 1080, ++seed));
  }
  velmora_shell::memory::ManualClock& clock() { return shell.manual_clock(); }
  // Asks the loop to end and then lets the shell settle, so the loop's last output is there when a
  // test reads it afterwards.
  void stop() {
    stop_monitoring(shell);
    EXPECT_TRUE(shell.settle());
  }
};

TEST(MonitoringLoop, PassSendsStartThenResultForTheStoredRegion) {
  LoopFixture f;
  ::testing::internal::CaptureStdout();
  start_monitoring(f.shell, 10, 20, 200, 100, 1000);
  // A sleeper on the clock means the first pass is over and the loop is in its pause. Until the
  // clock moves, the recorded events stay as they are and can be read without a race.
  ASSERT_TRUE(f.clock().wait_for_sleepers(1));
  const auto trail = f.trail();
  ASSERT_EQ(trail.size(), 2u);
  EXPECT_EQ(trail[0], "event:monitor_ocr_start");
  EXPECT_EQ(trail[1], "event:monitor_ocr_result");
  EXPECT_EQ(f.shell.events("monitor_ocr_start")[0], "null");
  // No engine is loaded in this fixture, so the recognition error itself arrives as the text of
  // the result, with no boxes and with the rectangle given to start_monitoring.
  EXPECT_EQ(f.shell.events("monitor_ocr_result")[0],
            std::string(R"({"x":10,"y":20,"width":200,"height":100,"text":")") + kNoEngine +
                R"(","boxes":[]})");
  {
    // The loop thread writes last_frame too, so it is read under the mutex. The braces release the
    // lock before the loop is stopped.
    std::lock_guard<std::mutex> lock(f.monitor_state().frame_mutex);
    ASSERT_TRUE(f.monitor_state().last_frame);
    EXPECT_EQ(f.monitor_state().last_frame->width, 200u);
  }
  f.stop();
  // Taken after stop(), because the second line is printed when the loop ends.
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Starting region monitoring loop...\nRegion monitoring loop stopped.\n");
}

TEST(MonitoringLoop, IntervalIsRespectedAndUnchangedPicturesSendNothing) {
  LoopFixture f;
  start_monitoring(f.shell, 0, 0, 50, 50, 1500);
  ASSERT_TRUE(f.clock().wait_for_sleepers(1));
  EXPECT_EQ(f.results(), 1u);

  // The loop asked the clock to wake it when the interval is over, not before.
  ASSERT_TRUE(f.noting->wait_for_sleep(1));
  EXPECT_EQ(f.noting->sleeps()[0].length, 1500ms) << "a pass would run before the interval is over";
  // The picture must change before the clock moves: a loop woken first could capture the old
  // picture, find it unchanged and go back to sleep.
  f.change_screen();
  f.clock().advance(1500ms);
  ASSERT_TRUE(wait_until([&] { return f.results() == 2; }));

  // The picture stays as it is now: passes go on but send nothing.
  for (int i = 0; i < 3; ++i) {
    // Waiting for the sleeper first matters: time moved before the pause began could be lost to
    // it, and the loop would sleep on.
    ASSERT_TRUE(f.clock().wait_for_sleepers(1));
    f.clock().advance(1500ms);
  }
  // The loop is asleep again, so the third pass has finished and a result it sent would already be
  // counted.
  ASSERT_TRUE(f.clock().wait_for_sleepers(1));
  EXPECT_EQ(f.results(), 2u);
  f.stop();
}

TEST(MonitoringLoop, StopThenStartWithinTheIntervalLeavesExactlyOneLoop) {
  LoopFixture f;
  ::testing::internal::CaptureStdout();
  start_monitoring(f.shell, 0, 0, 50, 50, 1000);
  ASSERT_TRUE(f.clock().wait_for_sleepers(1));
  stop_monitoring(f.shell);
  // The restart comes while the first loop is still in its 1000 ms pause, and the clock has not
  // moved. The first loop therefore has to end because of the stop, not because its time is up.
  start_monitoring(f.shell, 0, 0, 60, 60, 1000);
  ASSERT_TRUE(wait_until([&] { return f.shell.running_threads() == 1; }))
      << "the earlier loop did not end";
  ASSERT_TRUE(f.clock().wait_for_sleepers(1));

  // The baseline is taken once the new loop sleeps, so what its first pass sent is already
  // included.
  const size_t before = f.results();
  f.change_screen();
  f.clock().advance(1000ms);
  ASSERT_TRUE(wait_until([&] { return f.results() == before + 1; }));
  ASSERT_TRUE(f.clock().wait_for_sleepers(1));
  // The earlier loop has ended (above): one loop is left to report the change.
  EXPECT_EQ(f.shell.running_threads(), 1);
  // Checked again after the loop has gone back to sleep: the wait above ends at the first report
  // and could miss a second one.
  EXPECT_EQ(f.results(), before + 1) << "two loops reported the same change";
  EXPECT_EQ(f.shell.events("monitor_ocr_start").size(), f.results());
  f.stop();
  // The old loop may print its last line after the new loop's first: only the counts and each
  // loop's own order are guaranteed, so no prefix has more ends than starts.
  std::istringstream out(::testing::internal::GetCapturedStdout());
  // Counted line by line, so that the order is checked at every prefix and not just in the totals.
  int started = 0, stopped = 0;
  for (std::string line; std::getline(out, line);) {
    if (line == "Starting region monitoring loop...") {
      ++started;
    } else if (line == "Region monitoring loop stopped.") {
      ++stopped;
      EXPECT_LE(stopped, started) << "a loop stopped before it started";
    } else {
      ADD_FAILURE() << "unexpected line: " << line;
    }
  }
  EXPECT_EQ(started, 2);
  EXPECT_EQ(stopped, 2);
}

TEST(MonitoringLoop, StopEndsThePauseAtOnceWhateverTheInterval) {
  for (uint64_t interval : {uint64_t(3'600'000), std::numeric_limits<uint64_t>::max()}) {
    LoopFixture f;
    start_monitoring(f.shell, 0, 0, 50, 50, interval);
    ASSERT_TRUE(f.noting->wait_for_sleep(1));
    // With the one-hour interval, 24 hours end the first pause and another pass runs. With the
    // largest interval the first pause must still be going on.
    f.clock().advance(24h);  // a huge interval neither wraps nor ends the loop
    // The loop sleeps on (after a pass, when the interval is shorter): a pause that wrapped
    // would end before the clock's present time.
    EXPECT_TRUE(wait_until([&] {
      const auto pause = f.noting->sleeps().back();
      // For one hour, the first pause ends at 1 h while the clock shows 24 h, so this stays false
      // until the next pause, which runs to 25 h, has been noted.
      return f.clock().sleepers() == 1 && pause.from + pause.length > f.clock().now();
    })) << interval;
    EXPECT_EQ(f.shell.running_threads(), 1) << interval;
    stop_monitoring(f.shell);
    // The clock is not moved after the stop, so the pause has to be ended by the stop itself.
    EXPECT_TRUE(f.shell.wait_idle(2s)) << "the loop slept on after the stop";
  }
}

// The manual clock is never advanced here, so a zero interval must let passes follow one another
// without waiting for it.
TEST(MonitoringLoop, ZeroIntervalYieldsBetweenPasses) {
  LoopFixture f;
  start_monitoring(f.shell, 0, 0, 20, 20, 0);
  ASSERT_TRUE(wait_until([&] { return f.results() == 1; }));
  // Changed after the first result has arrived; changed earlier, the first pass might already see
  // the new picture and a second result would never come.
  f.change_screen();
  ASSERT_TRUE(wait_until([&] { return f.results() == 2; })) << "no pass ran without the clock";
  f.stop();
}

TEST(MonitoringLoop, SecondStartWhileRunningUpdatesTheLoop) {
  LoopFixture f;
  start_monitoring(f.shell, 0, 0, 50, 50, 1000);
  ASSERT_TRUE(f.clock().wait_for_sleepers(1));
  start_monitoring(f.shell, 5, 5, 70, 30, 3000);
  // The second start adds no thread: it hands the new region and interval to the loop that is
  // already running.
  EXPECT_EQ(f.shell.running_threads(), 1);
  f.clock().advance(1000ms);  // the pause in progress keeps its length
  ASSERT_TRUE(wait_until([&] { return f.results() == 2; }));  // another size: changed
  EXPECT_NE(f.shell.events("monitor_ocr_result")[1].find(R"("x":5,"y":5,"width":70,"height":30)"),
            std::string::npos);
  // The pause in progress kept its length; the next one has the new interval.
  ASSERT_TRUE(f.noting->wait_for_sleep(2));
  EXPECT_EQ(f.noting->sleeps()[0].length, 1000ms);
  EXPECT_EQ(f.noting->sleeps()[1].length, 3000ms);
  f.change_screen();
  // The passes fall at 0, 1000 and 4000 ms of the manual clock.
  f.clock().advance(3000ms);
  ASSERT_TRUE(wait_until([&] { return f.results() == 3; }));
  f.stop();
}

TEST(MonitoringLoop, WithoutMainTheChangeIsStoredButNotRecognised) {
  LoopFixture f;
  // A selection's frame is the one the first pass compares with.
  auto picture = capture_region(f.shell, 0, 0, 40, 40);
  ASSERT_TRUE(picture.ok());
  {
    std::lock_guard<std::mutex> lock(f.monitor_state().frame_mutex);
    // Stored before the start, so the first pass finds a frame to compare with and, the picture
    // being the same, sends nothing.
    f.monitor_state().last_frame = picture.value();
  }
  start_monitoring(f.shell, 0, 0, 40, 40, 1000);
  ASSERT_TRUE(f.clock().wait_for_sleepers(1));
  EXPECT_EQ(f.results(), 0u) << "the picture equals the selection's frame";

  f.shell.fail_window("main", std::nullopt);
  ASSERT_TRUE(f.shell.request_close("main"));
  f.change_screen();
  f.clock().advance(1000ms);
  ASSERT_TRUE(wait_until([&] {
    // The lock is taken anew at each poll and released between polls, which lets the loop store
    // its frame.
    std::lock_guard<std::mutex> lock(f.monitor_state().frame_mutex);
    return f.monitor_state().last_frame->data != picture.value().data;
  }));
  // The frame is stored first; waiting for the pause makes sure that the rest of the pass is over
  // before the missing events are checked.
  ASSERT_TRUE(f.clock().wait_for_sleepers(1));
  EXPECT_EQ(f.results(), 0u);
  EXPECT_TRUE(f.shell.events("monitor_ocr_start").empty());
  f.stop();
}

TEST(MonitoringLoop, FailedCaptureSkipsThePass) {
  LoopFixture f;
  f.shell.fail_capture("screen-0", "no picture");
  start_monitoring(f.shell, 0, 0, 40, 40, 1000);
  // The loop reaches its pause although the capture failed: the failure costs one pass and not the
  // loop. No event is sent and no frame is stored.
  ASSERT_TRUE(f.clock().wait_for_sleepers(1));
  EXPECT_TRUE(f.trail().empty());
  {
    std::lock_guard<std::mutex> lock(f.monitor_state().frame_mutex);
    EXPECT_FALSE(f.monitor_state().last_frame);
  }
  f.stop();
}

// A loop that ended by a failure once left `running` set: every later Run did nothing at
// all until Stop was pressed.
TEST(MonitoringLoop, AFailureThatEndsTheLoopLetsTheNextStartRunOne) {
  LoopFixture f;
  // An exception, unlike the failed capture in the test before, ends the loop's thread. The shell
  // therefore becomes idle without the clock being moved.
  f.shell.throw_on_capture("screen-0", "the capture library threw");
  ::testing::internal::CaptureStdout();
  start_monitoring(f.shell, 0, 0, 40, 40, 1000);
  ASSERT_TRUE(f.shell.wait_idle()) << "the failing loop did not end";
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(f.monitor_state().running);

  // From here the capture delivers a picture again, so the second loop can complete a pass.
  f.change_screen();
  start_monitoring(f.shell, 0, 0, 40, 40, 1000);
  ASSERT_TRUE(f.clock().wait_for_sleepers(1)) << "no loop runs after the failed one";
  EXPECT_EQ(f.results(), 1u);
  EXPECT_TRUE(f.monitor_state().running);
  f.stop();
}

TEST(MonitoringLoop, TranslationPanelIsBlankedInTheCapture) {
  LoopFixture f;
  // The panel spans x 30 to 450 and y 20 to 170, which reaches beyond the 100 x 50 region to the
  // right and below. Inside the region only its left and top edges show.
  f.shell.place_window("translation_overlay", {30, 20}, {420, 150});
  ASSERT_TRUE(f.shell.get_window("translation_overlay")->show().ok());
  start_monitoring(f.shell, 0, 0, 100, 50, 1000);
  ASSERT_TRUE(f.clock().wait_for_sleepers(1));
  {
    std::lock_guard<std::mutex> lock(f.monitor_state().frame_mutex);
    const RgbFrame& frame = *f.monitor_state().last_frame;
    for (uint32_t y = 0; y < 50; ++y) {
      for (uint32_t x = 0; x < 100; ++x) {
        // Pixel (29, 20) must keep the pattern and (30, 20) must be black.
        const bool under_panel = x >= 30 && y >= 20;
        const uint8_t* p = frame.pixel(x, y);
        const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
        if (under_panel) {
          // ASSERT ends the test at the first wrong pixel instead of reporting up to 5000 of them.
          ASSERT_TRUE(black) << x << "," << y;
        } else {
          ASSERT_EQ(p[0], testing::pattern_channel(x, y, 0, 0)) << x << "," << y;
        }
      }
    }
  }
  f.stop();
}

TEST(MonitoringLoop, LinesAreScaledBackToTheRegionsLogicalPixels) {
  ScreenFixture f;
  // At scale 1.5 the region at (200, 100) of 200 x 100 logical pixels starts at pixel (300, 150)
  // and gives a picture of 300 x 150.
  const FakeMonitor hidpi{{"hidpi", 0, 0, 2880, 1620}, 1.5};
  f.set_monitors({hidpi});
  f.put_snipper_on(hidpi);
  f.shell.set_capture("hidpi", testing::page_with_boxes(2880, 1620, {{330, 180}, {420, 250}}));
  testing::load_synthetic_engine(f.shell.state<OcrState>());
  // What the engine finds in the region's picture, in picture pixels (300 x 150).
  auto picture = capture_region(f.shell, 200, 100, 200, 100);
  ASSERT_TRUE(picture.ok());
  ASSERT_EQ(picture->width, 300u);
  // Running the engine directly on the same region supplies the expected values, so the test
  // depends on the scaling and not on fixed box coordinates.
  auto raw = run_ocr(f.shell.state<OcrState>(), picture.value(), true);
  ASSERT_TRUE(std::holds_alternative<OcrOutput>(raw));
  const auto& lines = std::get<OcrOutput>(raw).boxes;
  ASSERT_EQ(lines.size(), 2u);

  start_monitoring(f.shell, 200, 100, 200, 100, 1000);
  ASSERT_TRUE(f.shell.manual_clock().wait_for_sleepers(1));
  const auto sent = nlohmann::json::parse(f.shell.events("monitor_ocr_result").at(0));
  EXPECT_EQ(sent["text"], std::get<OcrOutput>(raw).text);
  ASSERT_EQ(sent["boxes"].size(), 2u);
  // Both factors are 2/3, so a box 30 picture pixels from the left is reported at 20. The region's
  // own origin is not added: boxes stay relative to the region.
  const float sx = 200.0f / 300.0f, sy = 100.0f / 150.0f;
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_FLOAT_EQ(sent["boxes"][i]["x"].get<float>(), lines[i].x * sx);
    EXPECT_FLOAT_EQ(sent["boxes"][i]["width"].get<float>(), lines[i].width * sx);
    EXPECT_FLOAT_EQ(sent["boxes"][i]["y"].get<float>(), lines[i].y * sy);
    EXPECT_FLOAT_EQ(sent["boxes"][i]["height"].get<float>(), lines[i].height * sy);
    EXPECT_EQ(sent["boxes"][i]["text"], "x");
  }
  stop_monitoring(f.shell);
  EXPECT_TRUE(f.shell.settle());
}

TEST(StopMonitoring, HidesThePanelEvenWithoutALoop) {
  ScreenFixture f;
  stop_monitoring(f.shell);
  // The hide is the one recorded action, which shows that stopping does not depend on a loop
  // having been started.
  EXPECT_EQ(f.trail(), std::vector<std::string>{"translation_overlay.hide()"});
  EXPECT_FALSE(f.monitor_state().running);
}

TEST(MonitorRegionSelected, PassesTheRectangleToMain) {
  ScreenFixture f;
  // The negative x must arrive unchanged, as a region may lie left of the origin. Text and boxes
  // are sent empty because nothing has been recognised yet.
  on_monitor_region_selected(f.shell, -5, 6, 70, 80);
  EXPECT_EQ(
      f.shell.events("monitor_region_selected"),
      std::vector<std::string>{R"({"x":-5,"y":6,"width":70,"height":80,"text":"","boxes":[]})"});
  // Announcing the selection does not store it as the monitored region.
  EXPECT_FALSE(f.monitor_state().region);
}

}  // namespace
}  // namespace velmora
