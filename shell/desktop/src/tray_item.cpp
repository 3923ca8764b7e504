// org.kde.StatusNotifierItem: the icon's properties and its clicks, each from a table.
#include "tray_item.h"

#include <string_view>

namespace velmora_desktop {

namespace {

constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GVariant* empty_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

GVariant* empty_string() {
  return g_variant_new_string("");
}

}  // namespace

struct StatusNotifierItem::Property {
  std::string_view name;
  GVariant* (*value)(const StatusNotifierItem&);
};

struct StatusNotifierItem::Method {
  std::string_view name;
  void (*run)(TrayInput&, GVariant* parameters);
};

StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, std::string id,
                                       const velmora_shell::RgbaIcon& icon, const char* menu_path,
                                       TrayInput& input)
    : bus_(GRef<GDBusConnection>::take_new_ref(bus)),
      id_(std::move(id)),
      menu_path_(menu_path),
      input_(input) {
  const size_t count = size_t(icon.width) * icon.height;
  if (count != 0 && icon.rgba.size() >= count * 4) {
    // Straight RGBA to ARGB bytes in network order.
    argb_.resize(count * 4);
    for (size_t i = 0; i < count; ++i) {
      argb_[i * 4 + 0] = icon.rgba[i * 4 + 3];
      argb_[i * 4 + 1] = icon.rgba[i * 4 + 0];
      argb_[i * 4 + 2] = icon.rgba[i * 4 + 1];
      argb_[i * 4 + 3] = icon.rgba[i * 4 + 2];
    }
    icon_width_ = int(icon.width);
    icon_height_ = int(icon.height);
  }
}

StatusNotifierItem::~StatusNotifierItem() {
  if (object_id_ != 0) g_dbus_connection_unregister_object(bus_.get(), object_id_);
}

velmora_shell::Expected<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::export_on(
    GDBusConnection* bus, std::string id, const velmora_shell::RgbaIcon& icon,
    const char* menu_path, TrayInput& input) {
  using Result = velmora_shell::Expected<std::unique_ptr<StatusNotifierItem>>;
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (node == nullptr) {
    return Result::failure(std::string("tray interface description: ") + error->message);
  }
  auto item = std::make_unique<StatusNotifierItem>(bus, std::move(id), icon, menu_path, input);
  static const GDBusInterfaceVTable vtable{
      &StatusNotifierItem::on_call, &StatusNotifierItem::on_get_property, nullptr, {}};
  item->object_id_ = g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable,
                                                       item.get(), nullptr, &error);
  if (item->object_id_ == 0) {
    return Result::failure(std::string("cannot export the tray icon on the session bus: ") +
                           (error != nullptr ? error->message : "unknown"));
  }
  return Result(std::move(item));
}

GVariant* StatusNotifierItem::pixmap() const {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (!argb_.empty()) {
    GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb_.data(), argb_.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", icon_width_, icon_height_, data);
  }
  return g_variant_builder_end(&list);
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const gchar*, const gchar*,
                                              const gchar*, const gchar* name, GError** error,
                                              gpointer self) {
  using Item = StatusNotifierItem;
  static constexpr Property kProperties[] = {
      {"Category", [](const Item&) { return g_variant_new_string("ApplicationStatus"); }},
      {"Id", [](const Item& item) { return g_variant_new_string(item.id_.c_str()); }},
      {"Title", [](const Item&) { return empty_string(); }},
      {"Status", [](const Item&) { return g_variant_new_string("Active"); }},
      {"WindowId", [](const Item&) { return g_variant_new_int32(0); }},
      {"IconThemePath", [](const Item&) { return empty_string(); }},
      {"IconName", [](const Item&) { return empty_string(); }},
      {"IconPixmap", [](const Item& item) { return item.pixmap(); }},
      {"OverlayIconName", [](const Item&) { return empty_string(); }},
      {"OverlayIconPixmap", [](const Item&) { return empty_pixmaps(); }},
      {"AttentionIconName", [](const Item&) { return empty_string(); }},
      {"AttentionIconPixmap", [](const Item&) { return empty_pixmaps(); }},
      {"AttentionMovieName", [](const Item&) { return empty_string(); }},
      {"ToolTip",
       [](const Item&) { return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), "", ""); }},
      {"ItemIsMenu", [](const Item&) { return g_variant_new_boolean(FALSE); }},
      {"Menu", [](const Item& item) { return g_variant_new_object_path(item.menu_path_); }},
  };
  for (const Property& property : kProperties) {
    if (property.name == name) return property.value(*static_cast<const Item*>(self));
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

// Every call is answered at once, also those that do nothing here (Scroll).
void StatusNotifierItem::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* method, GVariant* parameters,
                                 GDBusMethodInvocation* invocation, gpointer self) {
  static constexpr Method kMethods[] = {
      {"Activate", [](TrayInput& input, GVariant*) { input.activate(); }},
      {"ContextMenu",
       [](TrayInput& input, GVariant* parameters) {
         gint32 x = 0, y = 0;
         g_variant_get(parameters, "(ii)", &x, &y);
         input.context_menu_at(x, y);
       }},
      {"SecondaryActivate", [](TrayInput& input, GVariant*) { input.secondary_activate(); }},
  };
  g_dbus_method_invocation_return_value(invocation, nullptr);
  for (const Method& known : kMethods) {
    if (known.name == method)
      return known.run(static_cast<StatusNotifierItem*>(self)->input_, parameters);
  }
}

}  // namespace velmora_desktop
