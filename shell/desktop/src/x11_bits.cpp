/*
 * Asks the X server about GDK windows, the screen and the tray, and sets a window's shape, going
 * past GDK to Xlib, Shape and RandR. Each entry point first turns away a null or non-X11 window or
 * display, because the GDK X11 calls hold only for X11 objects. Nothing is kept between calls but
 * the screen watch, a static record that the installed event filter reads on later events.
 */
#include "x11_bits.h"

#ifdef VELMORA_HAVE_X11_LIB
#include "velmora_x11/x11.h"  // before Xlib's macros
#endif

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <string>

namespace velmora_desktop {

uint32_t x_server_time(GdkWindow* window) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return 0;
  // The window needs GDK_PROPERTY_CHANGE_MASK in its event mask: GDK waits here for a property
  // event and would hang without it.
  return gdk_x11_get_server_time(window);
}

uint64_t x_window_id(GdkWindow* window) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return 0;
  return static_cast<uint64_t>(gdk_x11_window_get_xid(window));
}

bool x_set_corner_shape(GdkWindow* window, bool corner_only) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
  const Window xid = gdk_x11_window_get_xid(window);
  if (corner_only) {
    XRectangle corner{0, 0, 1, 1};
    XShapeCombineRectangles(x, xid, ShapeBounding, 0, 0, &corner, 1, ShapeSet, YXBanded);
  } else {
    XShapeCombineMask(x, xid, ShapeBounding, 0, 0, 0, ShapeSet);  // no mask: no shape
  }
  // Sends the buffered request without waiting for a reply, so true means asked, not accepted.
  XFlush(x);
  return true;
}

namespace {

// Whether the rectangle (root coordinates) is the window's monitor's: the server's monitor list
// where the X library is built in (GDK lists only monitors that an output backs), else GDK's.
bool covers_its_monitor(GdkDisplay* display, GdkWindow* window, int x, int y, int width,
                        int height) {
#ifdef VELMORA_HAVE_X11_LIB
  (void)display;
  auto monitor = velmora_x11::monitor_of_window(gdk_x11_window_get_xid(window));
  if (!monitor || !monitor.value()) return false;
  const velmora_shell::CaptureMonitor& m = *monitor.value();
  return x == m.x && y == m.y && width == int64_t(m.width) && height == int64_t(m.height);
#else
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, window);
  if (monitor == nullptr) return false;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK measures in scaled units, X in device pixels: at scale 2 an area of 1920x1080 matches a
  // 3840x2160 window.
  return x == area.x * scale && y == area.y * scale && width == area.width * scale &&
         height == area.height * scale;
#endif
}

}  // namespace

XWindowState x_window_state(GdkWindow* window) {
  XWindowState out;
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return out;
  GdkDisplay* display = gdk_window_get_display(window);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Window xid = gdk_x11_window_get_xid(window);
  const Atom above = XInternAtom(x, "_NET_WM_STATE_ABOVE", False);
  const Atom fullscreen = XInternAtom(x, "_NET_WM_STATE_FULLSCREEN", False);

  // The window can be gone on the server by now, and an untrapped X error would end the program.
  // Every path below must reach the pop.
  gdk_x11_display_error_trap_push(display);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, xid, XInternAtom(x, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    // Xlib hands over format 32 items as longs, 8 bytes each on 64-bit Linux, hence Atom and not
    // uint32_t.
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      out.above = out.above || atoms[i] == above;
      out.fullscreen = out.fullscreen || atoms[i] == fullscreen;
    }
  }
  // Outside the branch, since a property of another format also comes with a buffer.
  if (data != nullptr) XFree(data);

  XWindowAttributes attributes;
  if (XGetWindowAttributes(x, xid, &attributes) != 0 && attributes.map_state == IsViewable) {
    int left = 0, top = 0;
    Window child = 0;
    // The attributes' x and y count from the parent, often the window manager's frame: a window at
    // 0,30 in a frame at 100,100 is at 100,130 on the root.
    if (XTranslateCoordinates(x, xid, attributes.root, 0, 0, &left, &top, &child) != 0) {
      out.covers_monitor =
          covers_its_monitor(display, window, left, top, attributes.width, attributes.height);
    }
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return out;
}

namespace {

struct ScreenWatch {
  int event_base = 0;
  void (*changed)(gpointer) = nullptr;
  gpointer data = nullptr;
};

GdkFilterReturn on_screen_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  const auto* watch = static_cast<const ScreenWatch*>(self);
  const int type = static_cast<const XEvent*>(xevent)->type;
  // The server assigns the base at run time: with 89, the types are 89 and 90. The filter runs
  // before GDK handles the event, so inside `changed` GDK's monitor list may still be the old one.
  if (type == watch->event_base + RRScreenChangeNotify || type == watch->event_base + RRNotify) {
    watch->changed(watch->data);
  }
  return GDK_FILTER_CONTINUE;  // GDK keeps its own view of the screen
}

}  // namespace

void x_watch_screen_changes(GdkDisplay* display, void (*changed)(gpointer data), gpointer data) {
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(x, &event_base, &error_base)) return;
  // Lives as long as the display's filter, which is never removed.
  static ScreenWatch watch;
  // `data` must stay valid as long too; a second call would replace the first caller's record.
  watch = ScreenWatch{event_base, changed, data};
  // A superset of what GDK selects on the root itself, so that it loses none of its reports.
  XRRSelectInput(x, DefaultRootWindow(x),
                 RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask |
                     RROutputPropertyNotifyMask);
  // The null window makes the filter see X events of all windows, hence its test of the type.
  gdk_window_add_filter(nullptr, &on_screen_event, &watch);
}

bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  Atom atom = XInternAtom(x, name.c_str(), False);
  // A tray owns this selection while it runs; for screen 0 the name ends in S0.
  return XGetSelectionOwner(x, atom) != None;
}

}  // namespace velmora_desktop
