#pragma once

#include <string>
#include <vector>

#include "tray_dbus.h"
#include "tray_input.h"
#include "velmora_shell/shell.h"

namespace velmora_desktop {

// The tray's menu as a com.canonical.dbusmenu object on the session bus, for a
// StatusNotifierItem host to show. Item n of the list has the id n + 1 under the root 0; a
// click on an enabled item reaches `input` as its choice.
class ExportedMenu : public TrayDbusObject<ExportedMenu> {
 public:
  static constexpr const char* kPath = "/MenuBar";
  static constexpr const char* kInterface = "com.canonical.dbusmenu";

  // Not yet on the bus: export_on(bus, items, input) makes one and exports it.
  ExportedMenu(std::vector<velmora_shell::TrayMenuItem> items, TrayInput& input);
  static std::span<const TrayDbusProperty<ExportedMenu>> properties();
  static std::span<const TrayDbusMethod<ExportedMenu>> methods();

 private:
  bool valid_item(int id) const { return id >= 1 && size_t(id) <= items_.size(); }
  // The id of the enabled item `id` that a "clicked" event chooses; null for any other event.
  const std::string* clicked_item(int id, const char* event) const;
  GVariant* item_properties(size_t index) const;
  GVariant* item_layout(size_t index) const;
  GVariant* root_layout() const;

  static void get_layout(ExportedMenu& menu, GVariant* parameters, GDBusMethodInvocation* call);
  static void get_group_properties(ExportedMenu& menu, GVariant* parameters,
                                   GDBusMethodInvocation* call);
  static void get_property(ExportedMenu& menu, GVariant* parameters, GDBusMethodInvocation* call);
  static void event(ExportedMenu& menu, GVariant* parameters, GDBusMethodInvocation* call);
  static void event_group(ExportedMenu& menu, GVariant* parameters, GDBusMethodInvocation* call);

  std::vector<velmora_shell::TrayMenuItem> items_;
  TrayInput& input_;
};

}  // namespace velmora_desktop
