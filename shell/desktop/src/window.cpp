// One configured window: a GTK toplevel holding a web view, made realised and hidden at start,
// its page loaded at once. Setters run on the main thread; getters read the snapshot. How it
// is shown and hidden is in window_paint.cpp, where it is and how large in window_geometry.cpp,
// where its view may go in window_navigation.cpp.
#include <cmath>

#include "window.h"

#include "app.h"
#include "messages.h"
#include "rules.h"

namespace velmora_desktop {

namespace {

using velmora_shell::Status;

void disable_hidden_page_throttling(WebKitSettings* settings) {
  g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
}

// The web view's holder. A web view's natural size is its page's contents size, which is never
// smaller than the view itself, and GTK sizes a window that the user cannot resize to its
// child's natural size: with the view as the window's child such a window could grow but
// never shrink again. The holder asks for no size of its own, so the window takes exactly
// the size requested of the holder, and the view fills it.
struct ViewHolder {
  GtkBin parent;
};
struct ViewHolderClass {
  GtkBinClass parent_class;
};
G_DEFINE_TYPE(ViewHolder, view_holder, GTK_TYPE_BIN)

void view_holder_no_size(GtkWidget*, gint* minimum, gint* natural) {
  *minimum = 0;
  *natural = 0;
}

void view_holder_class_init(ViewHolderClass* klass) {
  GTK_WIDGET_CLASS(klass)->get_preferred_width = view_holder_no_size;
  GTK_WIDGET_CLASS(klass)->get_preferred_height = view_holder_no_size;
}

void view_holder_init(ViewHolder* holder) {
  gtk_widget_set_has_window(GTK_WIDGET(holder), FALSE);
}

}  // namespace

Window::Window(App& app, velmora_shell::WindowSettings settings)
    : app_(app), settings_(std::move(settings)) {}

// The signals' handlers get this window: none may run once it is gone, even where GTK keeps
// the toplevel. The holder and the view are reached through the toplevel, which lets go of
// them when it is destroyed.
Window::~Window() {
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (!window_) return;
  if (GtkWidget* holder = gtk_bin_get_child(GTK_BIN(window_.get()))) {
    if (GtkWidget* view = gtk_bin_get_child(GTK_BIN(holder)))
      g_signal_handlers_disconnect_by_data(view, this);
    g_signal_handlers_disconnect_by_data(holder, this);
  }
  g_signal_handlers_disconnect_by_data(window_.get(), this);
}

void Window::create(WebKitWebContext* context, WebKitWebView* related, const GdkRGBA& background) {
  content_ = GRef<WebKitUserContentManager>(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), "velmora",
                                                                         nullptr);
  std::string script = bridge_script(settings_.label);
  g_autoptr(WebKitUserScript) user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), user_script);

  GRef<WebKitSettings> settings(webkit_settings_new());
  disable_hidden_page_throttling(settings.get());
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), TRUE);
  // window.open always reaches the policy below, which opens no view: web addresses go to the
  // system's handler, as the sign-in fallback needs even after its click has gone stale.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);

  // A related view shares the first view's web process; each keeps its own content manager,
  // so a bridge message always arrives with the window it came from.
  GtkWidget* view = related != nullptr
                        ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                  "user-content-manager", content_.get(),
                                                  "settings", settings.get(), nullptr))
                        : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                  "user-content-manager", content_.get(),
                                                  "settings", settings.get(), nullptr));
  view_ = WEBKIT_WEB_VIEW(view);
  webkit_web_view_set_background_color(view_, &background);

  window_ = GRef<GtkWidget>::take_new_ref(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* window = gtk_window();
  gtk_window_set_title(window, settings_.title.c_str());
  gtk_window_set_decorated(window, settings_.decorations);
  gtk_window_set_resizable(window, settings_.resizable);
  gtk_window_set_keep_above(window, settings_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, settings_.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, settings_.skip_taskbar);
  if (settings_.transparent) {
    // A window is seen through only where a compositing manager composes the screen. Without
    // one, an ARGB window shows black wherever nothing is painted, and so does the frame that
    // the window manager makes for it on every mapping, for the moments before the window's
    // first drawing: there the window keeps the screen's own visual. So does a full-screen
    // one: an ARGB window on a screen of another depth is redirected by the X server itself,
    // which then makes it a full-screen pixmap at every mapping and copies each of its drawings
    // onto the screen, tens of milliseconds of a press of Alt+Q on a virtual machine.
    GdkScreen* screen = gtk_widget_get_screen(window_.get());
    GdkVisual* rgba =
        gdk_screen_is_composited(screen) ? gdk_screen_get_rgba_visual(screen) : nullptr;
    if (rgba != nullptr) gtk_widget_set_visual(window_.get(), rgba);
    gtk_widget_set_app_paintable(window_.get(), TRUE);
  }

  int width = static_cast<int>(std::lround(settings_.width));
  int height = static_cast<int>(std::lround(settings_.height));
  GdkRectangle monitor = primary_monitor_area();
  if (settings_.fullscreen) {
    // Covers the monitor also where the window manager ignores the fullscreen request.
    width = monitor.width;
    height = monitor.height;
    gtk_window_move(window, monitor.x, monitor.y);
    gtk_window_fullscreen(window);
  } else if (settings_.center) {
    gtk_window_move(window, monitor.x + (monitor.width - width) / 2,
                    monitor.y + (monitor.height - height) / 2);
  }
  GtkWidget* holder = GTK_WIDGET(g_object_new(view_holder_get_type(), nullptr));
  gtk_container_add(GTK_CONTAINER(holder), view);
  gtk_widget_set_size_request(holder, width, height);
  gtk_window_set_default_size(window, width, height);
  g_signal_connect(holder, "draw", G_CALLBACK(&Window::on_holder_draw), this);
  gtk_container_add(GTK_CONTAINER(window), holder);
  gtk_widget_show(view);
  gtk_widget_show(holder);

  connect_signals();
  gtk_widget_realize(window_.get());
  watch_view_frames();  // the view may be realized with its window
  {
    std::lock_guard lock(mutex_);
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    int scale = gtk_widget_get_scale_factor(window_.get());
    snap_.x = x * scale;
    snap_.y = y * scale;
    snap_.width = snap_.inner_width = static_cast<uint32_t>(width * scale);
    snap_.height = snap_.inner_height = static_cast<uint32_t>(height * scale);
    snap_.scale = scale;
  }

  std::string uri = std::string(kAppOrigin) + "/" + settings_.url;
  webkit_web_view_load_uri(view_, uri.c_str());
}

