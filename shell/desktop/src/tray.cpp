// The tray icon. A StatusNotifierItem on the session bus: Activate is the left click, the
// menu is exported as com.canonical.dbusmenu and also pops up on ContextMenu. It registers
// with org.kde.StatusNotifierWatcher whenever one appears. Where no watcher is there at start
// but an XEmbed tray is, a GtkStatusIcon stands in. Where neither has appeared a few seconds
// after start, the owner hears that no tray host shows the icon (and later when one does).
#include <unistd.h>

#include <optional>

#include "app.h"
#include "icon_pixbuf.h"
#include "tray.h"
#include "x11_bits.h"

namespace velmora_desktop {

namespace {

using velmora_shell::MouseButton;
using velmora_shell::MouseButtonState;
using velmora_shell::TrayIconEvent;
using velmora_shell::TrayIconEventKind;

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// How long a desktop's tray may take to appear after the program's start.
constexpr guint kHostGraceSeconds = 3;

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
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

class DesktopTray final : public Tray {
 public:
  DesktopTray(App& app, velmora_shell::TraySpec spec) : app_(app), spec_(std::move(spec)) {}

  ~DesktopTray() override {
    if (grace_id_ != 0) g_source_remove(grace_id_);
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    if (own_id_ != 0) g_bus_unown_name(own_id_);
    if (bus_) {
      if (object_id_ != 0) g_dbus_connection_unregister_object(bus_.get(), object_id_);
      if (menu_id_ != 0) g_dbus_connection_unregister_object(bus_.get(), menu_id_);
    }
  }

  velmora_shell::Status start() {
    build_menu();
    g_autoptr(GError) error = nullptr;
    bus_ = GRef<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus_) {
      std::string why = error != nullptr ? error->message : "no session bus";
      no_watcher_at_start("no session bus (" + why + ")");
      return {};
    }
    node_.reset(g_dbus_node_info_new_for_xml(kIntrospection, &error));
    if (!node_) {
      std::string why = error->message;
      return velmora_shell::Status::failure("tray interface description: " + why);
    }
    static const GDBusInterfaceVTable item_vtable{
        &DesktopTray::on_item_call, &DesktopTray::on_item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable{
        &DesktopTray::on_menu_call, &DesktopTray::on_menu_property, nullptr, {}};
    object_id_ = g_dbus_connection_register_object(bus_.get(), kItemPath, node_->interfaces[0],
                                                   &item_vtable, this, nullptr, &error);
    if (object_id_ != 0) {
      menu_id_ = g_dbus_connection_register_object(bus_.get(), kMenuPath, node_->interfaces[1],
                                                   &menu_vtable, this, nullptr, &error);
    }
    if (object_id_ == 0 || menu_id_ == 0) {
      std::string why = error != nullptr ? error->message : "unknown";
      return velmora_shell::Status::failure("cannot export the tray icon on the session bus: " +
                                            why);
    }
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    own_id_ =
        g_bus_own_name_on_connection(bus_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                     nullptr, nullptr, this, nullptr);
    watch_id_ = g_bus_watch_name_on_connection(
        bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &DesktopTray::on_watcher_appeared,
        &DesktopTray::on_watcher_vanished, this, nullptr);
    return {};
  }

  void activate() override {
    icon_event(MouseButton::Left, MouseButtonState::Down);
    icon_event(MouseButton::Left, MouseButtonState::Up);
    if (spec_.menu_on_left_click) popup_menu();
  }

  void context_menu() override { context_menu_at(0, 0); }

  void context_menu_at(int x, int y) {
    icon_event(MouseButton::Right, MouseButtonState::Down);
    icon_event(MouseButton::Right, MouseButtonState::Up);
    popup_menu(x, y);
  }

  void choose(const std::string& item_id) override {
    if (!spec_.on_menu) return;
    app_.queue().post(
        [this, item_id] { app_.guard("tray menu", [&] { spec_.on_menu(app_, item_id); }); });
  }

  void flush() override {
    if (bus_) g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  }

 private:
  void icon_event(MouseButton button, MouseButtonState state) {
    if (!spec_.on_icon) return;
    TrayIconEvent event{TrayIconEventKind::Click, button, state};
    app_.queue().post(
        [this, event] { app_.guard("tray icon", [&] { spec_.on_icon(app_, event); }); });
  }

  void build_menu() {
    menu_ = GRef<GtkWidget>(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    for (const velmora_shell::TrayMenuItem& item : spec_.menu) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(entry, item.enabled);
      g_object_set_data_full(G_OBJECT(entry), "velmora-item-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, "activate", G_CALLBACK(&DesktopTray::on_menu_item), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), entry);
      gtk_widget_show(entry);
    }
  }

  // Pops the menu up at (x, y) of the screen, or at the pointer when both are 0. A D-Bus call
  // carries no input event, so the menu is placed against the root window.
  void popup_menu(int x = 0, int y = 0) {
    if (spec_.menu.empty()) return;
    GdkDisplay* display = gdk_display_get_default();
    if (x == 0 && y == 0) {
      GdkSeat* seat = gdk_display_get_default_seat(display);
      if (GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr) {
        gdk_device_get_position(pointer, nullptr, &x, &y);
      }
    }
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu_.get()), root, &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
  }

