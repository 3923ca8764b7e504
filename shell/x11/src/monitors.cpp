// Monitors from XRandR's monitor list, which also holds monitors that no output backs.
#include "velmora_x11/x11.h"

#include "connection.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace velmora_x11 {

using velmora_shell::CaptureMonitor;
using velmora_shell::Expected;

namespace {

// Without a monitor list the whole screen is the one monitor.
std::vector<CaptureMonitor> root_window_monitor(Display* dpy) {
  // The result is a list of one, so callers treat the fallback like a real monitor list.
  const int screen = DefaultScreen(dpy);
  CaptureMonitor m;
  m.name = "root";
  // Clamped before the cast: a negative size would wrap to a huge unsigned width.
  m.width = uint32_t(std::max(0, DisplayWidth(dpy, screen)));
  m.height = uint32_t(std::max(0, DisplayHeight(dpy, screen)));
  return {m};
}

}  // namespace

// Fails only when there is no connection or the monitor request itself fails; a server without
// usable monitor support, or with an empty list, yields the whole screen instead.
Expected<std::vector<CaptureMonitor>> list_monitors() {
  using Result = Expected<std::vector<CaptureMonitor>>;
  auto connected = detail::thread_connection();
  if (!connected) return Result::failure(connected.error());
  // Borrowed from the thread's slot, which keeps ownership: don't delete it or hand it to another
  // thread.
  detail::Connection& conn = *connected.value();
  Display* dpy = conn.display();
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // XRRGetMonitors needs RandR 1.5, so 1.4 takes the fallback while 1.5 and 2.0 go on. The version
  // is asked for only if the extension exists.
  if (!XRRQueryExtension(dpy, &event_base, &error_base) || !XRRQueryVersion(dpy, &major, &minor) ||
      major < 1 || (major == 1 && minor < 5)) {
    return root_window_monitor(dpy);
  }
  // Only the first error is kept until taken, so a leftover one would be blamed on the request
  // below.
  conn.take_error();
  int count = 0;
  XRRMonitorInfo* infos = XRRGetMonitors(dpy, conn.root(), True, &count);
  // No XSync is needed: the request waits for its reply, so its error has been recorded by now.
  int error = conn.take_error();
  if (infos == nullptr || error != 0) {
    if (infos != nullptr) XRRFreeMonitors(infos);
    // An empty answer without an X error counts as having no monitor list, not as a failure.
    if (count == 0 && error == 0) return root_window_monitor(dpy);
    return Result::failure("XRRGetMonitors failed: " + (error != 0 ? detail::error_name(dpy, error)
                                                                   : std::string("no answer")));
  }
  if (count <= 0) {
    XRRFreeMonitors(infos);
    return root_window_monitor(dpy);
  }
  std::vector<CaptureMonitor> monitors;
  monitors.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& info = infos[i];
    CaptureMonitor m;
    // A monitor without a name atom stays in the list, its name left unset.
    if (info.name != None) {
      if (char* name = XGetAtomName(dpy, info.name)) {
        m.name = name;
        XFree(name);
      }
    }
    conn.take_error();  // an atom without a name leaves the name empty
    m.x = info.x;
    m.y = info.y;
    m.width = info.width > 0 ? uint32_t(info.width) : 0;
    m.height = info.height > 0 ? uint32_t(info.height) : 0;
    monitors.push_back(std::move(m));
  }
  XRRFreeMonitors(infos);
  return monitors;
}

// Answers the first match in list order, so overlapping monitors resolve to the earlier one. Right
// and bottom edges are exclusive: with x 0 and width 1920, 1919 is inside and 1920 is not. The
// sums are 64-bit so that they cannot overflow.
std::optional<CaptureMonitor> monitor_at(const std::vector<CaptureMonitor>& monitors, int64_t x,
                                         int64_t y) {
  for (const CaptureMonitor& m : monitors) {
    if (m.x <= x && x < int64_t(m.x) + m.width && m.y <= y && y < int64_t(m.y) + m.height) return m;
  }
  return std::nullopt;
}

// Judges a window by its centre, then takes the nearest monitor, so a centre that lies off every
// monitor can still get one.
Expected<std::optional<CaptureMonitor>> monitor_of_window(uint64_t window) {
  using Result = Expected<std::optional<CaptureMonitor>>;
  auto connected = detail::thread_connection();
  if (!connected) return Result::failure(connected.error());
  detail::Connection& conn = *connected.value();
  Display* dpy = conn.display();
  conn.take_error();
  XWindowAttributes attributes{};
  int got = XGetWindowAttributes(dpy, Window(window), &attributes);
  int error = conn.take_error();
  if (!got || error != 0) {
    return Result::failure(
        "cannot read window " + std::to_string(window) + ": " +
        (error != 0 ? detail::error_name(dpy, error) : std::string("no answer")));
  }
  int root_x = 0, root_y = 0;
  Window child = None;
  // Attributes give a position relative to the parent, often a window manager's frame, hence the
  // translation to root coordinates. An 800x600 window whose origin is at 100,50 on the root gives
  // 500,350.
  Bool same_screen = XTranslateCoordinates(dpy, Window(window), conn.root(), attributes.width / 2,
                                           attributes.height / 2, &root_x, &root_y, &child);
  // Checked again because the window may be destroyed between the two requests.
  error = conn.take_error();
  if (!same_screen || error != 0) {
    return Result::failure("cannot place window " + std::to_string(window) + " on the screen" +
                           (error != 0 ? ": " + detail::error_name(dpy, error) : std::string()));
  }
  return monitor_nearest(root_x, root_y);
}

Expected<std::optional<CaptureMonitor>> monitor_nearest(int64_t x, int64_t y) {
  using Result = Expected<std::optional<CaptureMonitor>>;
  auto monitors = list_monitors();
  if (!monitors) return Result::failure(monitors.error());
  auto index = velmora_shell::nearest_monitor(monitors.value(), x, y);
  // No nearest monitor is a success holding an empty optional, distinct from a failed listing.
  if (!index) return std::optional<CaptureMonitor>();
  return std::optional<CaptureMonitor>(std::move(monitors.value()[*index]));
}

Expected<velmora_shell::PhysicalPosition> pointer_position() {
  using Result = Expected<velmora_shell::PhysicalPosition>;
  auto connected = detail::thread_connection();
  if (!connected) return Result::failure(connected.error());
  detail::Connection& conn = *connected.value();
  Display* dpy = conn.display();
  conn.take_error();
  Window root = None, child = None;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int buttons = 0;
  Bool on_screen =
      XQueryPointer(dpy, conn.root(), &root, &child, &root_x, &root_y, &win_x, &win_y, &buttons);
  int error = conn.take_error();
  // Tested before on_screen, since a failed query also returns False and would be reported as a
  // pointer on another screen.
  if (error != 0)
    return Result::failure("cannot find the pointer: " + detail::error_name(dpy, error));
  if (!on_screen) return Result::failure("the pointer is on another screen");
  return velmora_shell::PhysicalPosition{root_x, root_y};
}

// Position and monitor list come from separate requests, so the pointer may have moved by the time
// the answer arrives.
Expected<std::optional<CaptureMonitor>> monitor_of_pointer() {
  auto pointer = pointer_position();
  if (!pointer) return Expected<std::optional<CaptureMonitor>>::failure(pointer.error());
  return monitor_nearest(pointer->x, pointer->y);
}

}  // namespace velmora_x11
