// X11 access that works off the main thread: monitors from XRandR, screen capture through
// shared memory, and the global Alt+Q grab with an event thread of its own. No Xlib type
// appears here and nothing here needs GTK.
//
//   auto monitors = velmora_x11::list_monitors();            // XRRGetMonitors, XRandR's order
//   auto shot = velmora_x11::capture_rect(m.x, m.y, m.width, m.height);   // RGBA, alpha 255
//   auto grab = velmora_x11::ShortcutGrab::start({Modifier::Alt, "Q"},
//       [](ShortcutState state, uint32_t x_time) { /* on the grab's event thread */ });
//   if (!grab) log("Failed to register Alt+Q shortcut: " + grab.error());
//
// Connections: list_monitors, capture_rect, monitor_of_window and the pointer's calls use a
// connection that the calling thread holds alone while it runs (opened on first use on
// $DISPLAY, again after it broke), so any number of threads may call them at once. When the thread
// ends its connection and shared-memory image are kept for the next thread that captures (a few of
// them), which makes a capture on a fresh worker thread as cheap as on a long-lived one. A
// ShortcutGrab owns one more connection. X errors on these connections are recorded per request and
// turned into failure texts, whatever the process-wide X error handler is at the time (GDK swaps it
// while it holds an error trap); they never reach it. A connection that breaks makes its call fail
// and is opened anew on the next call. Failures answer a text and never end the process.
//
// Include this header (or the shell's) before any Xlib header: Xlib defines Status and None as
// macros, which would rename the shell's Status class and Modifier::None.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora_shell/shell.h"