  static void on_menu_item(GtkMenuItem* entry, gpointer self) {
    const char* id =
        static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "velmora-item-id"));
    static_cast<DesktopTray*>(self)->choose(id != nullptr ? id : "");
  }

  // ---- watcher ----

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* tray = static_cast<DesktopTray*>(self);
    tray->first_answer_ = true;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (tray->status_icon_)
      gtk_status_icon_set_visible(GTK_STATUS_ICON(tray->status_icon_.get()), FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_dbus_connection_call(
        tray->bus_.get(), kWatcherName, "/StatusNotifierWatcher", kWatcherName,
        "RegisterStatusNotifierItem", g_variant_new("(s)", tray->bus_name_.c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &DesktopTray::on_registered, self);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer self) {
    auto* tray = static_cast<DesktopTray*>(self);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
      tray->app_.log(
          std::string("The tray icon could not register with the StatusNotifierWatcher: ") +
          (error != nullptr ? error->message : "unknown"));
      return;
    }
    tray->report_host(true);
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<DesktopTray*>(self);
    if (tray->first_answer_) return;
    tray->first_answer_ = true;
    tray->no_watcher_at_start("no StatusNotifierWatcher on the session bus");
  }

  void no_watcher_at_start(const std::string& why) {
    if (xembed_tray_present()) {
      make_status_icon();
      return;
    }
    why_no_host_ = why;
    grace_id_ = g_timeout_add_seconds(kHostGraceSeconds, &DesktopTray::on_grace_over, this);
  }

  // Still no watcher registered a few seconds after start: an XEmbed tray that has come meanwhile
  // takes the icon, else the owner hears that none shows it.
  static gboolean on_grace_over(gpointer self) {
    auto* tray = static_cast<DesktopTray*>(self);
    tray->grace_id_ = 0;
    if (tray->host_ == true) return G_SOURCE_REMOVE;
    if (xembed_tray_present()) {
      tray->make_status_icon();
      return G_SOURCE_REMOVE;
    }
    tray->app_.log("No system tray is available (" + tray->why_no_host_ +
                   ", no XEmbed tray): the tray icon waits for a StatusNotifierWatcher");
    tray->report_host(false);
    return G_SOURCE_REMOVE;
  }

  // Tells the owner whether a tray host shows the icon, at each change.
  void report_host(bool present) {
    if (host_ == present) return;
    host_ = present;
    if (spec_.on_host) app_.guard("tray host", [&] { spec_.on_host(app_, present); });
  }

  void make_status_icon() {
    GRef<GdkPixbuf> pixbuf = pixbuf_from_icon(spec_.icon);
    if (!pixbuf) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    status_icon_ = GRef<GObject>(G_OBJECT(gtk_status_icon_new_from_pixbuf(pixbuf.get())));
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(status_icon_.get(), "activate", G_CALLBACK(+[](GObject*, gpointer self) {
                       static_cast<DesktopTray*>(self)->activate();
                     }),
                     this);
    g_signal_connect(status_icon_.get(), "popup-menu",
                     G_CALLBACK(+[](GObject*, guint, guint, gpointer self) {
                       static_cast<DesktopTray*>(self)->context_menu();
                     }),
                     this);
    report_host(true);
  }

  // ---- org.kde.StatusNotifierItem ----

