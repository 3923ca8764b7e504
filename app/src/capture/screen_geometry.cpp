/*
 * Converts page rectangles to virtual-screen pixels. The selection window's monitor supplies an
 * origin and a scale as a ScreenFrame, and to_screen applies both. Out-of-range products are held
 * to the target type's limits, and a missing window or monitor yields the default frame instead of
 * an error.
 */
#include "capture/screen_geometry.h"
#include "common/names.h"

#include <cmath>
#include <limits>

namespace velmora {

int32_t to_physical(double logical, double scale) {
  const double v = logical * scale;
  if (std::isnan(v)) return 0;
  // The limits are tested while the value is still a double, because converting one outside the
  // integer's range is undefined behaviour.
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(v);  // truncates toward zero
}

uint32_t to_physical_size(double logical, double scale) {
  const double v = logical * scale;
  // A negative width or height from a page ends up as an empty size here.
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return uint32_t(v);
}

int32_t saturate_i32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(value);
}

ScreenFrame frame_of(const std::optional<velmora_shell::WindowMonitor>& monitor) {
  if (!monitor) return ScreenFrame{};
  return ScreenFrame{monitor->position.x,  monitor->position.y,   monitor->size.width,
                     monitor->size.height, monitor->scale_factor, true};
}

std::optional<velmora_shell::WindowMonitor> current_monitor_of(
    const velmora_shell::Window& window) {
  auto monitor = window.current_monitor();
  // A failed query and a window on no monitor look the same to callers.
  if (!monitor.ok()) return std::nullopt;
  return monitor.value();
}

ScreenFrame selection_frame(const velmora_shell::AppHandle& app) {
  auto snipper = app.get_window(kSnipperWindow);
  if (!snipper) return ScreenFrame{};
  return frame_of(current_monitor_of(*snipper));
}

PhysicalRect to_screen(const ScreenFrame& frame, int32_t x, int32_t y, int32_t width,
                       int32_t height) {
  // At origin 1920 and scale 1.5, x 101 scales to 151.5, is cut to 151 and lands on 2071. The
  // origin is widened first so the sum cannot overflow.
  return PhysicalRect{int64_t(frame.x) + to_physical(x, frame.scale),
                      int64_t(frame.y) + to_physical(y, frame.scale),
                      to_physical_size(width, frame.scale), to_physical_size(height, frame.scale)};
}

}  // namespace velmora
