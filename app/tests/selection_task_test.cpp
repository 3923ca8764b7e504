// The road of one selection: hide, capture, recognise, result window first, then main.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>
#include <regex>

#include "capture/capture.h"
#include "screen_fixture.h"
#include "selection/selection_task.h"
#include "synthetic_engine.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::FakeMonitor;
using testing::ScreenFixture;

// At the origin with scale 1.0, so selection coordinates, physical pixels and picture pixels are
// the same numbers in these tests.
const FakeMonitor kPrimary{{"primary", 0, 0, 1920, 1080}, 1.0};
// The doubled backslash leaves a backslash and an n in the string, which is how a line break looks
// inside JSON. Events are compared as raw JSON text here, so the expected text has to be in its
// escaped form.
const std::string kNoEngine = "识别出错: \\nOCR engine is not loaded. Please check model files.";

// No engine is loaded here, so a task that captures well but loads none itself ends with
// kNoEngine. Tests that need recognised text call load_synthetic_engine first.
struct SelectionFixture : ScreenFixture {
  SelectionFixture() {
    set_monitors({kPrimary});
    put_snipper_on(kPrimary);
  }
};

TEST(SelectionTask, ResultWindowFirstThenPlacementThenMain) {
  SelectionFixture f;
  on_snipped(f.shell, 100, 100, 200, 50);
  ASSERT_TRUE(f.shell.settle());
  // The placement runs on the main thread while the task goes on to tell the main window, so
  // what is fixed is the placement's own order and the result window's text coming first.
  auto trail = f.trail();
  // Kept as an iterator because it serves twice: as the end of the search for the result window's
  // event, and as the one entry to take out of the trail.
  const auto to_main = std::find(trail.begin(), trail.end(), "event:snipper_ocr_result");
  ASSERT_NE(to_main, trail.end());
  EXPECT_NE(std::find(trail.begin(), to_main, "event:ocr_popup_result"), to_main)
      << "the main window was told before the result window";
  // Only this one entry is removed. A second message to the main window would stay in the trail
  // and fail the comparison below.
  trail.erase(to_main);
  // The numbers follow from the selection at scale 1.0. Its right edge is 100 + 200 = 300, and the
  // window stands 15 further on at 315. Its middle height is 100 + 25 = 125, and a window 120 high
  // centred there starts at 125 - 60 = 65. Size and position come before show, so the window does
  // not appear in its old place.
  EXPECT_EQ(trail, (std::vector<std::string>{
                       "snipper.hide()",
                       "event:ocr_popup_result",
                       "popup.set_size_logical(473.5,120)",
                       "popup.set_position_physical(315,65)",
                       "popup.show()",
                       "popup.set_focus()",
                   }));
  EXPECT_EQ(f.shell.events("ocr_popup_result"), std::vector<std::string>{"\"" + kNoEngine + "\""});
  EXPECT_EQ(f.shell.events("snipper_ocr_result"),
            std::vector<std::string>{R"({"x":100,"y":100,"width":200,"height":50,"text":")" +
                                     kNoEngine + R"(","boxes":[]})"});
  // The task stores the frame from its own thread, so the test reads it under the same mutex. The
  // ASSERT stops the test before an empty optional is dereferenced.
  std::lock_guard<std::mutex> lock(f.monitor_state().frame_mutex);
  ASSERT_TRUE(f.monitor_state().last_frame);
  // The frame is kept although recognition failed afterwards: storing it does not depend on an
  // engine.
  EXPECT_EQ(f.monitor_state().last_frame->width, 200u);
}

// Relative to the selection's corner at (400, 200) the boxes lie at (11, 15), (49, 15) and (11,
// 100). The first two share a row and are joined by spaces, and the third starts a new line, which
// gives the pattern checked below.
TEST(SelectionTask, RecognisedTextReachesBothWindowsWithoutLines) {
  SelectionFixture f;
  testing::load_synthetic_engine(f.shell.state<OcrState>());
  f.shell.set_capture("primary",
                      testing::page_with_boxes(1920, 1080, {{411, 215}, {449, 215}, {411, 300}}));
  on_snipped(f.shell, 400, 200, 100, 130);
  ASSERT_TRUE(f.shell.settle());
  const auto popup = f.shell.events("ocr_popup_result");
  const auto main = f.shell.events("snipper_ocr_result");
  ASSERT_EQ(popup.size(), 1u);
  ASSERT_EQ(main.size(), 1u);
  // Parsing undoes the JSON escaping, so the expression below meets a real line break and not a
  // backslash and an n. The number of spaces between the two boxes is left open.
  const std::string text = nlohmann::json::parse(popup[0]).get<std::string>();
  EXPECT_TRUE(std::regex_match(text, std::regex("x +x\nx"))) << text;
  const auto payload = nlohmann::json::parse(main[0]);
  EXPECT_EQ(payload["text"], text);
  EXPECT_EQ(payload["boxes"], nlohmann::json::array()) << "lines are dropped even when several";
  EXPECT_EQ(payload["x"], 400);
  EXPECT_EQ(payload["height"], 130);
}

// The engine must be loaded here, or the missing engine would be reported before the blank page
// could matter. An empty recognition is replaced by a message, so the result window does not open
// with nothing in it.
TEST(SelectionTask, EmptyAreaGivesTheNoTextMessage) {
  SelectionFixture f;
  testing::load_synthetic_engine(f.shell.state<OcrState>());
  f.shell.set_capture("primary", testing::page_with_boxes(1920, 1080, {}));
  on_snipped(f.shell, 10, 10, 100, 100);
  ASSERT_TRUE(f.shell.settle());
  EXPECT_EQ(f.shell.events("ocr_popup_result"),
            std::vector<std::string>{"\"未在框选区域识别到任何文字内容。\""});
}

