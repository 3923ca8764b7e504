// The XEmbed fallback: GtkStatusIcon, deprecated in GTK 3 but the one GTK way into such a tray.
#include "tray_status_icon.h"

#include <gtk/gtk.h>

#include "icon_pixbuf.h"

namespace velmora_desktop {

// The address of `input` is handed to both signal handlers as their data, so it must outlive their
// connections.
std::unique_ptr<StatusIcon> StatusIcon::show(const velmora_shell::RgbaIcon& icon,
                                             TrayInput& input) {
  GRef<GdkPixbuf> pixbuf = pixbuf_from_icon(icon);
  if (!pixbuf) return nullptr;
  // GTK 3 marks these functions deprecated; the pair of macros silences the warning for this call
  // alone.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  auto status = std::make_unique<StatusIcon>(
      GRef<GObject>(G_OBJECT(gtk_status_icon_new_from_pixbuf(pixbuf.get()))));
  G_GNUC_END_IGNORE_DEPRECATIONS
  status->activate_ = SignalConnection(
      status->icon_.get(), "activate",
      G_CALLBACK(+[](GObject*, gpointer input) { static_cast<TrayInput*>(input)->activate(); }),
      &input);
  status->popup_menu_ = SignalConnection(status->icon_.get(), "popup-menu",
                                         G_CALLBACK(+[](GObject*, guint, guint, gpointer input) {
                                           // The signal's button and time are dropped, and (0, 0)
                                           // asks for the menu at the pointer.
                                           static_cast<TrayInput*>(input)->context_menu_at(0, 0);
                                         }),
                                         &input);
  return status;
}

// Only the visibility changes: the icon object and its signal connections stay until the
// StatusIcon ends.
void StatusIcon::hide() {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(GTK_STATUS_ICON(icon_.get()), FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace velmora_desktop
