// One configured window: a GTK toplevel holding a web view, made realised and hidden at start,
// its page loaded at once. Setters run on the main thread; getters read the snapshot.
#include <cmath>
#include <cstdio>
#include <iterator>

#include "window.h"

#include "app.h"
#include "opener.h"
#include "rules.h"
#include "velmora_shell/stage_marks.h"
#include "x11_bits.h"

#ifdef VELMORA_HAVE_X11_LIB
#include "velmora_x11/x11.h"
#endif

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

GdkRectangle primary_monitor_geometry() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 1024, 768};
  if (monitor != nullptr) gdk_monitor_get_geometry(monitor, &area);
  return area;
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

int32_t saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

Window::Window(App& app, velmora_shell::WindowSettings settings)
    : app_(app), settings_(std::move(settings)) {}

Window::~Window() = default;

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
    // first drawing: there the window keeps the screen's own visual. A full-screen window is
    // the exception: it paints a picture of the whole screen under its page and is mapped whole
    // (see present), so that nothing of it or of its frame is ever unpainted, and the X server
    // draws its page's ARGB frames faster onto a window of their own depth.
    GdkScreen* screen = gtk_widget_get_screen(window_.get());
    const bool rgba_shows = gdk_screen_is_composited(screen) || settings_.fullscreen;
    GdkVisual* rgba = rgba_shows ? gdk_screen_get_rgba_visual(screen) : nullptr;
    if (rgba != nullptr) gtk_widget_set_visual(window_.get(), rgba);
    gtk_widget_set_app_paintable(window_.get(), TRUE);
  }

  int width = static_cast<int>(std::lround(settings_.width));
  int height = static_cast<int>(std::lround(settings_.height));
  GdkRectangle monitor = primary_monitor_geometry();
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

Status Window::show() {
  return on_main([](Window& w) { w.present(); });
}

