// org.kde.StatusNotifierItem: the icon's properties and its clicks, each from a table.
#include "tray_item.h"

namespace velmora_desktop {

namespace {

// The element type is given because an empty array has no child to take it from. Like the other
// getters' results, the variant is floating, so the reply or tuple that receives it takes it over.
GVariant* empty_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

GVariant* empty_string() {
  return g_variant_new_string("");
}

}  // namespace

// The menu_path pointer and the input reference are kept as given, so both must outlive this
// object. The icon is converted into argb_ and is not needed afterwards.
StatusNotifierItem::StatusNotifierItem(std::string id, const velmora_shell::RgbaIcon& icon,
                                       const char* menu_path, TrayInput& input)
    : id_(std::move(id)), menu_path_(menu_path), input_(input) {
  // Widening before the multiplication keeps the pixel count from wrapping in a narrower type.
  const size_t count = size_t(icon.width) * icon.height;
  // An icon without pixels, or with fewer than four bytes for each, leaves argb_ empty, and
  // pixmap() then offers no picture. A 2 by 2 icon needs 16 bytes; extra bytes are ignored.
  if (count != 0 && icon.rgba.size() >= count * 4) {
    // Straight RGBA to ARGB bytes in network order.
    argb_.resize(count * 4);
    // Alpha moves from last to first: the bytes 10 20 30 FF become FF 10 20 30. Working on bytes
    // rather than on 32-bit words gives the same order on any processor.
    for (size_t i = 0; i < count; ++i) {
      argb_[i * 4 + 0] = icon.rgba[i * 4 + 3];
      argb_[i * 4 + 1] = icon.rgba[i * 4 + 0];
      argb_[i * 4 + 2] = icon.rgba[i * 4 + 1];
      argb_[i * 4 + 3] = icon.rgba[i * 4 + 2];
    }
    // The size is set only together with the bytes, so a filled argb_ holds exactly width * height
    // * 4 of them.
    icon_width_ = int(icon.width);
    icon_height_ = int(icon.height);
  }
}

// Answers a list of one picture, or an empty list of the same type, so a host can read the
// property either way.
GVariant* StatusNotifierItem::pixmap() const {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (!argb_.empty()) {
    // The bytes are copied into the variant, so it does not depend on argb_ once made. The last
    // argument is the size of one element.
    GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb_.data(), argb_.size(), 1);
    // The @ puts the finished byte array in as it is, and its floating reference goes to the list.
    g_variant_builder_add(&list, "(ii@ay)", icon_width_, icon_height_, data);
  }
  return g_variant_builder_end(&list);
}

std::span<const TrayDbusProperty<StatusNotifierItem>> StatusNotifierItem::properties() {
  using Item = StatusNotifierItem;
  // The table is static, so the returned span stays valid. The lambdas capture nothing and so
  // convert to the plain function pointers of TrayDbusProperty.
  static constexpr TrayDbusProperty<Item> kProperties[] = {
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
  return kProperties;
}

// Every call is answered before it acts, also the one that does nothing here (Scroll).
std::span<const TrayDbusMethod<StatusNotifierItem>> StatusNotifierItem::methods() {
  using Item = StatusNotifierItem;
  static constexpr TrayDbusMethod<Item> kMethods[] = {
      {"Activate",
       [](Item& item, GVariant*, GDBusMethodInvocation* call) {
         // A null value answers with an empty tuple. The reply takes over the invocation, so it
         // must be answered just once and not used again.
         g_dbus_method_invocation_return_value(call, nullptr);
         item.input_.activate();
       }},
      {"ContextMenu",
       [](Item& item, GVariant* parameters, GDBusMethodInvocation* call) {
         g_dbus_method_invocation_return_value(call, nullptr);
         gint32 x = 0, y = 0;
         g_variant_get(parameters, "(ii)", &x, &y);
         item.input_.context_menu_at(x, y);
       }},
      {"SecondaryActivate",
       [](Item& item, GVariant*, GDBusMethodInvocation* call) {
         g_dbus_method_invocation_return_value(call, nullptr);
         item.input_.secondary_activate();
       }},
      {"Scroll",
       [](Item&, GVariant*, GDBusMethodInvocation* call) {
         // The scroll's arguments are not read, but a reply is still due: without one the caller
         // would wait until its call times out.
         g_dbus_method_invocation_return_value(call, nullptr);
       }},
  };
  return kMethods;
}

}  // namespace velmora_desktop