namespace velmora_x11 {

// The monitors of XRRGetMonitors (active ones, those that no output backs included), physical
// pixels of the virtual screen (the root window), in XRandR's order. A server without RandR
// 1.5, or one whose monitor list is empty, has one monitor: the root window, named "root".
// Fails when there is no X display or the server refuses the request.
velmora_shell::Expected<std::vector<velmora_shell::CaptureMonitor>> list_monitors();

// Takes over Xlib's process-wide I/O error handler, which Xlib calls before any per-display
// one: a broken connection of this library goes back to Xlib (and is replaced on next use),
// while the loss of any other connection (GDK's, that is the display's loss) calls `lost` on
// the thread that saw it, with a text naming the display. `lost` is expected to end the
// process; should it return, the handler that was there before runs. Call it once GDK has
// opened its display (GDK installs a handler of its own then).
void handle_display_loss(std::function<void(const std::string& why)> lost);

// The monitor whose rectangle holds the point (x ≤ px < x + width, the same for y), if any;
// the first match in list order. Pure.
std::optional<velmora_shell::CaptureMonitor> monitor_at(
    const std::vector<velmora_shell::CaptureMonitor>& monitors, int64_t x, int64_t y);

// The root window's pixels in that rectangle as RGBA with alpha 255, rows from the top
// (XShmGetImage; plain XGetImage where shared memory is refused). The rectangle must lie on
// the screen, or the call fails with a text saying so; a zero width or height answers an
// empty picture of that size.
// On Xwayland a read that the server refuses, or that comes back black all over, fails with
// kWaylandScreen (see screen_unreadable). On any other server a black picture is a picture.
// The picture's pixels are written into `buffer` (its memory reused where it is large
// enough, such as the pixels of the last capture of that size).
velmora_shell::Expected<velmora_shell::RgbaImage> capture_rect(
    int32_t x, int32_t y, uint32_t width, uint32_t height, velmora_shell::PictureBytes buffer = {});

// The part of the monitor's capture that a rectangle at (rx, ry) of size pw x ph relative to
// the monitor's top-left corner covers (crop_of_picture of the monitor's size), read alone and
// as RGB; the same pixels, texts and failures as capture_rect of the whole monitor cropped.
// On Xwayland a part that is refused, black all over or empty is judged on the whole monitor.
velmora_shell::Expected<velmora_shell::RgbCapture> capture_monitor_part(
    const velmora_shell::CaptureMonitor& monitor, int64_t rx, int64_t ry, uint32_t pw, uint32_t ph);

// Waits until the windows that a window just unmapped over the rectangle uncovered have drawn
// their part of it again, so that a capture right after shows them: it returns once the
// server has reported no drawing there for `quiet` (a window that redraws on its next frame,
// some 16 ms on, is seen), and at once when no window lies over the rectangle (the server
// paints the root's background itself as part of the unmap) and no compositing manager draws
// the screen; never later than `ceiling`. Without the DAMAGE extension, or without a display,
// it waits the whole ceiling. The unmap must have reached the server (the caller synced it).
void wait_uncovered_drawn(int64_t x, int64_t y, uint32_t width, uint32_t height,
                          std::chrono::milliseconds quiet, std::chrono::milliseconds ceiling);

// Why captures fail on a Wayland desktop.
inline constexpr std::string_view kWaylandScreen =
    "this desktop is a Wayland session, and the screen can be read only under X11";

// kWaylandScreen when the screen cannot be read because this is a Wayland desktop: the server
// is Xwayland (it names itself among the extensions, or older ones name their RandR outputs
// "XWAYLAND0"…) and a read of the whole root is refused or black all over. Nothing on
// any other server (a few queries, no read) and when there is no display at all. A
// rootful Xwayland, which draws a whole X desktop of its own, reads normally.
std::optional<std::string> screen_unreadable();

// For tests on a plain X server: answer as if it named itself Xwayland (true) or as it does
// (false). Affects every connection of this library from the next request on.
void assume_xwayland_for_tests(bool assume);

// The monitor that holds the centre of the X window `window` (an XID) in root coordinates,
// else the one nearest to it (velmora_shell::nearest_monitor); nothing only when no monitor is
// listed. Fails for a window that does not exist. A window's scale factor is not X's
// business: the desktop shell takes GDK's window scale.
velmora_shell::Expected<std::optional<velmora_shell::CaptureMonitor>> monitor_of_window(
    uint64_t window);

// The monitor of list_monitors (as the server lists them now) that holds the point in root
// coordinates, else the one nearest to it; nothing only when none is listed.
velmora_shell::Expected<std::optional<velmora_shell::CaptureMonitor>> monitor_nearest(int64_t x,
                                                                                      int64_t y);

// Where the mouse pointer is, in root coordinates (XQueryPointer). Fails without a display, or
// when the pointer is on another screen of the display.
velmora_shell::Expected<velmora_shell::PhysicalPosition> pointer_position();

// monitor_nearest of the pointer's position.
velmora_shell::Expected<std::optional<velmora_shell::CaptureMonitor>> monitor_of_pointer();

// A global key grab on the root window for every NumLock/CapsLock combination, served by an
// event thread of its own. The key is the physical key for a letter or digit ("Q" is the key
// left of W whatever the layout), else the key that produces the named keysym ("F1"). The
// callback runs on the event thread with the press or release and the event's X timestamp
// (present a window shown on a press with it, so that a window manager gives it the focus);
// auto-repeat presses while the key stays down are not reported. An exception escaping the
// callback is swallowed. Destroying the grab stops and joins the thread, then ungrabs.
class ShortcutGrab {
 public:
  using Callback = std::function<void(velmora_shell::ShortcutState, uint32_t x_time)>;
  virtual ~ShortcutGrab() = default;
  // Fails with "another program holds Alt+Q" when another client holds the key (BadAccess,
  // which the server reports asynchronously and start() waits for), or with a text naming
  // the X failure (no display, no such key, another X error).
  static velmora_shell::Expected<std::unique_ptr<ShortcutGrab>> start(
      const velmora_shell::Shortcut& shortcut, Callback callback);
};

}  // namespace velmora_x11
