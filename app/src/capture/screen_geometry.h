// Page rectangles on the screen. The pages send rectangles in logical (CSS) pixels measured
// from the top-left corner of the selection window's monitor, and never clamp them; every sum
// and centre here is taken in 64 bits so that no value of theirs overflows.
#pragma once

#include <cstdint>
#include <optional>

#include "velmora_shell/shell.h"

namespace velmora {

// logical × scale, truncated toward zero and held to the signed 32-bit range; a non-number 0.
int32_t to_physical(double logical, double scale);
// logical × scale held to 0 … 4294967295 and truncated toward zero; a non-number 0.
uint32_t to_physical_size(double logical, double scale);
// Holds a 64-bit value to the signed 32-bit range.
int32_t saturate_i32(int64_t value);

// The frame of the pages' rectangles: the selection window's monitor. Without one (no
// selection window, or it lies on no monitor) the origin of the virtual screen at scale 1.
struct ScreenFrame {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double scale = 1.0;
  bool known = false;  // false: the fallback above
};

ScreenFrame frame_of(const std::optional<velmora_shell::WindowMonitor>& monitor);
// The current monitor of window `snipper`, as a frame.
ScreenFrame selection_frame(const velmora_shell::AppHandle& app);
// The window's current monitor; nothing when it has none or the query fails.
std::optional<velmora_shell::WindowMonitor> current_monitor_of(const velmora_shell::Window& window);

// A rectangle in physical pixels of the virtual screen; sizes never negative.
struct PhysicalRect {
  int64_t x = 0;
  int64_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// A page rectangle in virtual-screen pixels: origin of the frame plus the scaled position;
// sizes scaled and held to 0 … 4294967295.
PhysicalRect to_screen(const ScreenFrame& frame, int32_t x, int32_t y, int32_t width,
                       int32_t height);

}  // namespace velmora
