// Alt+Q and show_snipper: the mode, the capture into a preview file, "freeze_screen", and
// showing the selection window; the preview capture's own failures.
#include <gtest/gtest.h>
#include <algorithm>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

#include "capture/capture.h"
#include "capture/capture_workers.h"
#include "screen_fixture.h"
#include "startup/setup.h"

namespace velmora {
namespace {

using testing::FakeMonitor;
using testing::pattern_channel;
using testing::ScreenFixture;
using velmora_shell::Modifier;
using velmora_shell::Shortcut;
using velmora_shell::ShortcutEvent;
using velmora_shell::ShortcutState;

// Their places in the fixture's list, 0 and 1, are also the seeds of their pictures, which is how
// a test tells whose pixels it got.
const FakeMonitor kPrimary{{"primary", 0, 0, 1920, 1080}, 1.0};
const FakeMonitor kRight{{"right", 1920, 0, 1280, 1024}, 1.0};

// Starts with two monitors side by side and the selection window placed on the primary. Tests in
// which the window has to move to another monitor undo that placement with clear_window_monitor
// first.
struct WorkerFixture : ScreenFixture {
  WorkerFixture() {
    set_monitors({kPrimary, kRight});
    put_snipper_on(kPrimary);
  }
  void press(ShortcutState state = ShortcutState::Pressed, Shortcut which = capture_shortcut()) {
    // The handler gets the registered shortcut and the event's shortcut separately and has to
    // compare them itself. `which` defaults to the registered one, so a plain press() is a match.
    handle_capture_shortcut(shell, capture_shortcut(), ShortcutEvent{which, state});
  }
};

// The trace lines' labels, elapsed times cut off.
std::vector<std::string> trace_labels(const std::string& out) {
  std::vector<std::string> labels;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    // `end - start` is the length of the line without its newline.
    std::string line = out.substr(start, end - start);
    const std::string prefix = "⏱️ [埋点] ";
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    line = line.substr(prefix.size());
    size_t colon = line.rfind(": ");
    // Cuts after the last colon and space but keeps both, so a label followed by a time ends in ":
    // " whatever the time was. A line without them, such as the one for the key press, stays
    // whole.
    if (colon != std::string::npos) line = line.substr(0, colon + 2);
    labels.push_back(line);
    start = end + 1;
  }
  return labels;
}

TEST(CaptureShortcut, PressSendsModeThenFrozenPictureThenShowsAndFocuses) {
  WorkerFixture f;
  ::testing::internal::CaptureStdout();
  f.press();
  // The capture runs on a thread of its own. The trail, the events and the output are complete
  // only once settle has returned, so they are read after it.
  ASSERT_TRUE(f.shell.settle());
  const std::string out = ::testing::internal::GetCapturedStdout();
  const auto trail = f.trail();
  ASSERT_EQ(trail.size(), 5u);
  // The order matters to the user: the window is moved over the monitor and the picture is sent
  // before show(), so the window does not appear at its old place or with the last picture. Focus
  // comes last, on a window that is already shown.
  EXPECT_EQ(trail[0], "event:set_snipper_mode");
  EXPECT_EQ(trail[1], "snipper.cover_monitor(0,0,1920,1080)") << "the pointer's monitor";
  EXPECT_EQ(trail[2], "event:freeze_screen");
  EXPECT_EQ(trail[3], "snipper.show()");
  EXPECT_EQ(trail[4], "snipper.set_focus()");
  EXPECT_EQ(f.shell.events("set_snipper_mode")[0], "\"ocr\"");
  // Event payloads are JSON text. The path has to be parsed to lose its quotes and escapes before
  // it can be used as a file name.
  const std::string path =
      nlohmann::json::parse(f.shell.events("freeze_screen")[0]).get<std::string>();
  EXPECT_EQ(std::filesystem::path(path).parent_path(), testing::test_runtime_dir() / "velmora-ocr");
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
  EXPECT_EQ(trace_labels(out), (std::vector<std::string>{
                                   "=== 快捷键 Alt+Q 被按下 ===",
                                   "获取显示器耗时: ",
                                   "WGC底层抓屏耗时: ",
                                   "BMP文件写入磁盘耗时: ",
                                   "后端截图总耗时: ",
                                   "快捷键子线程即将发射事件，耗时: ",
                                   "快捷键处理完成，总耗时: ",
                               }));
}

TEST(CaptureShortcut, ReleaseAndOtherShortcutsDoNothing) {
  WorkerFixture f;
  ::testing::internal::CaptureStdout();
  // The right keys on release, another key on press, and the right key with Shift added: state,
  // key and the exact set of modifiers all have to match.
  f.press(ShortcutState::Released);
  f.press(ShortcutState::Pressed, Shortcut{Modifier::Alt, "W"});
  f.press(ShortcutState::Pressed, Shortcut{Modifier::Alt | Modifier::Shift, "Q"});
  ASSERT_TRUE(f.shell.settle());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(f.trail().empty());
}

TEST(CaptureShortcut, WithoutSelectionWindowOnlyThePressLine) {
  WorkerFixture f;
  ASSERT_TRUE(f.shell.request_close("snipper"));
  // Closing the window leaves records of its own; without this they could turn up in the trail
  // that is expected to be empty.
  f.shell.clear_records();
  ::testing::internal::CaptureStdout();
  f.press();
  ASSERT_TRUE(f.shell.settle());
  // The line for the press is printed before the window is looked up, so it is the one trace left
  // when there is none.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "⏱️ [埋点] === 快捷键 Alt+Q 被按下 ===\n");
  EXPECT_TRUE(f.trail().empty());
}

TEST(CaptureShortcut, FailedCaptureStillShowsTheWindowWithAnEmptyPath) {
  WorkerFixture f;
  f.shell.fail_capture("primary", "no picture");
  ::testing::internal::CaptureStdout();
  f.press();
  ASSERT_TRUE(f.shell.settle());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(f.trail(), (std::vector<std::string>{
                           "event:set_snipper_mode", "snipper.cover_monitor(0,0,1920,1080)",
                           "event:freeze_screen", "snipper.show()", "snipper.set_focus()"}));
  EXPECT_EQ(f.shell.events("freeze_screen")[0], "\"\"");
  // The trace stops after the monitors were listed. The later lines, up to the one for the
  // finished shortcut, belong to a capture that worked, although the window is shown in both
  // cases.
  EXPECT_EQ(trace_labels(out),
            (std::vector<std::string>{"=== 快捷键 Alt+Q 被按下 ===", "获取显示器耗时: "}));
}

TEST(CaptureShortcut, TwoPressesRunTwoCaptures) {
  WorkerFixture f;
  // The second press comes before settle, so the first capture may still be running. It is neither
  // dropped nor merged with the first: both counts below are 2.
  f.press();
  f.press();
  ASSERT_TRUE(f.shell.settle());
  EXPECT_EQ(f.shell.events("set_snipper_mode").size(), 2u);
  EXPECT_EQ(f.shell.events("freeze_screen").size(), 2u);
}

TEST(CaptureShortcut, ThreadFailureDoesNotBringTheProgramDown) {
  WorkerFixture f;
  f.shell.fail_thread_creation(true);
  f.press();
  ASSERT_TRUE(f.shell.settle());
  // These two steps run on the calling thread, before the worker is started, and so they remain.
  // The picture, show() and the focus are the worker's part and are missing.
  EXPECT_EQ(f.trail(), (std::vector<std::string>{"event:set_snipper_mode",
                                                 "snipper.cover_monitor(0,0,1920,1080)"}));
  // The failed start is dealt with inside the handler and does not reach the shell as a failure.
  EXPECT_TRUE(f.shell.failures().empty());
}

TEST(ShowSnipper, PassesTheModeOnUnchangedAndTracesFromTheTaskStart) {
  // The third mode contains quotes, so it comes back unchanged only if the event's payload is
  // escaped as JSON. Each round has a fixture of its own, which lets the event counts start at
  // zero.
  for (std::string mode : {"monitor", "", "\"odd\" mode"}) {
    WorkerFixture f;
    ::testing::internal::CaptureStdout();
    show_snipper(f.shell, mode);
    ASSERT_TRUE(f.shell.settle());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(nlohmann::json::parse(f.shell.events("set_snipper_mode").at(0)), mode);
    EXPECT_EQ(f.shell.events("freeze_screen").size(), 1u);
    // Unlike the shortcut there is no line for a key press; the first label is the start of the
    // task, and the last two differ from the shortcut's as well.
    EXPECT_EQ(trace_labels(out), (std::vector<std::string>{
                                     "开始执行后台截图任务...",
                                     "获取显示器耗时: ",
                                     "WGC底层抓屏耗时: ",
                                     "BMP文件写入磁盘耗时: ",
                                     "后端截图总耗时: ",
                                     "准备发射 freeze_screen 事件, 耗时: ",
                                     "已调用 show(), 距按下按键总耗时: ",
                                 }));
  }
  WorkerFixture none;
  ASSERT_TRUE(none.shell.request_close("snipper"));
  none.shell.clear_records();
  show_snipper(none.shell, "monitor");
  ASSERT_TRUE(none.shell.settle());
  EXPECT_TRUE(none.trail().empty());
}

// The size of the preview file of a whole monitor: BMP headers and 32 bits per pixel.
uint64_t preview_size(const FakeMonitor& m) {
  // 122 bytes of headers, then four bytes a pixel. Rows of 32-bit pixels need no padding in a BMP,
  // so 1920 x 1080 gives 122 + 8294400 = 8294522. The cast makes the product 64 bits wide.
  return 122u + uint64_t(m.monitor.width) * m.monitor.height * 4;
}

uint64_t file_size(const std::string& path) {
  struct stat st {};
  // A file that cannot be read counts as 0 bytes, which no preview can have because of its
  // headers; a missing file therefore fails the comparison of sizes.
  return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// The selection window, the frozen picture and a selection dragged on it all lie on the
// monitor `index` of the fixture's list.
void expect_selection_on(WorkerFixture& f, const FakeMonitor& m, uint32_t index,
                         const std::string& what) {
  SCOPED_TRACE(what);
  auto state = f.shell.window_state("snipper");
  // An ASSERT in this helper leaves just the helper; the test that called it goes on with its next
  // case.
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->position.x, m.monitor.x);
  EXPECT_EQ(state->position.y, m.monitor.y);
  EXPECT_EQ(state->size.width, m.monitor.width);
  EXPECT_EQ(state->size.height, m.monitor.height);
  const auto freezes = f.shell.events("freeze_screen");
  ASSERT_FALSE(freezes.empty());
  // The last event is taken because a fixture may have been through several presses. The file's
  // size gives away which monitor was captured, as the monitors compared in one test differ in
  // size.
  EXPECT_EQ(file_size(nlohmann::json::parse(freezes.back()).get<std::string>()), preview_size(m));
  // A drag at (10, 20) of 30 x 40 page pixels reads that place of this monitor, at its scale.
  auto picture = capture_region(f.shell, 10, 20, 30, 40);
  ASSERT_TRUE(picture.ok()) << picture.error();
  const double s = m.scale_factor;
  // At scale 2 the drag has to give 60 x 80 pixels that start at 20,40 of this monitor's picture.
  ASSERT_EQ(picture->width, uint32_t(30 * s));
  ASSERT_EQ(picture->height, uint32_t(40 * s));
  ASSERT_FALSE(picture->data.empty());
  const uint8_t* first = picture->data.data();
  for (int c = 0; c < 3; ++c) {
    // One pixel is enough here: its colour depends on the position and on the monitor's seed, so
    // both a wrong offset and a wrong monitor can change it.
    EXPECT_EQ(first[c], pattern_channel(uint32_t(10 * s), uint32_t(20 * s), index, c)) << c;
  }
}

// A selection window that stayed on the primary monitor wherever the pointer was left the
// other monitors' text out of reach.
TEST(SelectionMonitor, AltQAndShowSnipperOpenOnTheMonitorUnderThePointer) {
  const FakeMonitor hidpi{{"right", 1920, 0, 2560, 1440}, 2.0};
  struct Case {
    const char* what;
    velmora_shell::PhysicalPosition pointer;
    uint32_t monitor;
  };
  // The right monitor covers x from 1920 to 4479 and y from 0 to 1439, so 4479,1439 is its last
  // pixel. The point 300,1300 is 221 rows below the primary's last one but 1620 columns left of
  // the other, which makes the primary the nearest.
  const Case cases[] = {
      {"on the primary", {100, 100}, 0},
      {"on the right one", {2500, 900}, 1},
      {"on the right one's last pixel", {4479, 1439}, 1},
      {"below the primary, on none: the nearest", {300, 1300}, 0},
      {"right of every monitor: the nearest", {9000, 100}, 1},
  };
  // Both ways of opening the window go through the same cases, so they have to agree on the
  // monitor.
  for (bool shortcut : {true, false}) {
    for (const Case& c : cases) {
      WorkerFixture f;
      f.set_monitors({kPrimary, hidpi});
      f.shell.clear_window_monitor("snipper");
      f.shell.set_pointer(c.pointer);
      ::testing::internal::CaptureStdout();
      if (shortcut) {
        f.press();
      } else {
        show_snipper(f.shell, "ocr");
      }
      ASSERT_TRUE(f.shell.settle());
      ::testing::internal::GetCapturedStdout();
      expect_selection_on(f, c.monitor == 0 ? kPrimary : hidpi, c.monitor,
                          std::string(shortcut ? "Alt+Q " : "show_snipper ") + c.what);
    }
  }
}

// After a mode change the selection window kept the size of the monitor at start, and the new
// frozen picture was stretched over it.
TEST(SelectionMonitor, TheNextPressCoversTheMonitorAsItIsThen) {
  WorkerFixture f;
  f.shell.clear_window_monitor("snipper");
  // Lies on the right monitor, which starts at x = 1920. The pointer is not moved again, so after
  // the change it is past the one monitor left, which ends at 1280.
  f.shell.set_pointer({2000, 10});
  ::testing::internal::CaptureStdout();
  f.press();
  ASSERT_TRUE(f.shell.settle());
  expect_selection_on(f, kRight, 1, "before the change");

  const FakeMonitor smaller{{"primary", 0, 0, 1280, 1024}, 1.0};
  // The same shell and window go on with a new list. The second press passes only if the monitors
  // are read again at each press and not remembered from the first.
  f.set_monitors({smaller});
  f.press();
  ASSERT_TRUE(f.shell.settle());
  ::testing::internal::GetCapturedStdout();
  expect_selection_on(f, smaller, 0, "after the change: the pointer now lies on no monitor");
}

TEST(SelectionMonitor, WithoutThePointersMonitorTheWindowStaysWhereItIs) {
  WorkerFixture f;
  // The listing serves both the placing of the window and the capture. Without it no cover_monitor
  // appears, but the picture event is still sent and the window shown, so a press is not left
  // without an effect.
  f.shell.fail_monitor_listing("server gone");
  f.press();
  ASSERT_TRUE(f.shell.settle());
  EXPECT_EQ(f.trail(), (std::vector<std::string>{"event:set_snipper_mode", "event:freeze_screen",
                                                 "snipper.show()", "snipper.set_focus()"}));
}

TEST(SnipperScreen, CapturesTheMonitorUnderTheSelectionWindow) {
  WorkerFixture f;
  f.put_snipper_on(kRight);
  // The file name carries the shell's clock in milliseconds. Setting the clock makes the name
  // predictable.
  f.shell.manual_clock().set_system_now(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1765886400123)));
  ::testing::internal::CaptureStdout();
  auto path = capture_snipper_screen(f.shell);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(std::filesystem::path(path.value()).filename(), "korvani_preview_1765886400123.bmp");
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), 122u + 1280u * 1024 * 4) << "the second monitor, whole";
  // The shell may answer the page's request for the file from memory: it gets the file's bytes.
  auto kept = f.shell.kept_preview();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->first, path.value());
  std::ifstream file(path.value(), std::ios::binary);
  const std::vector<uint8_t> on_disk((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
  // The kept bytes are held by pointer, so it is checked before the comparison follows it.
  ASSERT_TRUE(kept->second != nullptr);
  EXPECT_TRUE(
      std::equal(kept->second->begin(), kept->second->end(), on_disk.begin(), on_disk.end()));
  struct stat folder {};
  // lstat looks at the entry itself and would not follow a link put in the folder's place. The
  // mask drops the file type bits and leaves the permissions, which let the owner alone in, as the
  // previews show the whole screen.
  ASSERT_EQ(::lstat((testing::test_runtime_dir() / "velmora-ocr").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

// The bitmap's memory is reused from one capture to the next: a capture wrote the new picture
// into the bytes that the shell still served as the last preview.
TEST(SnipperScreen, BytesTheShellStillHoldsAreNeverWrittenOver) {
  WorkerFixture f;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(capture_snipper_screen(f.shell).ok());
  // Keeps a share in the first preview's bytes, as a page request still being answered would.
  auto held = f.shell.kept_preview()->second;
  // A real copy: `held` points at the very bytes that might be overwritten, so it could not show
  // the change by itself.
  const velmora_shell::PictureBytes before = *held;
  // A different seed makes the second picture differ from the first; with equal pictures an
  // overwrite would go unnoticed.
  f.shell.set_capture("primary", testing::pattern_picture(1920, 1080, 7));
  // The file name is made from the clock, so without this step both captures would write to the
  // same name.
  f.shell.manual_clock().advance(std::chrono::milliseconds(5));
  auto path = capture_snipper_screen(f.shell);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_TRUE(*held == before) << "the preview the shell held was written over";
  auto kept = f.shell.kept_preview();
  ASSERT_TRUE(kept.has_value());
  std::ifstream file(path.value(), std::ios::binary);
  const std::vector<uint8_t> on_disk((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
  EXPECT_TRUE(
      std::equal(kept->second->begin(), kept->second->end(), on_disk.begin(), on_disk.end()));
  // Guards the test itself: if the two files were equal, the check of `held` would pass even after
  // an overwrite.
  EXPECT_FALSE(std::equal(before.begin(), before.end(), on_disk.begin(), on_disk.end()));
}

TEST(SnipperScreen, FailureTexts) {
  {
    WorkerFixture f;
    // The window exists but lies on no monitor, which has its own text, apart from that for a
    // closed window in the next block. Each block uses a new fixture, so no failure set in one
    // carries over.
    f.shell.set_window_monitor("snipper", std::nullopt);
    auto path = capture_snipper_screen(f.shell);
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error(), "No monitor");
  }
  {
    WorkerFixture f;
    ASSERT_TRUE(f.shell.request_close("snipper"));
    auto path = capture_snipper_screen(f.shell);
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error(), "No snipper window");
  }
  {
    WorkerFixture f;
    f.shell.fail_capture("primary", "refused");
    ::testing::internal::CaptureStdout();
    auto path = capture_snipper_screen(f.shell);
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error(), "全屏截图失败: refused");
  }
  {
    WorkerFixture f;
    // The window was placed on a monitor before, yet the empty list is what gets reported, with
    // the same prefix that capture_region uses.
    f.shell.set_monitors({});
    auto path = capture_snipper_screen(f.shell);
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().rfind("无法获取显示器列表: ", 0), 0u);
  }
}

}  // namespace
}  // namespace velmora
