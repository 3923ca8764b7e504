// The back end's two screen captures, through the shell's capture API. Both block their
// caller and run on worker threads or tasks, never on the main thread.
//
// Rectangles from the pages are logical pixels of the selection window's monitor: they are
// scaled by that monitor's factor and moved by its origin onto the virtual screen, so a
// selection on a monitor away from the origin reads that monitor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/screen_geometry.h"
#include "startup/states.h"
#include "velmora_shell/shell.h"

namespace velmora {

// The first monitor whose rectangle holds the point, else the first of the list (which must
// not be empty); its index.
size_t choose_capture_monitor(const std::vector<velmora_shell::CaptureMonitor>& monitors,
                              int64_t cx, int64_t cy);

// A region's capture and where its top-left pixel lies on the virtual screen.
struct RegionCapture {
  RgbFrame picture;
  int64_t screen_x = 0;
  int64_t screen_y = 0;
};
velmora_shell::Expected<RegionCapture> capture_region_on_screen(velmora_shell::AppHandle& app,
                                                                const MonitorRegion& region);
// The same for a region already in virtual-screen pixels (to_screen of the selection frame).
velmora_shell::Expected<RegionCapture> capture_screen_rect(velmora_shell::AppHandle& app,
                                                           const PhysicalRect& rect);

// The region (logical pixels of the selection window) as an RGB picture, or one of the error
// texts "无法获取显示器列表: …" and "屏幕截图失败: …".
velmora_shell::Expected<RgbFrame> capture_region(velmora_shell::AppHandle& app, int32_t x,
                                                 int32_t y, int32_t width, int32_t height);

// The whole monitor under the selection window, written as the preview file; its absolute
// path, or "No snipper window", "No monitor", "无法获取显示器列表: …", "全屏截图失败: …",
// "保存BMP文件失败: …". Prints a timing trace line per step.
velmora_shell::Expected<std::string> capture_snipper_screen(velmora_shell::AppHandle& app);

}  // namespace velmora
