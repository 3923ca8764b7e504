#include "monitoring/monitoring.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "common/names.h"
#include "common/panic.h"
#include "recognition/payloads.h"
#include "recognition/recognize.h"
#include "startup/log.h"

namespace velmora {
namespace {

using velmora_shell::JsonText;

void print_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  write_stdout(line);
}

// While the translation panel shows, its pixels are left out of the capture: the loop must not
// read its own translations. (Content protection does this where the platform has it.)
void blank_translation_panel(velmora_shell::AppHandle& app, RegionCapture& capture) {
  auto panel = app.get_window(kPanelWindow);
  if (!panel) return;
  auto visible = panel->is_visible();
  if (!visible.ok() || !visible.value()) return;
  auto position = panel->outer_position();
  auto size = panel->outer_size();
  if (!position.ok() || !size.ok()) return;
  blank_rect(capture, position.value(), size.value());
}

// Lines measured in picture pixels become logical pixels of the region.
void scale_lines(std::vector<OcrLine>& lines, const MonitorRegion& region, uint32_t picture_width,
                 uint32_t picture_height) {
  const float sx = float(region.width) / float(picture_width == 0 ? 1u : picture_width);
  const float sy = float(region.height) / float(picture_height == 0 ? 1u : picture_height);
  for (OcrLine& line : lines) {
    line.x *= sx;
    line.width *= sx;
    line.y *= sy;
    line.height *= sy;
  }
}

void monitor_pass(velmora_shell::AppHandle& app, MonitorState& state) {
  std::optional<MonitorRegion> region;
  {
    std::lock_guard<std::mutex> lock(state.region_mutex);
    region = state.region;
  }
  if (!region) return;
  auto captured = capture_region_on_screen(app, *region);
  if (!captured) return;
  blank_translation_panel(app, captured.value());
  RgbFrame& picture = captured.value().picture;

  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(state.frame_mutex);
    if (!state.last_frame || frame_changed(*state.last_frame, picture)) {
      state.last_frame = picture;
      changed = true;
    }
  }
  if (!changed || !app.get_window(kMainWindow)) return;

  app.emit(kMonitorOcrStartEvent, JsonText{"null"});
  OcrResultPayload payload;
  payload.x = region->x;
  payload.y = region->y;
  payload.width = region->width;
  payload.height = region->height;
  const uint32_t picture_width = picture.width, picture_height = picture.height;
  OcrRunResult result = run_ocr(app.state<OcrState>(), std::move(picture), true);
  if (auto* output = std::get_if<OcrOutput>(&result)) {
    payload.text = std::move(output->text);
    payload.boxes = std::move(output->boxes);
    scale_lines(payload.boxes, *region, picture_width, picture_height);
  } else {
    payload.text = "识别出错: \n" + std::get<std::string>(result);
  }
  app.emit(kMonitorOcrResultEvent, JsonText{to_json(payload)});
}

}  // namespace

bool frame_changed(const RgbFrame& previous, const RgbFrame& next) {
  if (previous.width != next.width || previous.height != next.height) return true;
  const uint64_t n = uint64_t(next.width) * next.height;
  if (n == 0) return false;
  if (previous.data.size() != n * 3 || next.data.size() != n * 3) return true;
  const uint8_t* a = previous.data.data();
  const uint8_t* b = next.data.data();
  uint64_t count = 0;
  for (uint64_t i = 0; i < n; ++i, a += 3, b += 3) {
    const int sum = std::abs(int(a[0]) - int(b[0])) + std::abs(int(a[1]) - int(b[1])) +
                    std::abs(int(a[2]) - int(b[2]));
    count += sum >= kPixelChange;
  }
  return double(count) / double(n) > kChangedShare;
}

std::chrono::nanoseconds monitor_pause(uint64_t interval_ms) {
  // About 146 years: sleeping that long never ends before a stop, and now() + it still fits.
  constexpr uint64_t kLongestMs = (uint64_t(1) << 62) / 1'000'000;
  const uint64_t ms = std::min(interval_ms, kLongestMs);
  return std::chrono::seconds(ms / 1000) + std::chrono::nanoseconds((ms % 1000) * 1'000'000);
}