TEST(SelectionTask, FailedCaptureIsTheResultAndKeepsTheLastFrame) {
  SelectionFixture f;
  // A 3 by 3 frame cannot be confused with a capture of the 3 by 4 selection, so the comparison at
  // the end shows whether the old frame was replaced.
  RgbFrame kept(3, 3);
  f.monitor_state().last_frame = kept;
  f.shell.fail_capture("primary", "the server went away");
  on_snipped(f.shell, 1, 2, 3, 4);
  ASSERT_TRUE(f.shell.settle());
  // The failure text travels the same road as recognised text, to both windows, with the
  // selection's own coordinates and no boxes.
  const std::string text = "截图出错: \\n屏幕截图失败: the server went away";
  EXPECT_EQ(f.shell.events("ocr_popup_result"), std::vector<std::string>{"\"" + text + "\""});
  EXPECT_EQ(f.shell.events("snipper_ocr_result"),
            std::vector<std::string>{R"({"x":1,"y":2,"width":3,"height":4,"text":")" + text +
                                     R"(","boxes":[]})"});
  EXPECT_EQ(*f.monitor_state().last_frame, kept);
}

// First both windows are gone, and the hide is all that remains. Then only the result window is
// gone: its event and all placement steps drop out, while the main window still gets its result.
TEST(SelectionTask, WithoutResultWindowMainIsStillTold) {
  SelectionFixture f;
  ASSERT_TRUE(f.shell.request_close("popup"));
  ASSERT_TRUE(f.shell.request_close("main"));
  // Closing windows may leave records of its own, so they are cleared to let the trail begin with
  // the selection.
  f.shell.clear_records();
  on_snipped(f.shell, 1, 2, 3, 4);
  ASSERT_TRUE(f.shell.settle());
  EXPECT_EQ(f.trail(), std::vector<std::string>{"snipper.hide()"});

  SelectionFixture g;
  ASSERT_TRUE(g.shell.request_close("popup"));
  g.shell.clear_records();
  on_snipped(g.shell, 1, 2, 3, 4);
  ASSERT_TRUE(g.shell.settle());
  EXPECT_EQ(g.trail(), (std::vector<std::string>{"snipper.hide()", "event:snipper_ocr_result"}));
}

// The monitor has scale 2.0, but without the selection window that scale is not applied. A
// selection 30 wide gives a frame 30 wide, where scale 2.0 would have made it 60.
TEST(SelectionTask, WithoutSelectionWindowTheTaskRunsAtScaleOne) {
  ScreenFixture f;
  f.set_monitors({{{"hidpi", 0, 0, 2560, 1440}, 2.0}});
  ASSERT_TRUE(f.shell.request_close("snipper"));
  on_snipped(f.shell, 10, 10, 30, 20);
  ASSERT_TRUE(f.shell.settle());
  EXPECT_EQ(f.shell.events("snipper_ocr_result").size(), 1u);
  std::lock_guard<std::mutex> lock(f.monitor_state().frame_mutex);
  EXPECT_EQ(f.monitor_state().last_frame->width, 30u);
}

// A selection window still on the screen would be read in place of what lies beneath it.
TEST(SelectionTask, CaptureWaitsForTheScreenToRepaintAfterTheHide) {
  SelectionFixture f;
  // The window has to be visible first, because the wait matters for a selection window that was
  // really on the screen.
  ASSERT_TRUE(f.shell.get_window("snipper")->show().ok());
  f.shell.clear_records();
  on_snipped(f.shell, 1, 2, 30, 40);
  // Blocks until the task sleeps on the manual clock. Without this the check for no result could
  // pass merely because the task had not got that far.
  ASSERT_TRUE(f.shell.manual_clock().wait_for_sleepers(1));
  EXPECT_TRUE(f.shell.events("snipper_ocr_result").empty());
  // What the screen shows once the windows beneath have repainted is what is read.
  f.shell.set_capture(kPrimary.monitor.name, testing::pattern_picture(1920, 1080, 99));
  // Time moves only by this call, and by exactly the settle time, so the picture set above is in
  // place before the task can wake.
  f.shell.manual_clock().advance(kRepaintSettle);
  ASSERT_TRUE(f.shell.settle());
  EXPECT_EQ(f.shell.events("snipper_ocr_result").size(), 1u);
  // A reference capture of the same area, made after the picture was exchanged. Equal bytes mean
  // the task read the new picture; a capture made before the wait would hold the old one.
  auto repainted = capture_region(f.shell, 1, 2, 30, 40);
  ASSERT_TRUE(repainted.ok());
  std::lock_guard<std::mutex> lock(f.monitor_state().frame_mutex);
  ASSERT_TRUE(f.monitor_state().last_frame);
  EXPECT_TRUE(f.monitor_state().last_frame->data == repainted.value().data)
      << "the capture was taken before the repaint";
}

// The hide happens before the thread is started, so it is in the trail even when no thread can be
// had. Neither window receives an event, since the work that would send it did not run.
TEST(SelectionTask, ThreadFailureIsLoggedAndNothingElseHappens) {
  SelectionFixture f;
  f.shell.fail_thread_creation(true);
  on_snipped(f.shell, 1, 2, 3, 4);
  ASSERT_TRUE(f.shell.settle());
  EXPECT_EQ(f.trail(), std::vector<std::string>{"snipper.hide()"});
}

}  // namespace
}  // namespace velmora
