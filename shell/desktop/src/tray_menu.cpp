// com.canonical.dbusmenu through libdbusmenu-glib, which answers the layout, property and
// event calls; only the items and what their clicks choose are ours.
#include "tray_menu.h"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <string>

namespace velmora_desktop {

namespace {

// Underscores mark mnemonics in menu labels: double them to show them as they are.
std::string literal_label(const std::string& text) {
  std::string label;
  for (char c : text) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

}  // namespace

ExportedMenu::ExportedMenu(const std::vector<velmora_shell::TrayMenuItem>& items, TrayInput& input)
    : items_(items), input_(input), server_(dbusmenu_server_new(kPath)) {
  GRef<DbusmenuMenuitem> root(dbusmenu_menuitem_new_with_id(0));
  dbusmenu_menuitem_property_set(root.get(), DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                 DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
  for (size_t i = 0; i < items_.size(); ++i) {
    const velmora_shell::TrayMenuItem& item = items_[i];
    GRef<DbusmenuMenuitem> entry(dbusmenu_menuitem_new_with_id(int(i + 1)));
    dbusmenu_menuitem_property_set(entry.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                   literal_label(item.text).c_str());
    dbusmenu_menuitem_property_set_bool(entry.get(), DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
    dbusmenu_menuitem_property_set_bool(entry.get(), DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
    auto on_click = +[](DbusmenuMenuitem* clicked, guint, gpointer self) {
      auto* menu = static_cast<ExportedMenu*>(self);
      const int id = dbusmenu_menuitem_get_id(clicked);
      if (id < 1 || size_t(id) > menu->items_.size()) return;
      const velmora_shell::TrayMenuItem& chosen = menu->items_[size_t(id - 1)];
      // A host may send a click on an item it shows disabled.
      if (chosen.enabled) menu->input_.choose(chosen.id);
    };
    clicks_.emplace_back(entry.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_click),
                         this);
    dbusmenu_menuitem_child_append(root.get(), entry.get());
  }
  dbusmenu_server_set_root(server_.get(), root.get());
}

// The items go with the server, which leaves the bus.
ExportedMenu::~ExportedMenu() = default;

}  // namespace velmora_desktop
