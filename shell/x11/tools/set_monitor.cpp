// Test helper: adds (or replaces, by name) a monitor in the X server's RandR monitor list.
//   velmora-x11-set-monitor NAME X Y WIDTH HEIGHT
// Xvfb's own "xrandr --setmonitor" leaves the list unchanged; this call keeps the monitor
// until the server resets, which it does when its last client leaves: keep a connection
// open meanwhile. The size in millimetres is made up from 96 dpi.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s NAME X Y WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "cannot open the X display\n");
    return 1;
  }
  XRRMonitorInfo* monitor = XRRAllocateMonitor(dpy, 0);
  monitor->name = XInternAtom(dpy, argv[1], False);
  monitor->x = std::atoi(argv[2]);
  monitor->y = std::atoi(argv[3]);
  monitor->width = std::atoi(argv[4]);
  monitor->height = std::atoi(argv[5]);
  monitor->mwidth = monitor->width * 254 / 960;
  monitor->mheight = monitor->height * 254 / 960;
  monitor->noutput = 0;
  XRRSetMonitor(dpy, DefaultRootWindow(dpy), monitor);
  XSync(dpy, False);
  XRRFreeMonitors(monitor);
  XCloseDisplay(dpy);
  return 0;
}
