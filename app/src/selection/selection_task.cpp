// The road of one selection: hide the selection window, capture the rectangle again from the
// live screen, recognise it, and hand the text to the result window and the main window.
#include <malloc.h>

#include <chrono>

#include "capture/capture.h"
#include "capture/screen_geometry.h"
#include "common/names.h"
#include "common/panic.h"
#include "placement/placement.h"
#include "recognition/payloads.h"
#include "recognition/recognize.h"
#include "selection/selection_task.h"
#include "startup/log.h"
#include "velmora_shell/stage_marks.h"

namespace velmora {

using velmora_shell::JsonText;

void process_snip(velmora_shell::AppHandle& app, const MonitorRegion& rect, bool after_hide) {
  // The selection window was on the screen a moment ago; without a compositor the windows
  // beneath repaint only once they see it gone, so wait until they have redrawn the rectangle
  // (never longer than kRepaintSettle) before reading it. The selection window's monitor is
  // asked once, for the wait and the capture both.
  const PhysicalRect area =
      to_screen(selection_frame(app), rect.x, rect.y, rect.width, rect.height);
  if (after_hide) {
    app.wait_uncovered_drawn(area.x, area.y, area.width, area.height, kRepaintQuiet,
                             kRepaintSettle);
  }
  velmora_shell::mark_stage("settled");

  std::string text;
  auto captured = capture_screen_rect(app, area);
  velmora_shell::mark_stage("captured");
  if (!captured) {
    text = "截图出错: \n" + captured.error();
  } else {
    // The engine reads a framed copy; the capture itself becomes the last frame, uncopied.
    // The frame it replaces lends the copy its memory: pages touched before cost no page
    // faults, where a new buffer of a few megabytes pays one per page. Framed under the lock,
    // so that the last frame is never seen missing.
    MonitorState& monitor = app.state<MonitorState>();
    FramedPicture framed;
    {
      std::lock_guard<std::mutex> lock(monitor.frame_mutex);
      std::vector<uint8_t> spare;
      if (monitor.last_frame) spare = std::move(monitor.last_frame->data);
      monitor.last_frame = std::move(captured.value().picture);
      framed = frame_picture(*monitor.last_frame, std::nullopt, std::move(spare));
    }
    OcrRunResult result = run_ocr(app.state<OcrState>(), std::move(framed), false);
    if (auto* output = std::get_if<OcrOutput>(&result)) {
      text = std::move(output->text);
    } else {
      text = "识别出错: \n" + std::get<std::string>(result);
    }
  }

  if (auto popup = app.get_window(kPopupWindow)) {
    app.emit(kOcrPopupResultEvent, JsonText{json_string(text)});
    app.run_on_main_thread(guarded_task([&app, popup, text, rect] {
      position_popup_task(app, popup, text, rect);
      velmora_shell::mark_stage("placed");
    }));
  }
  if (app.get_window(kMainWindow)) {
    OcrResultPayload payload;
    payload.text = text;
    payload.x = rect.x;
    payload.y = rect.y;
    payload.width = rect.width;
    payload.height = rect.height;
    app.emit(kSnipperOcrResultEvent, JsonText{to_json(payload)});
  }
  velmora_shell::mark_stage("events sent");
  // The capture, its tensors and the engine's scratch blocks below the mapping threshold are
  // freed by now, scattered in the heap between blocks that live on: give their pages back
  // rather than keep them until the next recognition.
  malloc_trim(0);
}

void on_snipped(velmora_shell::AppHandle& app, int32_t x, int32_t y, int32_t width,
                int32_t height) {
  velmora_shell::mark_stage("on_snipped");
  bool was_shown = false;
  if (auto snipper = app.get_window(kSnipperWindow)) {
    auto visible = snipper->is_visible();
    was_shown = visible.ok() && visible.value();
    (void)snipper->hide();
  }
  velmora_shell::mark_stage("hidden");
  const MonitorRegion rect{x, y, width, height};
  auto started =
      spawn_guarded_task(app, [&app, rect, was_shown] { process_snip(app, rect, was_shown); });
  if (!started.ok()) log_line("The selection could not be recognised: " + started.error());
}

}  // namespace velmora
