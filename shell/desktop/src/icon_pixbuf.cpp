/*
 * Copies an icon's RGBA bytes into a reference-counted buffer that the pixbuf keeps alive, so the
 * pixbuf does not depend on the icon afterwards.
 */
#include "icon_pixbuf.h"

namespace velmora_desktop {

GRef<GdkPixbuf> pixbuf_from_icon(const velmora_shell::RgbaIcon& icon) {
  // A 2 by 3 icon needs 24 bytes; spare bytes are ignored.
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() < size_t(icon.width) * icon.height * 4)
    return {};
  g_autoptr(GBytes) bytes = g_bytes_new(icon.rgba.data(), size_t(icon.width) * icon.height * 4);
  return GRef<GdkPixbuf>(gdk_pixbuf_new_from_bytes(
      bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width), int(icon.height), int(icon.width) * 4));
}

}  // namespace velmora_desktop
