// com.canonical.dbusmenu, version 3: one level of items under the root, whose layout,
// properties and clicks are answered from tables.
#include "tray_menu.h"

namespace velmora_desktop {

namespace {

// The menu never changes, so its layout has one revision.
constexpr guint32 kRevision = 1;

// A typed empty list of ids, made anew for each use because the tuple it is put into takes it
// over.
GVariant* no_ids() {
  return g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
}

// Underscores mark mnemonics in menu labels: double them to show them as they are.
std::string literal_label(const std::string& text) {
  // For example, "save_as" becomes "save__as", which a host shows as "save_as" with no letter
  // underlined.
  std::string label;
  for (char c : text) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

}  // namespace

ExportedMenu::ExportedMenu(std::vector<velmora_shell::TrayMenuItem> items, TrayInput& input)
    : items_(std::move(items)), input_(input) {}

// The id comes from the host, so it is checked before it becomes an index: with three items, ids 1
// to 3 reach items_[0] to items_[2], while 0 and 4 give null. Disabled items are refused here too,
// whatever the host let the user click. The result points into items_ and is valid as long as the
// menu.
const std::string* ExportedMenu::clicked_item(int id, const char* event) const {
  if (g_strcmp0(event, "clicked") != 0 || !valid_item(id)) return nullptr;
  const velmora_shell::TrayMenuItem& item = items_[size_t(id - 1)];
  return item.enabled ? &item.id : nullptr;
}

// The index counts from 0 and must be within items_; callers turn an id into it after
// valid_item(). GetLayout, GetGroupProperties and GetProperty all take an item's properties from
// here, so they agree.
GVariant* ExportedMenu::item_properties(size_t index) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  const velmora_shell::TrayMenuItem& item = items_[index];
  // The string is copied into the variant, so the temporary label may end with this statement.
  g_variant_builder_add(&props, "{sv}", "label",
                        g_variant_new_string(literal_label(item.text).c_str()));
  g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
  g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&props);
}

// Index 0 becomes id 1, because id 0 is the root. The empty last array says that the item has no
// children.
GVariant* ExportedMenu::item_layout(size_t index) const {
  return g_variant_new("(i@a{sv}@av)", int(index + 1), item_properties(index),
                       g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
}

// The root carries no label, only the sign that its children form a submenu. With no items it is
// still a valid layout, with an empty list of children.
GVariant* ExportedMenu::root_layout() const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // The children's type is av, so each layout is boxed in a variant of its own. Their order is
  // that of items_, and so is that of their ids.
  for (size_t i = 0; i < items_.size(); ++i) g_variant_builder_add(&children, "v", item_layout(i));
  return g_variant_new("(i@a{sv}@av)", 0, g_variant_builder_end(&props),
                       g_variant_builder_end(&children));
}

std::span<const TrayDbusProperty<ExportedMenu>> ExportedMenu::properties() {
  static constexpr TrayDbusProperty<ExportedMenu> kProperties[] = {
      {"Version", [](const ExportedMenu&) { return g_variant_new_uint32(3); }},
      {"TextDirection", [](const ExportedMenu&) { return g_variant_new_string("ltr"); }},
      {"Status", [](const ExportedMenu&) { return g_variant_new_string("normal"); }},
      {"IconThemePath", [](const ExportedMenu&) { return g_variant_new_strv(nullptr, 0); }},
  };
  return kProperties;
}

std::span<const TrayDbusMethod<ExportedMenu>> ExportedMenu::methods() {
  static constexpr TrayDbusMethod<ExportedMenu> kMethods[] = {
      {"GetLayout", &ExportedMenu::get_layout},
      {"GetGroupProperties", &ExportedMenu::get_group_properties},
      {"GetProperty", &ExportedMenu::get_property},
      {"Event", &ExportedMenu::event},
      {"EventGroup", &ExportedMenu::event_group},
      {"AboutToShow",
       [](ExportedMenu&, GVariant*, GDBusMethodInvocation* call) {
         // FALSE tells the host that it need not fetch the layout again before showing the menu,
         // which holds since the items are fixed.
         g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
       }},
      {"AboutToShowGroup",
       [](ExportedMenu&, GVariant*, GDBusMethodInvocation* call) {
         // The two lists are the ids whose layout needs an update and the ids not found; both are
         // answered empty.
         g_dbus_method_invocation_return_value(call, g_variant_new("(@ai@ai)", no_ids(), no_ids()));
       }},
  };
  return kMethods;
}