  GVariant* pixmap() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    const auto& icon = spec_.icon;
    const size_t count = size_t(icon.width) * icon.height;
    if (count != 0 && icon.rgba.size() >= count * 4) {
      // Straight RGBA to ARGB bytes in network order.
      std::vector<uint8_t> argb(count * 4);
      for (size_t i = 0; i < count; ++i) {
        argb[i * 4 + 0] = icon.rgba[i * 4 + 3];
        argb[i * 4 + 1] = icon.rgba[i * 4 + 0];
        argb[i * 4 + 2] = icon.rgba[i * 4 + 1];
        argb[i * 4 + 3] = icon.rgba[i * 4 + 2];
      }
      GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&list, "(ii@ay)", int(icon.width), int(icon.height), data);
    }
    return g_variant_builder_end(&list);
  }

  static GVariant* empty_pixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  }

  static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* name, GError** error, gpointer self) {
    auto* tray = static_cast<DesktopTray*>(self);
    std::string p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(tray->app_.context().identifier.c_str());
    if (p == "Title") return g_variant_new_string("");
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return tray->pixmap();
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
    if (p == "IconThemePath" || p == "IconName" || p == "OverlayIconName" ||
        p == "AttentionIconName" || p == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), "", "");
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<DesktopTray*>(self);
    std::string m = method;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (m == "Activate") {
      tray->activate();
    } else if (m == "ContextMenu") {
      gint32 x = 0, y = 0;
      g_variant_get(parameters, "(ii)", &x, &y);
      tray->context_menu_at(x, y);
    } else if (m == "SecondaryActivate") {
      tray->icon_event(MouseButton::Middle, MouseButtonState::Down);
      tray->icon_event(MouseButton::Middle, MouseButtonState::Up);
    }
  }

  // ---- com.canonical.dbusmenu ----

  GVariant* item_properties(size_t index) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    const velmora_shell::TrayMenuItem& item = spec_.menu[index];
    // Underscores mark mnemonics in menu labels: double them to show them as they are.
    std::string label;
    for (char c : item.text) {
      label += c;
      if (c == '_') label += '_';
    }
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(label.c_str()));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    return g_variant_builder_end(&props);
  }

  GVariant* item_layout(size_t index) const {
    return g_variant_new("(i@a{sv}@av)", int(index + 1), item_properties(index),
                         g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
  }

  GVariant* root_layout() const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    for (size_t i = 0; i < spec_.menu.size(); ++i)
      g_variant_builder_add(&children, "v", item_layout(i));
    return g_variant_new("(i@a{sv}@av)", 0, g_variant_builder_end(&props),
                         g_variant_builder_end(&children));
  }

  static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* name, GError** error, gpointer) {
    std::string p = name;
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  bool valid_item(int id) const { return id >= 1 && size_t(id) <= spec_.menu.size(); }

  static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<DesktopTray*>(self);
    std::string m = method;
    if (m == "GetLayout") {
      gint32 parent = 0, depth = 0;
      g_variant_get(parameters, "(ii^a&s)", &parent, &depth, nullptr);
      GVariant* layout =
          tray->valid_item(parent) ? tray->item_layout(size_t(parent - 1)) : tray->root_layout();
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u@(ia{sv}av))", 1u, layout));
    } else if (m == "GetGroupProperties") {
      g_autoptr(GVariantIter) ids = nullptr;
      g_variant_get(parameters, "(ai^a&s)", &ids, nullptr);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id = 0;
      while (g_variant_iter_next(ids, "i", &id)) {
        if (tray->valid_item(id))
          g_variant_builder_add(&out, "(i@a{sv})", id, tray->item_properties(size_t(id - 1)));
      }
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    } else if (m == "GetProperty") {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(parameters, "(i&s)", &id, &name);
      g_autoptr(GVariant) value = nullptr;
      if (tray->valid_item(id)) {
        g_autoptr(GVariant) props = g_variant_ref_sink(tray->item_properties(size_t(id - 1)));
        value = g_variant_lookup_value(props, name, nullptr);
      }
      if (value == nullptr) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no such property");
      } else {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      }
    } else if (m == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      const bool clicked = g_strcmp0(event, "clicked") == 0 && tray->valid_item(id);
      std::string item = clicked ? tray->spec_.menu[size_t(id - 1)].id : std::string();
      const bool enabled = clicked && tray->spec_.menu[size_t(id - 1)].enabled;
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (enabled) tray->choose(item);
    } else if (m == "EventGroup") {
      g_autoptr(GVariantIter) events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      gint32 id = 0;
      const gchar* event = nullptr;
      std::vector<std::string> chosen;
      // An event's data and time are not needed.
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
        if (g_strcmp0(event, "clicked") == 0 && tray->valid_item(id) &&
            tray->spec_.menu[size_t(id - 1)].enabled) {
          chosen.push_back(tray->spec_.menu[size_t(id - 1)].id);
        }
      }
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
      for (const std::string& item : chosen) tray->choose(item);
    } else if (m == "AboutToShow") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                        g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "no method %s", method);
    }
  }

  App& app_;
  velmora_shell::TraySpec spec_;
  GRef<GDBusConnection> bus_;
  Owned<GDBusNodeInfo, g_dbus_node_info_unref> node_;
  guint object_id_ = 0, menu_id_ = 0, own_id_ = 0, watch_id_ = 0;
  std::string bus_name_;
  bool first_answer_ = false;
  std::optional<bool> host_;  // whether a tray host shows the icon; unknown at first
  std::string why_no_host_;
  guint grace_id_ = 0;
  GRef<GtkWidget> menu_;
  GRef<GObject> status_icon_;
};

}  // namespace

std::unique_ptr<Tray> Tray::create(App& app, velmora_shell::TraySpec spec,
                                   velmora_shell::Status& status) {
  auto tray = std::make_unique<DesktopTray>(app, std::move(spec));
  status = tray->start();
  if (!status) return nullptr;
  return tray;
}

}  // namespace velmora_desktop
