#include "server_picture.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <bit>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>

namespace velmora_desktop {

struct ServerPicture::Kept {
  GdkDisplay* display = nullptr;  // a reference of our own
  Display* x = nullptr;
  Visual* visual = nullptr;
  int depth = 0;
  uint32_t width = 0, height = 0;
  XShmSegmentInfo segment{};
  bool attached = false;
  XImage* image = nullptr;  // over the segment, which it does not own
  Pixmap pixmap = 0;
  cairo_surface_t* pixels = nullptr;   // an image over the segment
  cairo_surface_t* surface = nullptr;  // over the pixmap
  // The server may still be reading the segment for the last fill.
  bool put_pending = false;

  ~Kept() {
    if (pixels != nullptr) {
      cairo_surface_finish(pixels);
      cairo_surface_destroy(pixels);
    }
    if (surface != nullptr) {
      cairo_surface_finish(surface);
      cairo_surface_destroy(surface);
    }
    if (pixmap != 0) XFreePixmap(x, pixmap);
    if (attached) {
      XShmDetach(x, &segment);
      XSync(x, False);
    }
    if (segment.shmaddr != nullptr) shmdt(segment.shmaddr);
    if (image != nullptr) {
      image->data = nullptr;
      XDestroyImage(image);
    }
    if (display != nullptr) g_object_unref(display);
  }

  bool holds(Visual* v, int d, uint32_t w, uint32_t h) const {
    return surface != nullptr && visual == v && depth == d && width == w && height == h;
  }

  // Copies the pixels onto `drawable` (the pixmap, or the window they were made for) from its
  // top-left corner, without waiting for the server.
  void put_onto(Drawable drawable) {
    cairo_surface_flush(pixels);
    GC gc = XCreateGC(x, drawable, 0, nullptr);
    XShmPutImage(x, drawable, gc, image, 0, 0, 0, 0, width, height, False);
    XFreeGC(x, gc);
    XFlush(x);
    put_pending = true;
  }
};

namespace {

// Whether the image's pixels are laid out as cairo's: 32 bits, red, green and blue from the
// high byte down, in the host's byte order.
bool cairo_order(const XImage& image) {
  const int host = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
  return image.bits_per_pixel == 32 && image.byte_order == host && image.red_mask == 0xff0000 &&
         image.green_mask == 0xff00 && image.blue_mask == 0xff;
}

// A pixmap of the window's depth, w x h, and the shared segment to fill it; null when the
// server or the system refuses either.
std::unique_ptr<ServerPicture::Kept> make_kept(GdkWindow* window, Visual* visual, int depth,
                                               uint32_t width, uint32_t height) {
  GdkDisplay* display = gdk_window_get_display(window);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  if (!XShmQueryExtension(x)) return nullptr;
  auto kept = std::make_unique<ServerPicture::Kept>();
  kept->display = GDK_DISPLAY(g_object_ref(display));
  kept->x = x;
  kept->visual = visual;
  kept->depth = depth;
  kept->width = width;
  kept->height = height;
  kept->segment.shmid = -1;
  kept->image =
      XShmCreateImage(x, visual, unsigned(depth), ZPixmap, nullptr, &kept->segment, width, height);
  if (kept->image == nullptr || !cairo_order(*kept->image)) return nullptr;
  const size_t bytes = size_t(kept->image->bytes_per_line) * height;
  kept->segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (kept->segment.shmid < 0) return nullptr;
  void* address = shmat(kept->segment.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(kept->segment.shmid, IPC_RMID, nullptr);
    return nullptr;
  }
  kept->segment.shmaddr = kept->image->data = static_cast<char*>(address);
  kept->segment.readOnly = True;
  gdk_x11_display_error_trap_push(display);
  const bool asked = XShmAttach(x, &kept->segment) != 0;
  XSync(x, False);
  const bool attached = asked && gdk_x11_display_error_trap_pop(display) == 0;
  if (!asked) gdk_x11_display_error_trap_pop_ignored(display);
  // Both sides hold it now (or never will): it goes away with the last of them.
  shmctl(kept->segment.shmid, IPC_RMID, nullptr);
  if (!attached) return nullptr;
  kept->attached = true;
  kept->pixmap = XCreatePixmap(x, gdk_x11_window_get_xid(window), width, height, unsigned(depth));
  kept->surface = cairo_xlib_surface_create(x, kept->pixmap, visual, int(width), int(height));
  if (cairo_surface_status(kept->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
  kept->pixels =
      cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(kept->image->data),
                                          depth == 32 ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24,
                                          int(width), int(height), kept->image->bytes_per_line);
  if (cairo_surface_status(kept->pixels) != CAIRO_STATUS_SUCCESS) return nullptr;
  return kept;
}

}  // namespace

ServerPicture::ServerPicture() = default;
ServerPicture::~ServerPicture() = default;

cairo_surface_t* ServerPicture::pixels(GdkWindow* window, uint32_t width, uint32_t height) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window) || width == 0 || height == 0) {
    return nullptr;
  }
  GdkVisual* gdk_visual = gdk_window_get_visual(window);
  Visual* visual = gdk_x11_visual_get_xvisual(gdk_visual);
  const int bits = gdk_visual_get_depth(gdk_visual);
  if (bits != 24 && bits != 32) return nullptr;
  if (!kept_ || !kept_->holds(visual, bits, width, height)) {
    kept_.reset();
    kept_ = make_kept(window, visual, bits, width, height);
    if (!kept_) return nullptr;
  } else if (kept_->put_pending) {
    // The segment is written over only once the server has read the last picture from it.
    XSync(kept_->x, False);
    kept_->put_pending = false;
  }
  return kept_->pixels;
}

cairo_surface_t* ServerPicture::put(int scale) {
  if (!kept_) return nullptr;
  Kept& k = *kept_;
  k.put_onto(k.pixmap);
  cairo_surface_mark_dirty(k.surface);
  cairo_surface_set_device_scale(k.surface, scale, scale);
  return cairo_surface_reference(k.surface);
}

bool ServerPicture::show_on(GdkWindow* window) {
  if (!kept_ || window == nullptr || !GDK_IS_X11_WINDOW(window)) return false;
  kept_->put_onto(gdk_x11_window_get_xid(window));
  return true;
}

}  // namespace velmora_desktop
