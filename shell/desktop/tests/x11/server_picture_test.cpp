// The kept picture on the X server (server_picture.h) against a real X server (Xvfb): what is
// painted into its shared pixels is what the pixmap and the window then hold, the pixmap is kept
// while the size stays, and the pixels can be painted again after a put.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>
#include <vector>

#include "server_picture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>

namespace velmora_desktop {
namespace {

// A pixel of a pattern that no two neighbours share, in cairo's RGB24 order (0x00RRGGBB).
uint32_t pattern(uint32_t x, uint32_t y, uint32_t seed) {
  return ((x * 7 + seed) & 0xff) << 16 | ((y * 13 + seed) & 0xff) << 8 | ((x ^ y) & 0xff);
}

void paint_pattern(cairo_surface_t* pixels, uint32_t seed) {
  cairo_surface_flush(pixels);
  unsigned char* data = cairo_image_surface_get_data(pixels);
  const int stride = cairo_image_surface_get_stride(pixels);
  const int width = cairo_image_surface_get_width(pixels);
  const int height = cairo_image_surface_get_height(pixels);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + std::ptrdiff_t(y) * stride);
    for (int x = 0; x < width; ++x) row[x] = 0xff000000u | pattern(uint32_t(x), uint32_t(y), seed);
  }
  cairo_surface_mark_dirty(pixels);
}

// How many pixels of the drawable differ from the pattern (the low 24 bits).
int mismatches(Display* x, Drawable drawable, uint32_t width, uint32_t height, uint32_t seed) {
  XImage* image = XGetImage(x, drawable, 0, 0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return -1;
  int wrong = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t col = 0; col < width; ++col) {
      const uint32_t got = uint32_t(XGetPixel(image, int(col), int(y))) & 0xffffff;
      wrong += got != pattern(col, y, seed);
    }
  }
  XDestroyImage(image);
  return wrong;
}

class ServerPictureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_POPUP);  // no window manager needed
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
    gtk_widget_set_app_paintable(window_, TRUE);
    gtk_widget_realize(window_);
    gdk_ = gtk_widget_get_window(window_);
    x_ = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk_));
  }
  void TearDown() override { gtk_widget_destroy(window_); }

  static constexpr uint32_t kWidth = 301;  // odd: no row is a power of two long
  static constexpr uint32_t kHeight = 97;
  GtkWidget* window_ = nullptr;
  GdkWindow* gdk_ = nullptr;
  Display* x_ = nullptr;
};

TEST_F(ServerPictureTest, PixmapHoldsWhatWasPaintedAndIsKeptWhileTheSizeStays) {
  ServerPicture picture;
  cairo_surface_t* pixels = picture.pixels(gdk_, kWidth, kHeight);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(pixels), int(kWidth));
  EXPECT_EQ(cairo_image_surface_get_height(pixels), int(kHeight));
  paint_pattern(pixels, 1);
  cairo_surface_t* first = picture.put(2);
  ASSERT_NE(first, nullptr);
  double sx = 0, sy = 0;
  cairo_surface_get_device_scale(first, &sx, &sy);
  EXPECT_EQ(sx, 2.0);
  EXPECT_EQ(sy, 2.0);
  const Drawable pixmap = cairo_xlib_surface_get_drawable(first);
  EXPECT_EQ(mismatches(x_, pixmap, kWidth, kHeight, 1), 0);

  // The same size: the same pixmap and the same pixels, painted over after the server has
  // read the first picture out of them.
  cairo_surface_t* again = picture.pixels(gdk_, kWidth, kHeight);
  EXPECT_EQ(again, pixels);
  paint_pattern(again, 2);
  cairo_surface_t* second = picture.put(1);
  EXPECT_EQ(cairo_xlib_surface_get_drawable(second), pixmap);
  EXPECT_EQ(mismatches(x_, pixmap, kWidth, kHeight, 2), 0);

  // Another size: another pixmap of that size.
  cairo_surface_t* larger = picture.pixels(gdk_, kWidth + 8, kHeight + 8);
  ASSERT_NE(larger, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(larger), int(kWidth + 8));
  paint_pattern(larger, 3);
  cairo_surface_t* third = picture.put(1);
  EXPECT_EQ(cairo_xlib_surface_get_width(third), int(kWidth + 8));
  EXPECT_EQ(mismatches(x_, cairo_xlib_surface_get_drawable(third), kWidth + 8, kHeight + 8, 3), 0);

  cairo_surface_destroy(first);
  cairo_surface_destroy(second);
  cairo_surface_destroy(third);
}

TEST_F(ServerPictureTest, PixelsGoStraightOntoTheWindow) {
  gtk_widget_show(window_);
  gdk_display_sync(gdk_window_get_display(gdk_));
  ServerPicture picture;
  cairo_surface_t* pixels = picture.pixels(gdk_, kWidth, kHeight);
  ASSERT_NE(pixels, nullptr);
  paint_pattern(pixels, 4);
  ASSERT_TRUE(picture.show_on(gdk_));
  XSync(x_, False);
  EXPECT_EQ(mismatches(x_, gdk_x11_window_get_xid(gdk_), kWidth, kHeight, 4), 0);
}

TEST_F(ServerPictureTest, NothingIsKeptForAnEmptyPictureOrNoWindow) {
  ServerPicture picture;
  EXPECT_EQ(picture.pixels(gdk_, 0, kHeight), nullptr);
  EXPECT_EQ(picture.pixels(nullptr, kWidth, kHeight), nullptr);
  EXPECT_EQ(picture.put(1), nullptr);
  EXPECT_FALSE(picture.show_on(gdk_));
}

}  // namespace
}  // namespace velmora_desktop