// Any parent that is not an item answers the whole menu; the depth and the names asked for
// are not needed for a menu of one level.
void ExportedMenu::get_layout(ExportedMenu& menu, GVariant* parameters,
                              GDBusMethodInvocation* call) {
  gint32 parent = 0, depth = 0;
  // A null place makes g_variant_get skip the names, so no array is allocated that would have to
  // be freed.
  g_variant_get(parameters, "(ii^a&s)", &parent, &depth, nullptr);
  // With three items, parent 2 answers the layout of items_[1] alone, while parents 0 and 7 answer
  // the root with all three.
  GVariant* layout =
      menu.valid_item(parent) ? menu.item_layout(size_t(parent - 1)) : menu.root_layout();
  g_dbus_method_invocation_return_value(call, g_variant_new("(u@(ia{sv}av))", kRevision, layout));
}

// Ids that name no item, the root's 0 included, are left out of the answer instead of failing the
// call: with three items, the ids 1, 0 and 9 answer for 1 only. An id asked for twice is answered
// twice.
void ExportedMenu::get_group_properties(ExportedMenu& menu, GVariant* parameters,
                                        GDBusMethodInvocation* call) {
  g_autoptr(GVariantIter) ids = nullptr;
  g_variant_get(parameters, "(ai^a&s)", &ids, nullptr);
  GVariantBuilder out;
  g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
  gint32 id = 0;
  while (g_variant_iter_next(ids, "i", &id)) {
    if (menu.valid_item(id))
      g_variant_builder_add(&out, "(i@a{sv})", id, menu.item_properties(size_t(id - 1)));
  }
  g_dbus_method_invocation_return_value(call,
                                        g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
}

// Builds all properties of the item and looks up the one asked for, so a property added to
// item_properties() is found here without further change.
void ExportedMenu::get_property(ExportedMenu& menu, GVariant* parameters,
                                GDBusMethodInvocation* call) {
  gint32 id = 0;
  const gchar* name = nullptr;
  g_variant_get(parameters, "(i&s)", &id, &name);
  g_autoptr(GVariant) value = nullptr;
  if (menu.valid_item(id)) {
    // The new variant is floating; sinking it gives this block a reference of its own, which
    // g_autoptr releases at the end.
    g_autoptr(GVariant) props = g_variant_ref_sink(menu.item_properties(size_t(id - 1)));
    // The lookup returns a reference of its own, so the value outlives props. It is null when the
    // item has no property of that name.
    value = g_variant_lookup_value(props, name, nullptr);
  }
  // An unknown id, the root and an unknown name all end here, since each leaves the value null.
  if (value == nullptr) {
    g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "no such property");
  } else {
    g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
  }
}

// The answer goes first; the choice then runs on the main queue.
void ExportedMenu::event(ExportedMenu& menu, GVariant* parameters, GDBusMethodInvocation* call) {
  gint32 id = 0;
  const gchar* event = nullptr;
  g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
  // The result points into items_ and not into the call's parameters, so it can still be used
  // after the reply.
  const std::string* chosen = menu.clicked_item(id, event);
  g_dbus_method_invocation_return_value(call, nullptr);
  // An event that chooses nothing, such as a hover or a click on a disabled item, has been
  // answered like any other and ends here.
  if (chosen != nullptr) menu.input_.choose(*chosen);
}

// Works in three steps: collect the choices of all events, answer the call once, then run the
// choices. Running them inside the loop would hold back the reply until the last was done.
void ExportedMenu::event_group(ExportedMenu& menu, GVariant* parameters,
                               GDBusMethodInvocation* call) {
  g_autoptr(GVariantIter) events = nullptr;
  g_variant_get(parameters, "(a(isvu))", &events);
  gint32 id = 0;
  const gchar* event = nullptr;
  // Holds copies of the chosen ids in the order of the events; two clicks on one item stay two
  // choices.
  std::vector<std::string> chosen;
  // An event's data and time are not needed.
  while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
    if (const std::string* item = menu.clicked_item(id, event)) chosen.push_back(*item);
  }
  g_dbus_method_invocation_return_value(call, g_variant_new("(@ai)", no_ids()));
  for (const std::string& item : chosen) menu.input_.choose(item);
}

}  // namespace velmora_desktop
