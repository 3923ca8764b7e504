/*
 * Gives the X tests windows of known pixels, a shell command runner and a two-monitor layout. A
 * window opens its own display connection, waits to be exposed, paints itself from one colour
 * formula and syncs, so a test can compare a capture with the same formula. The monitor setup goes
 * through the command runner and holds a connection open to keep its effect.
 */
#include "x_fixtures.h"

#include <cstdlib>
#include <stdexcept>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmora_x11::testing {

Rgb pattern_pixel(int32_t x, int32_t y) {
  // The casts wrap modulo 256: pixel (100, 50) gives red 307 - 256 = 51, green 261 - 256 = 5 and
  // blue 86 * 7 = 602 - 512 = 90.
  return Rgb{uint8_t(x * 3 + 7), uint8_t(y * 5 + 11), uint8_t((x ^ y) * 7)};
}

PatternWindow::PatternWindow(int32_t x, int32_t y, uint32_t width, uint32_t height, bool black) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) throw std::runtime_error("no X display");
  display_ = dpy;
  const int screen = DefaultScreen(dpy);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = ExposureMask | StructureNotifyMask;
  attributes.background_pixel = BlackPixel(dpy, screen);
  Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, width, height, 0, CopyFromParent,
                           InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWEventMask | CWBackPixel, &attributes);
  window_ = w;
  XMapRaised(dpy, w);
  // Drawing sent before the window is viewable would be lost, so painting waits for the first
  // Expose.
  for (bool exposed = false; !exposed;) {
    XEvent event;
    XNextEvent(dpy, &event);
    exposed = event.type == Expose;
  }
  if (black) {  // the background the server painted on exposure
    XSync(dpy, False);
    return;
  }
  XImage* image = XCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap,
                               0, nullptr, width, height, 32, 0);
  // Must come from malloc: XDestroyImage frees the pixel data along with the image.
  image->data = static_cast<char*>(std::malloc(size_t(image->bytes_per_line) * height));
  for (uint32_t py = 0; py < height; ++py) {
    for (uint32_t px = 0; px < width; ++px) {
      Rgb c = pattern_pixel(int32_t(px), int32_t(py));
      XPutPixel(image, int(px), int(py), (unsigned long)c.r << 16 | (unsigned long)c.g << 8 | c.b);
    }
  }
  GC gc = XCreateGC(dpy, w, 0, nullptr);
  XPutImage(dpy, w, gc, image, 0, 0, 0, 0, width, height);
  XFreeGC(dpy, gc);
  XDestroyImage(image);
  // Returns once the server has handled the drawing, so a capture on another connection finds it.
  XSync(dpy, False);
}

PatternWindow::~PatternWindow() {
  auto* dpy = static_cast<Display*>(display_);
  XDestroyWindow(dpy, Window(window_));
  XCloseDisplay(dpy);
}

int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void add_two_monitors() {
  static bool done = false;
  if (done) return;
  // The server resets, forgetting monitors set by clients, when its last client leaves: this
  // connection stays open for the life of the test process.
  static Display* keep_server = XOpenDisplay(nullptr);
  if (keep_server == nullptr) throw std::runtime_error("no X display");
  const std::string tool = VELMORA_SET_MONITOR;
  if (run(tool + " left 0 0 1920 1080") != 0 || run(tool + " right 1920 0 1920 1080") != 0) {
    throw std::runtime_error("the monitor helper failed");
  }
  // Set only after both calls succeed, so a failed setup is tried again on the next call.
  done = true;
}

}  // namespace velmora_x11::testing