void Window::connect_signals() {
  GtkWidget* w = window_.get();
  g_signal_connect(w, "delete-event", G_CALLBACK(&Window::on_delete), this);
  g_signal_connect(w, "configure-event", G_CALLBACK(&Window::on_configure), this);
  g_signal_connect(w, "focus-in-event", G_CALLBACK(&Window::on_focus_in), this);
  g_signal_connect(w, "focus-out-event", G_CALLBACK(&Window::on_focus_out), this);
  g_signal_connect(w, "destroy", G_CALLBACK(&Window::on_destroy), this);
  g_signal_connect(w, "map-event", G_CALLBACK(&Window::on_map_event), this);
  g_signal_connect(w, "unmap-event", G_CALLBACK(&Window::on_unmap_event), this);
  g_signal_connect(w, "show", G_CALLBACK(&Window::on_visibility), this);
  g_signal_connect(w, "hide", G_CALLBACK(&Window::on_visibility), this);
  g_signal_connect_after(w, "size-allocate", G_CALLBACK(&Window::on_size_allocate), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Window::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&Window::on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&Window::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Window::on_web_process_terminated),
                   this);
  g_signal_connect_after(view_, "realize", G_CALLBACK(&Window::on_view_realized), this);
  g_signal_connect(view_, "unrealize", G_CALLBACK(&Window::on_view_unrealized), this);
  g_signal_connect(content_.get(), "script-message-with-reply-received::velmora",
                   G_CALLBACK(&Window::on_message), this);
}

