#pragma once

#include <string>
#include <vector>

#include "tray_dbus.h"
#include "tray_input.h"
#include "velmora_shell/shell.h"

namespace velmora_desktop {

// The tray icon as an org.kde.StatusNotifierItem object on the session bus, whose menu is the
// object at `menu_path`. Its Activate, ContextMenu and SecondaryActivate reach `input`.
class StatusNotifierItem : public TrayDbusObject<StatusNotifierItem> {
 public:
  static constexpr const char* kPath = "/StatusNotifierItem";
  static constexpr const char* kInterface = "org.kde.StatusNotifierItem";

  // Not yet on the bus: export_on(bus, id, icon, menu_path, input) makes one and exports it.
  StatusNotifierItem(std::string id, const velmora_shell::RgbaIcon& icon, const char* menu_path,
                     TrayInput& input);
  static std::span<const TrayDbusProperty<StatusNotifierItem>> properties();
  static std::span<const TrayDbusMethod<StatusNotifierItem>> methods();

 private:
  GVariant* pixmap() const;

  std::string id_;
  int icon_width_ = 0, icon_height_ = 0;
  std::vector<uint8_t> argb_;  // the icon in ARGB bytes of network order; empty: none
  const char* menu_path_;
  TrayInput& input_;
};

}  // namespace velmora_desktop
