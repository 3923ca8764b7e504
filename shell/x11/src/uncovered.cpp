// The wait for the windows that an unmapped window uncovered to redraw, read off the server's
// damage reports on the root window.
#include "velmora_x11/x11.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "connection.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xdamage.h>

namespace velmora_x11 {
namespace {

using Clock = std::chrono::steady_clock;

struct Rect {
  int64_t x, y, width, height;
  bool meets(const Rect& o) const {
    return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
  }
};

// Whether a compositing manager draws the screen: it then paints what a window uncovered
// on its own time, root background included.
bool composited(Display* dpy) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
  const Atom selection = XInternAtom(dpy, name.c_str(), False);
  return selection != None && XGetSelectionOwner(dpy, selection) != None;
}

// Whether a window that is on the screen lies over part of the rectangle: only such windows
// have anything to redraw there (the server paints the root's background itself, as part of
// the unmap).
bool window_over(detail::Connection& conn, const Rect& rect) {
  Display* dpy = conn.display();
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy, conn.root(), &root_return, &parent, &children, &count)) return true;
  bool over = false;
  for (unsigned int i = 0; i < count && !over; ++i) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, children[i], &a)) continue;  // gone meanwhile
    if (a.map_state != IsViewable || a.c_class != InputOutput) continue;
    const Rect window{a.x, a.y, int64_t{a.width} + 2 * a.border_width,
                      int64_t{a.height} + 2 * a.border_width};
    over = window.meets(rect);
  }
  if (children != nullptr) XFree(children);
  conn.take_error();  // a window destroyed between the two requests
  return over;
}

// Damage reports that lie over the rectangle, read until none came for `quiet` or until
// `deadline`.
void wait_quiet(detail::Connection& conn, int damage_event, const Rect& rect,
                std::chrono::milliseconds quiet, Clock::time_point deadline) {
  Display* dpy = conn.display();
  Clock::time_point last = Clock::now();
  while (!conn.broken()) {
    while (XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (event.type != damage_event + XDamageNotify) continue;
      const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
      const Rect area{int64_t{notify.area.x} + notify.geometry.x,
                      int64_t{notify.area.y} + notify.geometry.y, notify.area.width,
                      notify.area.height};
      if (area.meets(rect)) last = Clock::now();
    }
    const Clock::time_point now = Clock::now();
    const Clock::time_point until = std::min(last + quiet, deadline);
    if (now >= until) return;
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    if (poll(&fd, 1, int(left.count())) < 0 && errno != EINTR) return;
  }
}

}  // namespace

void wait_uncovered_drawn(int64_t x, int64_t y, uint32_t width, uint32_t height,
                          std::chrono::milliseconds quiet, std::chrono::milliseconds ceiling) {
  const Clock::time_point deadline = Clock::now() + ceiling;
  auto connected = detail::thread_connection();
  if (!connected) {
    std::this_thread::sleep_until(deadline);
    return;
  }
  detail::Connection& conn = *connected.value();
  Display* dpy = conn.display();
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
    std::this_thread::sleep_until(deadline);
    return;
  }
  const Rect rect{x, y, width, height};
  // Watched from before the look at the windows, so that nothing drawn after it is missed.
  conn.take_error();
  const Damage damage = XDamageCreate(dpy, conn.root(), XDamageReportRawRectangles);
  if (conn.sync_and_take_error() != 0) {
    if (!conn.broken()) std::this_thread::sleep_until(deadline);
    return;
  }
  if (composited(dpy) || window_over(conn, rect))
    wait_quiet(conn, damage_event, rect, quiet, deadline);
  XDamageDestroy(dpy, damage);
  conn.sync_and_take_error();
  // The connection serves later captures, which read no events: none are left behind.
  XEvent event;
  while (XPending(dpy) > 0) XNextEvent(dpy, &event);
}

}  // namespace velmora_x11