namespace {

// How long a window that is being shown waits for its page's first frame before it reaches
// the screen anyway (a page that hangs must not keep its window away for good).
constexpr guint kFrameWaitMs = 5000;

// While it waits, the window's shape is one pixel in its corner: a window with no visible
// pixel at all counts as hidden to its web view, which would then paint nothing. On X11 the
// shape is set on the server directly: GDK passes a shape on only as it reckons the window's
// visible region, and a shape taken off while the window was unmapped, put on again and taken
// off once it was mapped again, was seen to stay on the server (the window never shown whole).
void set_waiting_shape(GtkWidget* window, bool waiting) {
  if (x_set_corner_shape(gtk_widget_get_window(window), waiting)) return;
  if (!waiting) {
    gtk_widget_shape_combine_region(window, nullptr);
    return;
  }
  const cairo_rectangle_int_t corner{0, 0, 1, 1};
  CairoRegion region(cairo_region_create_rectangle(&corner));
  gtk_widget_shape_combine_region(window, region.get());
}

struct FrameWait {
  std::weak_ptr<Window> window;
  uint64_t serial;
};

// The answer of a page call the window made: nothing when the call failed (a page without the
// bridge, say).
GRef<JSCValue> page_answer(GObject* view, GAsyncResult* result) {
  g_autoptr(GError) error = nullptr;
  return GRef<JSCValue>(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
}

// When a hidden window's view is drawn to take in its page's last frame: milliseconds after
// the hide, all before the page's process gives back a hidden page's spare buffers (10 s).
constexpr guint kHiddenFrameMs[] = {250, 1000, 4000};
struct HiddenFrame {
  std::weak_ptr<Window> window;
  uint64_t serial;
  size_t attempt;
};

}  // namespace

// A show takes the steps of reveal.h. The one-pixel shape keeps the mapped window off the
// screen while the page lays out and paints. A window with a backdrop is mapped whole instead,
// since the X server shows the backdrop at once, and only its page's drawing is held back (see
// on_holder_draw): a shaped window would leave the rest of the window manager's frame, black
// for an ARGB window, on the screen until the manager shapes the frame too.
void Window::present() {
  GtkWidget* w = window_.get();
  // A show during the start-up paint starts from an unmapped window, as any show does; the
  // layout and painting done so far stay done.
  end_prepaint();
  // No background of its own on the X server: what the server shows of the window before its
  // first drawing stays what the screen showed there, never black.
  if (GdkWindow* gdk = gtk_widget_get_window(w); gdk != nullptr && !backdrop_) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_pattern(gdk, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  // A window left where no monitor is any more (a monitor taken away since) comes back.
  if (!settings_.fullscreen) keep_on_screen();
  const Reveal::Show step = reveal_.show(gtk_widget_get_mapped(w));
  if (step.already_shown) {
    gtk_widget_show(w);
    return;
  }
  if (step.shape_off_screen) set_waiting_shape(w, true);
  const uint64_t serial = step.serial;
  {
    std::lock_guard lock(mutex_);
    snap_.visible = true;
  }
  if (page_ready_ && !gtk_widget_get_mapped(w)) {
    webkit_web_view_call_async_javascript_function(
        view_, "return await window.__VELMORA_SHELL__.held()", -1, nullptr, nullptr, nullptr,
        nullptr, &Window::on_page_held, new FrameWait{weak_from_this(), serial});
  } else {
    gtk_widget_show(w);
    if (page_ready_) ask_page_for_frame();
  }
  g_timeout_add(kFrameWaitMs, &Window::on_frame_wait_over, new FrameWait{weak_from_this(), serial});
}

// A page that has never been on the screen has never been painted, and a hidden view paints
// nothing: the main page's first frame after its first show took about a second, where later
// shows take a few frames. So the main window is mapped once as soon as its page is ready,
// before anyone asks for it, until its page has painted a few frames, then unmapped again. It
// is mapped override-redirect, which the window manager leaves alone (no frame, focus, taskbar
// entry or placement), and shaped to its corner pixel, as a waiting show is: a window with no
// pixel on the screen counts as hidden to its web view. Anything asked of the window meanwhile
// ends this paint first, and then happens as it would have.
void Window::prepaint() {
  GtkWidget* w = window_.get();
  if (prepaint_ != Prepaint::NotYet || app_.context().main_window != settings_.label) return;
  prepaint_ = Prepaint::Over;  // once only, also when a show came first
  GdkWindow* gdk = gtk_widget_get_window(w);
  if (gdk == nullptr || gtk_widget_get_visible(w) || reveal_.waiting()) return;
  prepaint_ = Prepaint::Running;
  if (!backdrop_) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_pattern(gdk, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  gdk_window_set_override_redirect(gdk, TRUE);
  set_waiting_shape(w, true);
  gtk_widget_show(w);
  webkit_web_view_call_async_javascript_function(
      view_, "return await window.__VELMORA_SHELL__.painted()", -1, nullptr, nullptr, nullptr,
      nullptr, &Window::on_prepainted, new FrameWait{weak_from_this(), 0});
  g_timeout_add(kFrameWaitMs, &Window::on_prepaint_over, new FrameWait{weak_from_this(), 0});
}

void Window::end_prepaint() {
  if (prepaint_ != Prepaint::Running) return;
  prepaint_ = Prepaint::Over;
  GtkWidget* w = window_.get();
  // Unmapped before the shape goes, so that the whole window never reaches the screen.
  gtk_widget_hide(w);
  if (GdkWindow* gdk = gtk_widget_get_window(w)) gdk_window_set_override_redirect(gdk, FALSE);
  set_waiting_shape(w, false);
  // The X server has unmapped it before a show that follows maps it again, managed.
  gdk_display_sync(gtk_widget_get_display(w));
  refresh_snapshot();
}

void Window::on_prepainted(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FrameWait> wait(static_cast<FrameWait*>(data));
  page_answer(view, result);
  auto window = wait->window.lock();
  if (window && !window->snapshot().destroyed) window->end_prepaint();
}

gboolean Window::on_prepaint_over(gpointer data) {
  std::unique_ptr<FrameWait> wait(static_cast<FrameWait*>(data));
  auto window = wait->window.lock();
  if (window && !window->snapshot().destroyed) window->end_prepaint();
  return G_SOURCE_REMOVE;
}

// The page is drawn into the corner pixel only: the view still draws every frame, and so still
// paces its page's frames, while the rest of the window shows the backdrop.
gboolean Window::on_holder_draw(GtkWidget* holder, cairo_t* cr, gpointer self) {
  auto* w = static_cast<Window*>(self);
  if (!w->reveal_.page_drawing_held()) {
    velmora_shell::mark_stage("page drawn");
    return FALSE;
  }
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(holder));
  if (view == nullptr) return TRUE;
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, 1, 1);
  cairo_clip(cr);
  gtk_container_propagate_draw(GTK_CONTAINER(holder), view, cr);
  cairo_restore(cr);
  return TRUE;
}

void Window::on_page_held(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FrameWait> wait(static_cast<FrameWait*>(data));
  // A page without the bridge's answer is mapped all the same.
  page_answer(view, result);
  auto window = wait->window.lock();
  if (!window || window->snapshot().destroyed) return;
  const Reveal::Held step = window->reveal_.held(wait->serial, window->backdrop_ != nullptr);
  if (step == Reveal::Held::Stale) return;
  if (step == Reveal::Held::MapWhole) {
    // The backdrop is the window's background on the X server: mapped whole, the window shows
    // it at once, and the frame that the window manager puts around the window is hidden
    // beneath it. What the page held before stays undrawn until its new frames are painted.
    set_waiting_shape(window->window_.get(), false);
  }
  window->map_now();
  window->ask_page_for_frame();
}

void Window::map_now() {
  velmora_shell::mark_stage("window mapped");
  gtk_widget_show(window_.get());
  if (reveal_.take_deferred_focus()) do_focus();
}

void Window::ask_page_for_frame() {
  if (!reveal_.ask_for_frame(gtk_widget_get_visible(window_.get()))) return;
  webkit_web_view_call_async_javascript_function(
      view_, "return await window.__VELMORA_SHELL__.painted()", -1, nullptr, nullptr, nullptr,
      nullptr, &Window::on_page_painted, new FrameWait{weak_from_this(), reveal_.serial()});
}

void Window::on_page_painted(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FrameWait> wait(static_cast<FrameWait*>(data));
  // A page without the bridge's answer waits for the time-out.
  GRef<JSCValue> value = page_answer(view, result);
  if (!value) return;
  auto window = wait->window.lock();
  if (window && jsc_value_is_string(value.get())) {
    g_autofree char* text = jsc_value_to_string(value.get());
    if (text != nullptr) window->take_page_colour(text);
  }
  value.reset();
  if (window) window->reveal(wait->serial);
}

// An opaque window shows its page's own colour wherever the page has not painted yet (before
// its first frame, and where a resize uncovers new parts), in place of the light default.
void Window::take_page_colour(const std::string& css_colour) {
  if (settings_.transparent) return;
  GdkRGBA colour;
  if (gdk_rgba_parse(&colour, css_colour.c_str()) && colour.alpha >= 1.0) {
    webkit_web_view_set_background_color(view_, &colour);
  }
}

gboolean Window::on_frame_wait_over(gpointer data) {
  std::unique_ptr<FrameWait> wait(static_cast<FrameWait*>(data));
  if (auto window = wait->window.lock()) window->reveal(wait->serial);
  return G_SOURCE_REMOVE;
}

void Window::reveal(uint64_t serial) {
  if (snapshot().destroyed) return;
  const Reveal::Revealed step = reveal_.reveal(serial);
  if (!step.now) return;
  velmora_shell::mark_stage("page painted");
  set_waiting_shape(window_.get(), false);
  if (step.redraw) gtk_widget_queue_draw(window_.get());
  map_now();  // a page that never answered is shown all the same
}

Status Window::hide() {
  return on_main([](Window& w) {
    w.end_prepaint();
    // Unmapped before a waiting show's shape goes, so that the whole window never reaches the
    // screen unpainted.
    const bool called_off = w.reveal_.hide();
    gtk_widget_hide(w.window_.get());
    if (called_off) set_waiting_shape(w.window_.get(), false);
    {
      std::lock_guard lock(w.mutex_);
      w.snap_.visible = false;  // also a show that was still waiting for its page
    }
    // Hidden means off the screen: wait until the X server has taken the window away, so that
    // a capture that follows sees what lies beneath it (the selection window before a re-capture).
    gdk_display_sync(gtk_widget_get_display(w.window_.get()));
  });
}

Status Window::set_focus() {
  return on_main([](Window& w) { w.do_focus(); });
}

void Window::do_focus() {
  end_prepaint();
  // Presenting would map the window before its page's wait is over: it is focused once mapped.
  if (reveal_.defer_focus(gtk_widget_get_visible(window_.get()))) return;
  uint32_t time = app_.presentation_time();
  GdkWindow* gdk = gtk_widget_get_window(window_.get());
  // A tray click or a command carries no X time of its own: take the server's current time,
  // so that the window manager sees a fresh request.
  if (time == 0) time = x_server_time(gdk);
  gtk_window_present_with_time(gtk_window(), time);
}

Status Window::center() {
  return on_main([](Window& w) { w.do_center(); });
}

void Window::do_center() {
  // The window's current monitor, as the server lists the monitors now.
  GdkRectangle area = primary_monitor_geometry();
  if (auto monitor = current_monitor(); monitor.ok() && monitor.value()) {
    const int scale = std::max(1, gtk_widget_get_scale_factor(window_.get()));
    const velmora_shell::WindowMonitor& m = *monitor.value();
    area = GdkRectangle{m.position.x / scale, m.position.y / scale,
                        static_cast<int>(m.size.width) / scale,
                        static_cast<int>(m.size.height) / scale};
  }
  int width = 0, height = 0;
  gtk_window_get_size(gtk_window(), &width, &height);
  move_to(area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

Status Window::minimize() {
  return on_main([](Window& w) {
    w.end_prepaint();
    gtk_window_iconify(w.gtk_window());
  });
}

Status Window::set_size_logical(double width, double height) {
  return on_main([width, height](Window& w) {
    w.resize_to(std::max(1, static_cast<int>(std::lround(width))),
                std::max(1, static_cast<int>(std::lround(height))));
  });
}

void Window::resize_to(int width, int height) {
  gtk_widget_set_size_request(gtk_bin_get_child(GTK_BIN(gtk_window())), width, height);
  // GTK never shrinks a window that the user cannot resize below its default size either.
  gtk_window_set_default_size(gtk_window(), width, height);
  gtk_window_resize(gtk_window(), width, height);
  // The new size takes effect when the window manager has answered; until then the page's
  // inner size is already the size given, as it is right after a resize on other systems.
  pending_w_ = width;
  pending_h_ = height;
  refresh_snapshot();
}

Status Window::cover_monitor(const velmora_shell::WindowMonitor& monitor) {
  return on_main([monitor](Window& w) { w.do_cover(monitor); });
}

void Window::do_cover(const velmora_shell::WindowMonitor& monitor) {
  end_prepaint();
  const WindowSnapshot s = snapshot();
  if (s.x == monitor.position.x && s.y == monitor.position.y && s.width == monitor.size.width &&
      s.height == monitor.size.height) {
    return;
  }
  GtkWidget* w = window_.get();
  const int scale = std::max(1, gtk_widget_get_scale_factor(w));
  // A window manager keeps a full-screen window where it is: it lets go of it for the move.
  const bool refit = settings_.fullscreen && gtk_widget_get_mapped(w);
  if (refit) gtk_window_unfullscreen(gtk_window());
  resize_to(std::max(1, static_cast<int>(monitor.size.width) / scale),
            std::max(1, static_cast<int>(monitor.size.height) / scale));
  move_to(monitor.position.x / scale, monitor.position.y / scale);
  if (refit) gtk_window_fullscreen(gtk_window());
}

void Window::keep_on_screen() {
#ifdef VELMORA_HAVE_X11_LIB
  if (snapshot().destroyed || prepainting()) return;
  const WindowSnapshot s = snapshot();
  const int64_t cx = int64_t(s.x) + s.width / 2;
  const int64_t cy = int64_t(s.y) + s.height / 2;
  auto listed = velmora_x11::list_monitors();
  if (!listed || listed.value().empty()) return;
  const std::vector<velmora_shell::CaptureMonitor>& monitors = listed.value();
  const velmora_shell::CaptureMonitor& m =
      monitors[*velmora_shell::nearest_monitor(monitors, cx, cy)];
  if (settings_.fullscreen) {
    do_cover(velmora_shell::WindowMonitor{{m.x, m.y}, {m.width, m.height}, s.scale});
    return;
  }
  if (velmora_x11::monitor_at(monitors, cx, cy)) return;
  if (settings_.center) {
    do_center();
    return;
  }
  const int scale = std::max(1, static_cast<int>(s.scale));
  const int64_t right = int64_t(m.x) + m.width - s.width;
  const int64_t bottom = int64_t(m.y) + m.height - s.height;
  const int64_t x = std::max<int64_t>(m.x, std::min<int64_t>(s.x, right));
  const int64_t y = std::max<int64_t>(m.y, std::min<int64_t>(s.y, bottom));
  move_to(static_cast<int>(x / scale), static_cast<int>(y / scale));
#endif
}

Status Window::set_position_logical(double x, double y) {
  return on_main([x, y](Window& w) { w.move_to(saturate(x), saturate(y)); });
}

Status Window::set_position_physical(int32_t x, int32_t y) {
  return on_main([x, y](Window& w) { w.move_physical(x, y); });
}

void Window::move_physical(int32_t x, int32_t y) {
  int scale = std::max(1, gtk_widget_get_scale_factor(window_.get()));
  move_to(x / scale, y / scale);
}

void Window::move_to(int x, int y) {
  // A shown window takes its new place when the window manager answers; until then GDK, and
  // answers still on their way, tell the old place. A position read right after the move (by
  // the result window's resize, say) must be the one just given.
  GtkWidget* w = window_.get();
  GdkWindow* gdk = gtk_widget_get_window(w);
  if (gdk != nullptr && gtk_widget_get_mapped(w) && !prepainting()) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const WindowSnapshot s = snapshot();
    const int scale = std::max(1, static_cast<int>(s.scale));
    before_move_x_[0] = frame.x;
    before_move_y_[0] = frame.y;
    before_move_x_[1] = s.x / scale;
    before_move_y_[1] = s.y / scale;
    pending_move_ = true;
    pending_x_ = x;
    pending_y_ = y;
  }
  gtk_window_move(gtk_window(), x, y);
  refresh_snapshot();
}

Status Window::set_ignore_cursor_events(bool ignore) {
  return on_main([ignore](Window& w) {
    if (ignore) {
      CairoRegion empty(cairo_region_create());
      gtk_widget_input_shape_combine_region(w.window_.get(), empty.get());
    } else {
      gtk_widget_input_shape_combine_region(w.window_.get(), nullptr);
    }
  });
}

Status Window::set_content_protected(bool) {
  // X11 has no content protection: accepted without effect.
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

velmora_shell::Expected<std::optional<velmora_shell::WindowMonitor>> Window::current_monitor()
    const {
  using Result = velmora_shell::Expected<std::optional<velmora_shell::WindowMonitor>>;
  WindowSnapshot s = snapshot();
  if (s.destroyed) return Result::failure("window destroyed");
  const int64_t cx = int64_t(s.x) + s.width / 2;
  const int64_t cy = int64_t(s.y) + s.height / 2;
#ifdef VELMORA_HAVE_X11_LIB
  auto hit = velmora_x11::monitor_nearest(cx, cy);
  if (!hit) return Result::failure(hit.error());
  if (!hit.value()) return std::optional<velmora_shell::WindowMonitor>();
  velmora_shell::WindowMonitor m;
  m.position = {hit.value()->x, hit.value()->y};
  m.size = {hit.value()->width, hit.value()->height};
  m.scale_factor = s.scale;
  return std::optional<velmora_shell::WindowMonitor>(m);
#else
  (void)cx;
  (void)cy;
  return Result::failure("monitors are not available in this build");
#endif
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

void Window::refresh_snapshot() {
  if (!window_) return;
  GtkWidget* w = window_.get();
  int scale = std::max(1, gtk_widget_get_scale_factor(w));
  int x = 0, y = 0, width = 0, height = 0;
  GdkWindow* gdk = gtk_widget_get_window(w);
  // The start-up paint's mapping is no showing: the window counts as hidden meanwhile.
  const bool on_screen = gtk_widget_get_mapped(w) && !prepainting();
  if (gdk != nullptr && on_screen) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    x = frame.x;
    y = frame.y;
    width = frame.width;
    height = frame.height;
  } else {
    // An unmapped window's position is the one last asked for.
    gtk_window_get_position(gtk_window(), &x, &y);
    gtk_window_get_size(gtk_window(), &width, &height);
    pending_move_ = false;
  }
  if (pending_move_) {
    const bool older = (x == before_move_x_[0] && y == before_move_y_[0]) ||
                       (x == before_move_x_[1] && y == before_move_y_[1]);
    if (older) {
      x = pending_x_;
      y = pending_y_;
    } else {
      // The window manager has answered: with the place given, or with its own (or the user's).
      pending_move_ = false;
    }
  }
  GtkAllocation inner;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &inner);
  if (pending_w_ > 0) {
    if (inner.width == pending_w_ && inner.height == pending_h_) {
      pending_w_ = pending_h_ = 0;
    } else {
      inner.width = pending_w_;
      inner.height = pending_h_;
    }
  }
  std::lock_guard lock(mutex_);
  snap_.x = x * scale;
  snap_.y = y * scale;
  snap_.width = static_cast<uint32_t>(std::max(0, width * scale));
  snap_.height = static_cast<uint32_t>(std::max(0, height * scale));
  if (inner.width > 1 && inner.height > 1) {
    snap_.inner_width = static_cast<uint32_t>(inner.width * scale);
    snap_.inner_height = static_cast<uint32_t>(inner.height * scale);
  }
  snap_.scale = scale;
  snap_.visible = (gtk_widget_get_visible(w) && !prepainting()) ||
                  reveal_.waiting();  // a show waiting for its page counts
  snap_.mapped = on_screen;
}

// ---- signals -------------------------------------------------------------------------------

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<Window*>(self);
  ++w->close_requests_;
  bool prevent = false;
  w->deliver(velmora_shell::WindowEventKind::CloseRequested, &prevent);
  return prevent ? TRUE : FALSE;
}

gboolean Window::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<Window*>(self);
  if (w->prepainting()) return FALSE;  // not moved for anyone: the window counts as hidden
  w->refresh_snapshot();
  WindowSnapshot s = w->snapshot();
  bool moved = s.x != w->last_x_ || s.y != w->last_y_;
  bool resized = int(s.width) != w->last_w_ || int(s.height) != w->last_h_;
  w->last_x_ = s.x;
  w->last_y_ = s.y;
  w->last_w_ = int(s.width);
  w->last_h_ = int(s.height);
  if (moved) w->deliver(velmora_shell::WindowEventKind::Moved);
  if (resized) w->deliver(velmora_shell::WindowEventKind::Resized);
  return FALSE;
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

void Window::on_visibility(GtkWidget* widget, gpointer self) {
  auto* w = static_cast<Window*>(self);
  const bool visible = gtk_widget_get_visible(widget);
  {
    std::lock_guard lock(w->mutex_);
    w->snap_.visible = visible && !w->prepainting();
  }
  const uint64_t serial = w->reveal_.visibility_changed();
  if (!visible && w->view_ != nullptr) {
    g_timeout_add(kHiddenFrameMs[0], &Window::on_hidden_frame_due,
                  new HiddenFrame{w->weak_from_this(), serial, 0});
  }
}

// A web view hands each frame of its page to the window at its next drawing, and gives the
// buffers of the frame before back to the page's process then. A hidden view does not draw: when
// its page finished a frame as the window was being hidden (the selection page's last change, a
// moment before the back end hides it), the process keeps the buffers of both frames for as
// long as the window stays hidden, instead of the shown frame's alone (the selection page's are
// full-screen: 24 MB more). Drawing the hidden view into a one-pixel picture takes that frame in,
// and the process then gives back the buffers it no longer needs, as it does for a hidden page
// 10 s after the hide. Tried a few times, since the frame may come later on a busy machine.
gboolean Window::on_hidden_frame_due(gpointer data) {
  std::unique_ptr<HiddenFrame> due(static_cast<HiddenFrame*>(data));
  auto window = due->window.lock();
  if (!window ||
      !window->reveal_.hidden_frame_wanted(due->serial,
                                           gtk_widget_get_visible(window->window_.get())) ||
      window->snapshot().destroyed) {
    return G_SOURCE_REMOVE;
  }
  // A show that waits for its page's new frame leaves the view to that frame; should the show
  // be called off, the next try takes the frame in.
  if (!window->reveal_.waiting()) window->take_in_hidden_frame();
  const size_t next = due->attempt + 1;
  if (next < std::size(kHiddenFrameMs)) {
    due->attempt = next;
    g_timeout_add(kHiddenFrameMs[next] - kHiddenFrameMs[next - 1], &Window::on_hidden_frame_due,
                  due.release());
  }
  return G_SOURCE_REMOVE;
}

void Window::take_in_hidden_frame() {
  CairoSurface pixel(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  CairoContext cr(cairo_create(pixel.get()));
  gboolean handled = FALSE;
  // The view's own drawing, which a hidden widget's gtk_widget_draw would skip.
  g_signal_emit_by_name(view_, "draw", cr.get(), &handled);
}

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<Window*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri_text = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = uri_text != nullptr ? uri_text : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No view ever opens another: web addresses go to the system's handler.
    webkit_policy_decision_ignore(decision);
    w->open_elsewhere(uri);
    return TRUE;
  }
  if (navigation_allowed(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  w->app_.log("Refused navigation of window " + w->settings_.label + " to " + uri);
  return TRUE;
}

void Window::open_elsewhere(const std::string& uri) {
  if (new_window_goes_to_opener(uri)) {
    Status opened = open_with_system(uri);
    if (!opened)
      app_.log("Failed to open " + uri + " for window " + settings_.label + ": " + opened.error());
  } else {
    app_.log("Refused to open a new window for " + uri + " from window " + settings_.label);
  }
}

GtkWidget* Window::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  // window.open: no view is ever made; web addresses go to the system's handler.
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  static_cast<Window*>(self)->open_elsewhere(uri != nullptr ? uri : "");
  return nullptr;
}

void Window::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<Window*>(self);
  // A new document has a new bridge: scripts wait for its "ready".
  if (event == WEBKIT_LOAD_STARTED) w->page_ready_ = false;
}

void Window::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                       gpointer self) {
  auto* w = static_cast<Window*>(self);
  w->page_ready_ = false;
  w->app_.log("The web process of window " + w->settings_.label +
              (reason == WEBKIT_WEB_PROCESS_CRASHED ? " crashed" : " ended") +
              "; reloading its page");
  webkit_web_view_reload(w->view_);
}

void Window::run_in_page(std::string script) {
  if (!page_ready_) {
    pending_scripts_.push_back(std::move(script));
    return;
  }
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void Window::start_dragging() {
  GdkWindow* gdk = gtk_widget_get_window(window_.get());
  if (gdk == nullptr || !gtk_widget_get_mapped(window_.get()) || prepainting()) return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  guint32 time = x_server_time(gdk);
  gtk_window_begin_move_drag(gtk_window(), 1, x, y, time);
}

gboolean Window::on_message(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<Window*>(self)->handle_message(message, reply);
  return TRUE;
}

}  // namespace velmora_desktop