void blank_rect(RegionCapture& capture, velmora_shell::PhysicalPosition position,
                velmora_shell::PhysicalSize size) {
  RgbFrame& picture = capture.picture;
  const int64_t left = std::max<int64_t>(position.x, capture.screen_x);
  const int64_t top = std::max<int64_t>(position.y, capture.screen_y);
  const int64_t right =
      std::min<int64_t>(int64_t(position.x) + size.width, capture.screen_x + picture.width);
  const int64_t bottom =
      std::min<int64_t>(int64_t(position.y) + size.height, capture.screen_y + picture.height);
  if (left >= right || top >= bottom) return;
  for (int64_t y = top; y < bottom; ++y) {
    uint8_t* row = picture.pixel(uint32_t(left - capture.screen_x), uint32_t(y - capture.screen_y));
    std::fill(row, row + (right - left) * 3, uint8_t(0));
  }
}

namespace {

// However the loop of `generation` ends (a stop, the program going away, or a failure that
// escapes a pass), no loop of that generation runs any more: `running` is cleared for it, so
// the next start starts a loop again. A later start's generation is left alone.
class LoopEnd {
 public:
  LoopEnd(MonitorState& state, uint64_t generation) : state_(state), generation_(generation) {}
  LoopEnd(const LoopEnd&) = delete;
  LoopEnd& operator=(const LoopEnd&) = delete;
  ~LoopEnd() {
    std::lock_guard<std::mutex> lock(state_.loop_mutex);
    if (state_.generation.load() == generation_) state_.running.store(false);
  }

 private:
  MonitorState& state_;
  uint64_t generation_;
};

}  // namespace

void run_region_monitor_loop(velmora_shell::AppHandle& app, uint64_t generation,
                             std::stop_token stop) {
  MonitorState& state = app.state<MonitorState>();
  LoopEnd end(state, generation);
  print_line("Starting region monitoring loop...");
  for (;;) {
    if (!state.running.load() || state.generation.load() != generation) {
      print_line("Region monitoring loop stopped.");
      return;
    }
    monitor_pass(app, state);
    const uint64_t interval = state.interval_ms.load();
    if (!app.clock().sleep_for(monitor_pause(interval), stop) && !stop.stop_requested()) {
      // The clock was stopped for good: the program is going away.
      print_line("Region monitoring loop stopped.");
      return;
    }
    if (interval == 0) std::this_thread::yield();
  }
}

void on_monitor_region_selected(velmora_shell::AppHandle& app, int32_t x, int32_t y, int32_t width,
                                int32_t height) {
  if (!app.get_window(kMainWindow)) return;
  OcrResultPayload payload;
  payload.x = x;
  payload.y = y;
  payload.width = width;
  payload.height = height;
  app.emit(kMonitorRegionSelectedEvent, JsonText{to_json(payload)});
}

void start_monitoring(velmora_shell::AppHandle& app, int32_t x, int32_t y, int32_t width,
                      int32_t height, uint64_t interval_ms) {
  MonitorState& state = app.state<MonitorState>();
  {
    std::lock_guard<std::mutex> lock(state.region_mutex);
    state.region = MonitorRegion{x, y, width, height};
  }
  state.interval_ms.store(interval_ms);

  uint64_t generation = 0;
  std::stop_token stop;
  {
    // Under the loop lock, so that an ending loop never clears the flag of this start.
    std::lock_guard<std::mutex> lock(state.loop_mutex);
    if (state.running.exchange(true)) return;  // the running loop takes the new values
    state.loop_stop = std::stop_source();
    stop = state.loop_stop.get_token();
    generation = state.generation.fetch_add(1) + 1;
  }
  auto started = spawn_guarded_task(
      app, [&app, generation, stop] { run_region_monitor_loop(app, generation, stop); });
  if (!started.ok()) {
    // No loop runs: let the next start try again.
    state.running.store(false);
    log_line("Region monitoring could not start: " + started.error());
  }
}

void stop_monitoring(velmora_shell::AppHandle& app) {
  MonitorState& state = app.state<MonitorState>();
  state.running.store(false);
  {
    std::lock_guard<std::mutex> lock(state.loop_mutex);
    state.loop_stop.request_stop();
  }
  if (auto panel = app.get_window(kPanelWindow)) (void)panel->hide();
}

}  // namespace velmora
