// The in-memory shell's record of one window, held under the shell's lock.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velmora_shell/memory_window.h"

namespace velmora_shell::memory {

struct WindowSlot {
  WindowState state;
  // Set by a test: the window's current monitor (nothing: on no monitor) instead of the one
  // holding its centre.
  std::optional<std::optional<WindowMonitor>> fixed_monitor;
  std::optional<std::string> failure;
  std::function<void(WindowEvent&)> handler;
  std::shared_ptr<MemoryWindow> window;

  const std::optional<WindowMonitor>* fixed() const {
    return fixed_monitor ? &*fixed_monitor : nullptr;
  }
};

// A logical length at a scale factor, in whole physical pixels.
inline int32_t to_physical(double logical, double scale) {
  return int32_t(std::lround(logical * scale));
}

}  // namespace velmora_shell::memory
