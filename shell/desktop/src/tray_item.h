#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "g_ref.h"
#include "tray_input.h"
#include "velmora_shell/shell.h"

namespace velmora_desktop {

// The tray icon as an org.kde.StatusNotifierItem object on the session bus, whose menu is the
// object at `menu_path`. Its Activate, ContextMenu and SecondaryActivate reach `input`.
class StatusNotifierItem {
 public:
  static constexpr const char* kPath = "/StatusNotifierItem";

  static velmora_shell::Expected<std::unique_ptr<StatusNotifierItem>> export_on(
      GDBusConnection* bus, std::string id, const velmora_shell::RgbaIcon& icon,
      const char* menu_path, TrayInput& input);
  // Not yet on the bus: export_on makes one and exports it.
  StatusNotifierItem(GDBusConnection* bus, std::string id, const velmora_shell::RgbaIcon& icon,
                     const char* menu_path, TrayInput& input);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

 private:
  struct Property;
  struct Method;

  GVariant* pixmap() const;

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError** error, gpointer self);
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self);

  GRef<GDBusConnection> bus_;
  std::string id_;
  int icon_width_ = 0, icon_height_ = 0;
  std::vector<uint8_t> argb_;  // the icon in ARGB bytes of network order; empty: none
  const char* menu_path_;
  TrayInput& input_;
  guint object_id_ = 0;
};

}  // namespace velmora_desktop
