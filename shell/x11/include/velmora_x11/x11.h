// X11 access that works off the main thread: monitors from XRandR, screen capture through
// shared memory, and the global Alt+Q grab with an event thread of its own. No Xlib type
// appears here; each call opens or reuses a connection owned by the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "velmora_shell/shell.h"

namespace velmora_x11 {

// The monitors of XRRGetMonitors, physical pixels of the virtual screen, in XRandR's order.
velmora_shell::Expected<std::vector<velmora_shell::CaptureMonitor>> list_monitors();

// The monitor whose rectangle holds the point, if any (first match in list order).
std::optional<velmora_shell::CaptureMonitor> monitor_at(
    const std::vector<velmora_shell::CaptureMonitor>& monitors, int64_t x, int64_t y);

// The root window's pixels in that rectangle as RGBA with alpha 255 (XShmGetImage, plain
// XGetImage where shared memory is refused). The rectangle must lie on the screen.
velmora_shell::Expected<velmora_shell::RgbaImage> capture_rect(int32_t x, int32_t y, uint32_t width,
                                                               uint32_t height);

// A global key grab on the root window for every NumLock/CapsLock combination, served by an
// event thread of its own. The callback runs on that thread with the press or release and the
// event's X timestamp. Destroying the grab ungrabs and joins the thread.
class ShortcutGrab {
 public:
  using Callback = std::function<void(velmora_shell::ShortcutState, uint32_t x_time)>;
  virtual ~ShortcutGrab() = default;
  // Fails with a clear reason when another client holds the key (BadAccess) or X is absent.
  static velmora_shell::Expected<std::unique_ptr<ShortcutGrab>> start(
      const velmora_shell::Shortcut& shortcut, Callback callback);
};

}  // namespace velmora_x11
