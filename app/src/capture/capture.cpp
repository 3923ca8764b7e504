/*
 * Turns a page selection or a whole monitor into pixels. Region captures go through
 * capture_screen_rect: the page rectangle becomes virtual-screen pixels, its centre picks a
 * monitor, and the part read comes back with its screen position. The full-screen path finds the
 * selection window's monitor, captures it, encodes a BMP, writes the preview file and leaves the
 * same bytes with the shell. Its two large buffers come from shelves shared by all captures in the
 * process. Each failing step ends the call with its own error text.
 */
#include "capture/capture.h"

#include "capture/picture_shelf.h"
#include "capture/preview_file.h"
#include "common/names.h"
#include "common/trace.h"
#include "velmora_shell/preview_folder.h"
#include "velmora_shell/stage_marks.h"
#include "vornocr/vornocr.h"

namespace velmora {
namespace {

using velmora_shell::CaptureMonitor;
using velmora_shell::Expected;

constexpr std::string_view kNoMonitors = "no monitor is connected";

// The memory of a preview kept for the next one: the capture's pixels and the bitmap's bytes
// (which the shell may still hold while it serves them to the selection page).
PictureShelf& capture_shelf() {
  // Built on first use and then shared by captures on different threads; PictureShelf does its own
  // locking.
  static PictureShelf shelf;
  return shelf;
}
PictureShelf& bitmap_shelf() {
  static PictureShelf shelf;
  return shelf;
}

// The capture library's monitors; an empty list counts as a failure.
Expected<std::vector<CaptureMonitor>> list_capture_monitors(velmora_shell::AppHandle& app) {
  auto monitors = app.capture_monitors();
  if (!monitors)
    return Expected<std::vector<CaptureMonitor>>::failure("无法获取显示器列表: " +
                                                          monitors.error());
  // Callers index the list with the result of choose_capture_monitor, which is 0 when nothing
  // matches, so an empty list must not get past here.
  if (monitors.value().empty()) {
    return Expected<std::vector<CaptureMonitor>>::failure("无法获取显示器列表: " +
                                                          std::string(kNoMonitors));
  }
  return monitors;
}

}  // namespace

size_t choose_capture_monitor(const std::vector<CaptureMonitor>& monitors, int64_t cx, int64_t cy) {
  for (size_t i = 0; i < monitors.size(); ++i) {
    const CaptureMonitor& m = monitors[i];
    // Right and bottom edges are exclusive: with monitors at x 0 and 1920, each 1920 wide, cx 1920
    // belongs to the second. The sums are 64-bit because x plus width can pass the 32-bit range.
    if (m.x <= cx && cx < int64_t(m.x) + m.width && m.y <= cy && cy < int64_t(m.y) + m.height) {
      return i;
    }
  }
  return 0;
}

Expected<RegionCapture> capture_region_on_screen(velmora_shell::AppHandle& app,
                                                 const MonitorRegion& region) {
  return capture_screen_rect(
      app, to_screen(selection_frame(app), region.x, region.y, region.width, region.height));
}

Expected<RegionCapture> capture_screen_rect(velmora_shell::AppHandle& app,
                                            const PhysicalRect& rect) {
  using Result = Expected<RegionCapture>;
  auto listed = list_capture_monitors(app);
  if (!listed) return Result::failure(listed.error());
  const std::vector<CaptureMonitor>& monitors = listed.value();
  // The centre decides for a rectangle across two monitors: x 1800 with width 400 has its centre
  // at 2000, so a monitor starting at 1920 is read, and the x passed on is -120, relative to that
  // monitor.
  const CaptureMonitor& monitor =
      monitors[choose_capture_monitor(monitors, rect.x + rect.width / 2, rect.y + rect.height / 2)];
  auto shot = app.capture_monitor_part(monitor, rect.x - monitor.x, rect.y - monitor.y, rect.width,
                                       rect.height);
  if (!shot) return Result::failure("屏幕截图失败: " + shot.error());
  velmora_shell::RgbCapture& part = shot.value();
  // Three bytes per pixel, multiplied in 64 bits so that a large size cannot wrap and match by
  // accident.
  if (part.pixels.size() != uint64_t(part.width) * part.height * 3) {
    return Result::failure("屏幕截图失败: the capture's pixels do not match its size");
  }
  // The part's own offset, not the requested one, is added to the monitor's origin, so the
  // position belongs to the pixels actually returned.
  return RegionCapture{RgbFrame(part.width, part.height, std::move(part.pixels)),
                       int64_t(monitor.x) + part.x, int64_t(monitor.y) + part.y};
}

Expected<RgbFrame> capture_region(velmora_shell::AppHandle& app, int32_t x, int32_t y,
                                  int32_t width, int32_t height) {
  auto captured = capture_region_on_screen(app, MonitorRegion{x, y, width, height});
  if (!captured) return Expected<RgbFrame>::failure(captured.error());
  return std::move(captured.value().picture);
}

Expected<std::string> capture_snipper_screen(velmora_shell::AppHandle& app) {
  using Result = Expected<std::string>;
  using Clock = std::chrono::steady_clock;
  velmora_shell::Clock& clock = app.clock();
  const Clock::time_point t0 = clock.now();
  auto snipper = app.get_window(kSnipperWindow);
  if (!snipper) return Result::failure("No snipper window");
  // Unlike a region capture, which falls back to the origin at scale 1, this one fails without a
  // monitor.
  auto monitor = current_monitor_of(*snipper);
  if (!monitor) return Result::failure("No monitor");

  const Clock::time_point t1 = clock.now();
  // The window's monitor and the capture list come from separate calls, so they are matched by
  // position: a monitor at x 1920, 2560 wide, gives cx 3200.
  const int64_t cx = int64_t(monitor->position.x) + int64_t(monitor->size.width) / 2;
  const int64_t cy = int64_t(monitor->position.y) + int64_t(monitor->size.height) / 2;
  auto listed = list_capture_monitors(app);
  if (!listed) return Result::failure(listed.error());
  const std::vector<CaptureMonitor>& monitors = listed.value();
  const CaptureMonitor& chosen = monitors[choose_capture_monitor(monitors, cx, cy)];
  trace("获取显示器耗时: ", clock.now() - t1);

  const Clock::time_point t2 = clock.now();
  // The buffer's memory travels into the capture and returns in the shot's pixels, to be shelved
  // for the next call.
  std::shared_ptr<velmora_shell::PictureBytes> pixels = capture_shelf().take();
  auto shot = app.capture_monitor_reusing(chosen, std::move(*pixels));
  if (!shot) return Result::failure("全屏截图失败: " + shot.error());
  trace("WGC底层抓屏耗时: ", clock.now() - t2);

  const Clock::time_point t3 = clock.now();
  auto folder = velmora_shell::preview_folder();
  if (!folder) return Result::failure("保存BMP文件失败: " + folder.error());
  std::shared_ptr<velmora_shell::PictureBytes> bmp = bitmap_shelf().take();
  auto encoded = encode_bmp_into(shot.value(), *bmp);
  *pixels = std::move(shot.value().pixels);
  // Shelved before the encoding result is checked, so a failed encoding still keeps this buffer
  // for reuse.
  capture_shelf().put(std::move(pixels));
  if (!encoded) return Result::failure("保存BMP文件失败: " + encoded.error());
  velmora_shell::mark_stage("bmp made");
  // The file name needs wall-clock time; the timings use the steady clock, which adjustments to
  // the system time do not move.
  auto written = write_preview(folder.value(), unix_millis(clock.system_now()), *bmp);
  if (!written) return Result::failure("保存BMP文件失败: " + written.error());
  velmora_shell::mark_stage("file written");
  // The selection page asks for this file next: the shell may answer from these bytes.
  app.keep_preview(written.value(), bmp);
  // The shell may still share these bytes; take() passes the buffer over until the shelf is its
  // only holder.
  bitmap_shelf().put(std::move(bmp));
  trace("BMP文件写入磁盘耗时: ", clock.now() - t3);

  std::string path = vorn_ocr_core::to_valid_utf8(written.value());
  trace("后端截图总耗时: ", clock.now() - t0);
  return path;
}

}  // namespace velmora
