// The tray icon. A StatusNotifierItem on the session bus (tray_item.cpp): Activate is the left
// click, the menu is exported as com.canonical.dbusmenu (tray_menu.cpp) and also pops up here
// on ContextMenu. It registers with org.kde.StatusNotifierWatcher whenever one appears. Where
// no watcher is there at start but an XEmbed tray is, a GtkStatusIcon stands in
// (tray_status_icon.cpp). Where neither has appeared a few seconds after start, the owner hears
// that no tray host shows the icon (and later when one does).
#include "tray.h"

#include <unistd.h>

#include <optional>

#include "app.h"
#include "object_id.h"
#include "tray_input.h"
#include "tray_item.h"
#include "tray_menu.h"
#include "tray_status_icon.h"
#include "x11_bits.h"

namespace velmora_desktop {

namespace {

using velmora_shell::MouseButton;
using velmora_shell::MouseButtonState;
using velmora_shell::TrayIconEvent;
using velmora_shell::TrayIconEventKind;

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// How long a desktop's tray may take to appear after the program's start.
constexpr guint kHostGraceSeconds = 3;

class DesktopTray final : public Tray, private TrayInput {
 public:
  DesktopTray(App& app, velmora_shell::TraySpec spec)
      : app_(app), spec_(std::move(spec)), cancel_(g_cancellable_new()) {}

  ~DesktopTray() override {
    // A registration still under way answers into nothing.
    g_cancellable_cancel(cancel_.get());
    if (grace_id_ != 0) g_source_remove(grace_id_);
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    if (own_id_ != 0) g_bus_unown_name(own_id_);
  }

  velmora_shell::Status start() {
    build_popup();
    g_autoptr(GError) error = nullptr;
    bus_ = GRef<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus_) {
      std::string why = error != nullptr ? error->message : "no session bus";
      no_watcher_at_start("no session bus (" + why + ")");
      return {};
    }
    auto item = StatusNotifierItem::export_on(bus_.get(), app_.context().identifier, spec_.icon,
                                              ExportedMenu::kPath, input());
    if (!item) return velmora_shell::Status::failure(item.error());
    item_ = std::move(item.value());
    auto menu = ExportedMenu::export_on(bus_.get(), spec_.menu, input());
    if (!menu) return velmora_shell::Status::failure(menu.error());
    menu_ = std::move(menu.value());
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

  void context_menu_at(int x, int y) override {
    icon_event(MouseButton::Right, MouseButtonState::Down);
    icon_event(MouseButton::Right, MouseButtonState::Up);
    popup_menu(x, y);
  }

  void secondary_activate() override {
    icon_event(MouseButton::Middle, MouseButtonState::Down);
    icon_event(MouseButton::Middle, MouseButtonState::Up);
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
  TrayInput& input() { return *this; }

  void icon_event(MouseButton button, MouseButtonState state) {
    if (!spec_.on_icon) return;
    TrayIconEvent event{TrayIconEventKind::Click, button, state};
    app_.queue().post(
        [this, event] { app_.guard("tray icon", [&] { spec_.on_icon(app_, event); }); });
  }

  // ---- the menu popped up on the screen ----

  void build_popup() {
    popup_ = GRef<GtkWidget>(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    for (const velmora_shell::TrayMenuItem& item : spec_.menu) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(entry, item.enabled);
      g_object_set_data_full(G_OBJECT(entry), "velmora-item-id", g_strdup(item.id.c_str()), g_free);
      popup_clicks_.emplace_back(entry, "activate", G_CALLBACK(&DesktopTray::on_popup_item), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(popup_.get()), entry);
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
    gtk_menu_popup_at_rect(GTK_MENU(popup_.get()), root, &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
  }

  static void on_popup_item(GtkMenuItem* entry, gpointer self) {
    const char* id =
        static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "velmora-item-id"));
    static_cast<DesktopTray*>(self)->choose(id != nullptr ? id : "");
  }

  // ---- the watcher and the tray host ----

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* tray = static_cast<DesktopTray*>(self);
    tray->first_answer_ = true;
    if (tray->status_icon_) tray->status_icon_->hide();
    g_dbus_connection_call(
        tray->bus_.get(), kWatcherName, "/StatusNotifierWatcher", kWatcherName,
        "RegisterStatusNotifierItem", g_variant_new("(s)", tray->bus_name_.c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, tray->cancel_.get(), &DesktopTray::on_registered, self);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer self) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // Cancelled: the tray has gone.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto* tray = static_cast<DesktopTray*>(self);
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
      show_status_icon();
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
      tray->show_status_icon();
      return G_SOURCE_REMOVE;
    }
    tray->app_.log("No system tray is available (" + tray->why_no_host_ +
                   ", no XEmbed tray): the tray icon waits for a StatusNotifierWatcher");
    tray->report_host(false);
    return G_SOURCE_REMOVE;
  }

  void show_status_icon() {
    status_icon_ = StatusIcon::show(spec_.icon, input());
    if (status_icon_) report_host(true);
  }

  // Tells the owner whether a tray host shows the icon, at each change.
  void report_host(bool present) {
    if (host_ == present) return;
    host_ = present;
    if (spec_.on_host) app_.guard("tray host", [&] { spec_.on_host(app_, present); });
  }

  App& app_;
  velmora_shell::TraySpec spec_;
  GRef<GCancellable> cancel_;
  GRef<GtkWidget> popup_;
  std::vector<SignalConnection> popup_clicks_;
  GRef<GDBusConnection> bus_;
  std::unique_ptr<StatusNotifierItem> item_;
  std::unique_ptr<ExportedMenu> menu_;
  guint own_id_ = 0, watch_id_ = 0;
  std::string bus_name_;
  bool first_answer_ = false;
  std::optional<bool> host_;  // whether a tray host shows the icon; unknown at first
  std::string why_no_host_;
  guint grace_id_ = 0;
  std::unique_ptr<StatusIcon> status_icon_;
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
