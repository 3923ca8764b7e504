// Where a window is and how large: its moves, sizes and monitors, in GTK's logical pixels on
// the main thread and in physical pixels in the snapshot; the moves and resizes that the window
// manager has not confirmed yet are told through UnconfirmedGeometry.
#include <cmath>

#include "app.h"
#include "velmora_x11/x11.h"
#include "window.h"
#include "x11_bits.h"

namespace velmora_desktop {

namespace {

using velmora_shell::Status;

int32_t saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

GdkRectangle Window::primary_monitor_area() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 1024, 768};
  if (monitor != nullptr) gdk_monitor_get_geometry(monitor, &area);
  return area;
}

void Window::refresh_snapshot() {
  if (!window_) return;
  GtkWidget* w = window_.get();
  int scale = std::max(1, gtk_widget_get_scale_factor(w));
  int x = 0, y = 0, width = 0, height = 0;
  GdkWindow* gdk = gtk_widget_get_window(w);
  // The start-up paint's mapping is no showing: the window counts as hidden meanwhile.
  const bool on_screen = paint_.counts_as_shown(gtk_widget_get_mapped(w));
  const bool reported = gdk != nullptr && on_screen;
  if (reported) {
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
  }
  const UnconfirmedGeometry::Point place = unconfirmed_.place({x, y}, reported);
  GtkAllocation allocated;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &allocated);
  const UnconfirmedGeometry::Size inner =
      unconfirmed_.inner_size({allocated.width, allocated.height});
  std::lock_guard lock(mutex_);
  snap_.x = place.x * scale;
  snap_.y = place.y * scale;
  snap_.width = static_cast<uint32_t>(std::max(0, width * scale));
  snap_.height = static_cast<uint32_t>(std::max(0, height * scale));
  if (inner.width > 1 && inner.height > 1) {
    snap_.inner_width = static_cast<uint32_t>(inner.width * scale);
    snap_.inner_height = static_cast<uint32_t>(inner.height * scale);
  }
  snap_.scale = scale;
  snap_.visible = paint_.counts_as_shown(gtk_widget_get_visible(w)) ||
                  reveal_.waiting();  // a show waiting for its page counts
  snap_.mapped = on_screen;
}

WindowSnapshot Window::refreshed_snapshot() {
  refresh_snapshot();
  return snapshot();
}

gboolean Window::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<Window*>(self);
  if (w->paint_.running()) return FALSE;  // not moved for anyone: the window counts as hidden
  WindowSnapshot s = w->refreshed_snapshot();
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

Status Window::center() {
  return on_main([](Window& w) { w.do_center(); });
}

void Window::do_center() {
  // The window's current monitor, as the server lists the monitors now.
  GdkRectangle area = primary_monitor_area();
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
  unconfirmed_.resized({width, height});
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
  if (snapshot().destroyed || paint_.running()) return;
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
  // A shown window takes its new place when the window manager answers (unconfirmed_geometry.h).
  GtkWidget* w = window_.get();
  GdkWindow* gdk = gtk_widget_get_window(w);
  if (gdk != nullptr && paint_.counts_as_shown(gtk_widget_get_mapped(w))) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const WindowSnapshot s = snapshot();
    const int scale = std::max(1, static_cast<int>(s.scale));
    unconfirmed_.moved({x, y}, {frame.x, frame.y}, {s.x / scale, s.y / scale});
  }
  gtk_window_move(gtk_window(), x, y);
  refresh_snapshot();
}

velmora_shell::Expected<std::optional<velmora_shell::WindowMonitor>> Window::current_monitor()
    const {
  using Result = velmora_shell::Expected<std::optional<velmora_shell::WindowMonitor>>;
  WindowSnapshot s = snapshot();
  if (s.destroyed) return Result::failure("window destroyed");
  const int64_t cx = int64_t(s.x) + s.width / 2;
  const int64_t cy = int64_t(s.y) + s.height / 2;
  auto hit = velmora_x11::monitor_nearest(cx, cy);
  if (!hit) return Result::failure(hit.error());
  if (!hit.value()) return std::optional<velmora_shell::WindowMonitor>();
  velmora_shell::WindowMonitor m;
  m.position = {hit.value()->x, hit.value()->y};
  m.size = {hit.value()->width, hit.value()->height};
  m.scale_factor = s.scale;
  return std::optional<velmora_shell::WindowMonitor>(m);
}

void Window::start_dragging() {
  GdkWindow* gdk = gtk_widget_get_window(window_.get());
  if (gdk == nullptr || !paint_.counts_as_shown(gtk_widget_get_mapped(window_.get()))) return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  guint32 time = x_server_time(gdk);
  gtk_window_begin_move_drag(gtk_window(), 1, x, y, time);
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

}  // namespace velmora_desktop