// ---- setters -------------------------------------------------------------------------------

Status Window::on_main(std::function<void(Window&)> action) {
  if (app_.queue().on_main_thread()) {
    if (snapshot().destroyed)
      return Status::failure("window " + settings_.label + " was destroyed");
    action(*this);
    return {};
  }
  app_.queue().post([self = shared_from_this(), action = std::move(action)] {
    if (!self->snapshot().destroyed) action(*self);
  });
  return {};
}

// ---- getters -------------------------------------------------------------------------------

WindowSnapshot Window::snapshot() const {
  std::lock_guard lock(mutex_);
  return snap_;
}

velmora_shell::Expected<velmora_shell::PhysicalPosition> Window::outer_position() const {
  WindowSnapshot s = snapshot();
  if (s.destroyed)
    return velmora_shell::Expected<velmora_shell::PhysicalPosition>::failure("window destroyed");
  return velmora_shell::PhysicalPosition{s.x, s.y};
}

velmora_shell::Expected<velmora_shell::PhysicalSize> Window::outer_size() const {
  WindowSnapshot s = snapshot();
  if (s.destroyed)
    return velmora_shell::Expected<velmora_shell::PhysicalSize>::failure("window destroyed");
  return velmora_shell::PhysicalSize{s.width, s.height};
}

velmora_shell::Expected<bool> Window::is_visible() const {
  WindowSnapshot s = snapshot();
  if (s.destroyed) return velmora_shell::Expected<bool>::failure("window destroyed");
  return s.visible;
}

void Window::on_window_event(std::function<void(velmora_shell::WindowEvent&)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void Window::deliver(velmora_shell::WindowEventKind kind, bool* prevent_close) {
  std::function<void(velmora_shell::WindowEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (!handler) return;
  velmora_shell::WindowEvent event{kind};
  app_.guard("window event of " + settings_.label, [&] { handler(event); });
  if (prevent_close != nullptr) *prevent_close = event.prevent_close;
}

// ---- signals -------------------------------------------------------------------------------

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<Window*>(self);
  ++w->close_requests_;
  bool prevent = false;
  w->deliver(velmora_shell::WindowEventKind::CloseRequested, &prevent);
  return prevent ? TRUE : FALSE;
}

void Window::focus_changed(bool focused) {
  {
    std::lock_guard lock(mutex_);
    snap_.focused = focused;
  }
  run_in_page(std::string("window.__VELMORA_SHELL__ && window.__VELMORA_SHELL__.focus(") +
              (focused ? "true" : "false") + ")");
  deliver(focused ? velmora_shell::WindowEventKind::Focused
                  : velmora_shell::WindowEventKind::Unfocused);
}

gboolean Window::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Window*>(self)->focus_changed(true);
  return FALSE;
}

gboolean Window::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Window*>(self)->focus_changed(false);
  return FALSE;
}

void Window::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<Window*>(self);
  {
    std::lock_guard lock(w->mutex_);
    if (w->snap_.destroyed) return;
    w->snap_.destroyed = true;
    w->snap_.visible = w->snap_.mapped = false;
  }
  w->deliver(velmora_shell::WindowEventKind::Destroyed);
}

gboolean Window::on_map_event(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Window*>(self)->refresh_snapshot();
  return FALSE;
}

gboolean Window::on_unmap_event(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Window*>(self)->refresh_snapshot();
  return FALSE;
}

void Window::run_in_page(std::string script) {
  if (!page_ready_) {
    pending_scripts_.push_back(std::move(script));
    return;
  }
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void Window::bridge_ready() {
  page_ready_ = true;
  std::vector<std::string> scripts;
  scripts.swap(pending_scripts_);
  for (std::string& script : scripts) run_in_page(std::move(script));
  reveal_.page_ready();
  ask_page_for_frame();
  prepaint();
}

gboolean Window::on_message(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self) {
  answer_bridge_call(*static_cast<Window*>(self), message, reply);
  return TRUE;
}

}  // namespace velmora_desktop
