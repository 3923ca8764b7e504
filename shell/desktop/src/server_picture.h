// A picture kept on the X server: one pixmap of a window's depth and the segment of shared
// memory it is filled through, both kept from one picture to the next. A pixmap made anew for
// each picture costs the X server a page fault on every one of its pages (a full-screen picture,
// at every Alt+Q), and so does an upload that goes through the connection or through a pixmap of
// cairo's; a kept pixmap filled from shared memory costs it one copy. The selection window keeps
// its backdrop so, and composes its page's first frame over the backdrop in the same memory.
//
// Main thread only, with the window's display. Off X11, where the server refuses shared memory
// or where its pixels are not in cairo's order, nothing is kept and pixels() answers null: the
// caller then draws its own way.
#pragma once

#include <cairo.h>
#include <gdk/gdk.h>

#include <cstdint>
#include <memory>

namespace velmora_desktop {

class ServerPicture {
 public:
  ServerPicture();
  ~ServerPicture();
  ServerPicture(const ServerPicture&) = delete;
  ServerPicture& operator=(const ServerPicture&) = delete;

  // An image surface (RGB24 for a window of 24 bits, else ARGB32; device scale 1) over the
  // shared pixels of a pixmap `width` x `height` of `window`'s depth, kept unless it is of
  // another size or depth, for the caller to paint; null where nothing can be kept. A kept
  // image holds what was painted into it last, and is free to paint: the server has read the
  // last picture out of it.
  cairo_surface_t* pixels(GdkWindow* window, uint32_t width, uint32_t height);

  // Copies the pixels into the pixmap; answers a new reference to a cairo surface over the
  // pixmap, whose device scale is `scale`, or null. It stays valid while this object lives; the
  // next picture writes over it.
  cairo_surface_t* put(int scale);

  // Copies the pixels straight onto `window` (the one they were made for), from its top-left
  // corner; false when nothing is kept.
  bool show_on(GdkWindow* window);

  struct Kept;  // the pixmap, the segment and the surfaces (server_picture.cpp)

 private:
  std::unique_ptr<Kept> kept_;
};

}  // namespace velmora_desktop
