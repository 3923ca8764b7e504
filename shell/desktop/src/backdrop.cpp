// A window's backdrop: a preview bitmap painted under its page. The selection page's frozen
// screen is a full-screen bitmap; loading it into the page would carry its 8 MB through the web
// process in 8 KiB pieces and decode it there, hundreds of milliseconds after Alt+Q, and leave
// decoded copies behind. The window instead uploads it once to the X server and draws it under
// the page, whose transparent parts (all but the veil) show it.
//
// On X11 the picture goes into a pixmap kept from one backdrop to the next (server_picture.h);
// elsewhere, or where the server refuses shared memory, into one made for it.
#include <algorithm>
#include <cstring>

#include "app.h"
#include "asset_file.h"
#include "bitmap.h"
#include "velmora_shell/stage_marks.h"
#include "window.h"

namespace velmora_desktop {

namespace {

using Surface = CairoSurface;

// The rows in cairo's order, for an upload to a new picture: kept from one backdrop to the next
// (main thread only), since a picture-sized buffer made anew costs a page fault on each of its
// pages.
velmora_shell::PictureBytes& upload_rows() {
  static velmora_shell::PictureBytes bytes;
  return bytes;
}

// The rows in the window's kept picture on the X server (server_picture.h), or null.
Surface keep_on_server(ServerPicture& kept, GdkWindow* window, const BitmapRows& rows, int scale) {
  cairo_surface_t* pixels = kept.pixels(window, rows.width, rows.height);
  if (pixels == nullptr) return nullptr;
  unsigned char* to = cairo_image_surface_get_data(pixels);
  const int stride = cairo_image_surface_get_stride(pixels);
  // A window of the screen's depth ignores the fourth byte: the rows are copied as they are.
  // An ARGB window's background must be opaque: there it becomes 0xff. A file's rows need not
  // be aligned.
  const bool opaque = cairo_image_surface_get_format(pixels) == CAIRO_FORMAT_ARGB32;
  for (uint32_t row = 0; row < rows.height; ++row) {
    const uint8_t* from = rows.top + std::ptrdiff_t(row) * rows.step;
    unsigned char* line = to + std::ptrdiff_t(row) * stride;
    if (!opaque) {
      std::memcpy(line, from, size_t(rows.width) * 4);
      continue;
    }
    auto* words = reinterpret_cast<uint32_t*>(line);
    for (uint32_t col = 0; col < rows.width; ++col) {
      uint32_t pixel;
      std::memcpy(&pixel, from + size_t(col) * 4, 4);
      words[col] = pixel | 0xff000000u;
    }
  }
  cairo_surface_mark_dirty(pixels);
  return Surface(kept.put(scale));
}

// A picture of the window's own kind (a pixmap on the X server) holding the rows.
Surface upload(GdkWindow* window, const BitmapRows& rows, int scale) {
  // The rows in cairo's order, top first.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, int(rows.width));
  if (stride <= 0) return nullptr;
  velmora_shell::PictureBytes& pixels = upload_rows();
  pixels.resize(size_t(stride) * rows.height);
  for (uint32_t row = 0; row < rows.height; ++row) {
    std::memcpy(pixels.data() + std::ptrdiff_t(row) * stride,
                rows.top + std::ptrdiff_t(row) * rows.step, size_t(rows.width) * 4);
  }
  Surface image(cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_RGB24,
                                                    int(rows.width), int(rows.height), stride));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return nullptr;

