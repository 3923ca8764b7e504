// A picture kept on the X server for a window's backdrop: one pixmap of the window's depth and
// the segment of shared memory it is filled through, both kept from one picture to the next. A
// pixmap made anew for each picture costs the X server a page fault on every one of its pages
// (a full-screen picture, at every Alt+Q), and so does an upload that goes through the
// connection; a kept pixmap filled from shared memory costs it one copy.
//
// Main thread only, with the window's display. Off X11, where the server refuses shared memory
// or where its pixels are not in cairo's order, nothing is kept and fill() answers null: the
// caller then uploads the picture its own way.
#pragma once

#include <cairo.h>
#include <gdk/gdk.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmora_desktop {

class ServerPicture {
 public:
  ServerPicture();
  ~ServerPicture();
  ServerPicture(const ServerPicture&) = delete;
  ServerPicture& operator=(const ServerPicture&) = delete;

  // Copies `height` rows of `width` pixels (the top row at `top`, each row `step` bytes after
  // the one above it, four bytes a pixel in cairo's RGB24 order) into the pixmap, made for
  // `window` at that size unless the kept one is. Answers a new reference to a cairo surface
  // over the pixmap, whose device scale is `scale`, or null. The surface stays valid while this
  // object lives; the next fill writes over its pixels.
  cairo_surface_t* fill(GdkWindow* window, uint32_t width, uint32_t height, const uint8_t* top,
                        std::ptrdiff_t step, int scale);

  struct Kept;  // the pixmap, the segment and the surface (server_picture.cpp)

 private:
  std::unique_ptr<Kept> kept_;
};

}  // namespace velmora_desktop