  const int width = int((rows.width + uint32_t(scale) - 1) / uint32_t(scale));
  const int height = int((rows.height + uint32_t(scale) - 1) / uint32_t(scale));
  // Of the window's own depth, so that the X server can take it as the window's background.
  const bool alpha =
      gdk_window_get_visual(window) == gdk_screen_get_rgba_visual(gdk_window_get_screen(window));
  Surface target(gdk_window_create_similar_surface(
      window, alpha ? CAIRO_CONTENT_COLOR_ALPHA : CAIRO_CONTENT_COLOR, width, height));
  if (cairo_surface_status(target.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  bool painted = false;
  {
    CairoContext cr(cairo_create(target.get()));
    cairo_scale(cr.get(), 1.0 / scale, 1.0 / scale);
    cairo_set_source_surface(cr.get(), image.get(), 0, 0);
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr.get());
    painted = cairo_status(cr.get()) == CAIRO_STATUS_SUCCESS;
  }
  cairo_surface_flush(target.get());
  // Whatever still holds the image lets go of the rows, which the next upload writes over.
  cairo_surface_finish(image.get());
  if (!painted || cairo_surface_status(target.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return target;
}

}  // namespace

std::optional<std::string> Window::set_backdrop(const std::string& address) {
  const bool had = backdrop_ != nullptr;
  backdrop_.reset();
  backdrop_pixels_kept_ = false;
  backdrop_address_.clear();
  if (had) apply_backdrop();
  if (address.empty()) return std::nullopt;

  AssetFile file = open_asset(address.c_str());
  if (!file.ok()) return file.text;
  // The newest preview, as it was written, saves reading the file back.
  std::shared_ptr<const velmora_shell::PictureBytes> kept =
      app_.kept_preview(file.real_path, file.size);
  std::string read;
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (kept) {
    data = kept->data();
    size = kept->size();
  } else {
    if (file.size > kLargestBitmapFile) return "not a 32-bit bitmap";  // nothing larger is read
    if (!read_asset(file, 0, size_t(file.size), read)) return "cannot read the file";
    data = reinterpret_cast<const uint8_t*>(read.data());
    size = read.size();
  }
  auto rows = bitmap_rows(data, size);
  if (!rows) return "not a 32-bit bitmap";
  GdkWindow* gdk = gtk_widget_get_window(window_.get());
  if (gdk == nullptr) return "the window has no surface yet";
  const int scale = std::max(1, gdk_window_get_scale_factor(gdk));
  velmora_shell::mark_stage("backdrop read");
  Surface painted = keep_on_server(backdrop_picture_, gdk, *rows, scale);
  backdrop_pixels_kept_ = painted != nullptr;
  if (!painted) painted = upload(gdk, *rows, scale);
  if (!painted) return "the bitmap cannot be painted";
  velmora_shell::mark_stage("backdrop painted");
  backdrop_ = std::move(painted);
  backdrop_width_ = double(rows->width) / scale;
  backdrop_height_ = double(rows->height) / scale;
  backdrop_address_ = address;
  apply_backdrop();
  // The X server holds the picture now; the page will not ask for these bytes.
  app_.drop_kept_preview(file.real_path);
  return std::nullopt;
}

// The backdrop becomes the window's background: GDK paints it under the children in every
// drawing, and at its own size it is also the X server's background of the window. Scaled
// to cover the window with its proportions kept, centred, as a page background of size
// "cover".
void Window::apply_backdrop() {
  GdkWindow* gdk = gtk_widget_get_window(window_.get());
  if (gdk == nullptr) return;
  CairoPattern pattern;
  if (backdrop_ && backdrop_width_ > 0 && backdrop_height_ > 0) {
    const double width = gtk_widget_get_allocated_width(window_.get());
    const double height = gtk_widget_get_allocated_height(window_.get());
    const double s = std::max(width / backdrop_width_, height / backdrop_height_);
    pattern.reset(cairo_pattern_create_for_surface(backdrop_.get()));
    if (s != 1.0 || width != backdrop_width_ || height != backdrop_height_) {
      cairo_matrix_t to_picture;  // window coordinates to the picture's
      cairo_matrix_init_scale(&to_picture, 1 / s, 1 / s);
      cairo_matrix_translate(&to_picture, -(width - backdrop_width_ * s) / 2,
                             -(height - backdrop_height_ * s) / 2);
      cairo_pattern_set_matrix(pattern.get(), &to_picture);
    }
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_pattern(gdk, pattern.get());
  G_GNUC_END_IGNORE_DEPRECATIONS
  backdrop_pattern_ = std::move(pattern);
  if (!backdrop_pattern_) set_drawing_direct(false);  // nothing to put under the page
  gtk_widget_queue_draw(window_.get());
}

// A new size fits the backdrop anew.
void Window::on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self) {
  auto* w = static_cast<Window*>(self);
  if (w->backdrop_) w->apply_backdrop();
}

}  // namespace velmora_desktop
