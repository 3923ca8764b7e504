// How a window reaches the screen and leaves it: the show that waits for its page's frame
// (reveal.h), the main window's start-up paint (startup_paint.h), the hide, the focus that a
// waiting show keeps for its mapping, and the hidden view's frame take-ins.
#include <algorithm>
#include <iterator>

#include "app.h"
#include "once_callbacks.h"
#include "velmora_shell/stage_marks.h"
#include "window.h"
#include "x11_bits.h"

namespace velmora_desktop {

namespace {

using velmora_shell::Status;

// How long a window that is being shown waits for its page's first frame before it reaches
// the screen anyway (a page that hangs must not keep its window away for good).
constexpr guint kFrameWaitMs = 5000;
// How long a page that has answered waits for its new frame to be drawn before it is revealed
// with whatever its view holds (a page whose picture has not changed sends none).
constexpr guint kFreshFrameWaitMs = 250;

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

// No background of its own on the X server: what the server shows of the window before its
// first drawing stays what the screen showed there, never black.
void clear_server_background(GdkWindow* gdk) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_pattern(gdk, nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// The Window that a view's own GdkWindow belongs to.
constexpr const char* kWindowKey = "velmora-window";

constexpr const char* kHeld = "return await window.__VELMORA_SHELL__.held()";
constexpr const char* kPainted = "return await window.__VELMORA_SHELL__.painted()";

// When a hidden window's view is drawn to take in its page's last frame: milliseconds after
// the hide, all before the page's process gives back a hidden page's spare buffers (10 s).
constexpr guint kHiddenFrameMs[] = {250, 1000, 4000};

}  // namespace

Status Window::show() {
  return on_main([](Window& w) { w.present(); });
}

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
  if (GdkWindow* gdk = gtk_widget_get_window(w); gdk != nullptr && !backdrop_) {
    clear_server_background(gdk);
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
  std::weak_ptr<Window> weak = weak_from_this();
  if (page_ready_ && !gtk_widget_get_mapped(w)) {
    // A page without the bridge's answer is mapped all the same.
    call_page(view_, kHeld, [weak, serial](GRef<JSCValue>) {
      if (auto window = weak.lock()) window->on_page_held(serial);
    });
  } else {
    gtk_widget_show(w);
    if (page_ready_) ask_page_for_frame();
  }
  run_after(kFrameWaitMs, [weak, serial] {
    if (auto window = weak.lock()) window->reveal(serial, true);
  });
}

// The main window's page is painted once before anyone asks for the window (startup_paint.h).
// It is mapped override-redirect, which the window manager leaves alone (no frame, focus,
// taskbar entry or placement), and shaped to its corner pixel, as a waiting show is: a window
// with no pixel on the screen counts as hidden to its web view.
void Window::prepaint() {
  GtkWidget* w = window_.get();
  GdkWindow* gdk = gtk_widget_get_window(w);
  const bool free = gdk != nullptr && !gtk_widget_get_visible(w) && !reveal_.waiting();
  if (!paint_.start(app_.context().main_window == settings_.label, free)) return;
  if (!backdrop_) clear_server_background(gdk);
  gdk_window_set_override_redirect(gdk, TRUE);
  set_waiting_shape(w, true);
  gtk_widget_show(w);
  std::weak_ptr<Window> weak = weak_from_this();
  const auto over = [weak] {
    auto window = weak.lock();
    if (window && !window->snapshot().destroyed) window->end_prepaint();
  };
  call_page(view_, kPainted, [over](GRef<JSCValue>) { over(); });
  run_after(kFrameWaitMs, over);
}

void Window::end_prepaint() {
  if (!paint_.end()) return;
  GtkWidget* w = window_.get();
  // Unmapped before the shape goes, so that the whole window never reaches the screen.
  gtk_widget_hide(w);
  if (GdkWindow* gdk = gtk_widget_get_window(w)) gdk_window_set_override_redirect(gdk, FALSE);
  set_waiting_shape(w, false);
  // The X server has unmapped it before a show that follows maps it again, managed.
  gdk_display_sync(gtk_widget_get_display(w));
  refresh_snapshot();
}

// While its page's drawing is held, the page is drawn into the corner pixel only: the view
// still draws every frame, and so still paces its page's frames, while the rest of the window
// shows the backdrop.
//
// From the mapping over a backdrop to the first drawing of the whole page, the window draws
// straight onto its X window rather than into a buffer of GDK's: a full-screen buffer made anew
// for each drawing costs the X server a page fault on each of its pages, on the road of Alt+Q.
// Nothing of it shows half drawn: each drawing puts the backdrop, which the window already shows,
// under the page first.
gboolean Window::on_holder_draw(GtkWidget* holder, cairo_t* cr, gpointer self) {
  auto* w = static_cast<Window*>(self);
  const bool held = w->reveal_.page_drawing_held();
  if (!held) velmora_shell::mark_stage("page drawn");
  if (!held && !w->drawing_direct_) return FALSE;
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(holder));
  if (held || view == nullptr || !w->compose_page(holder, view, cr)) {
    cairo_save(cr);
    if (held) {
      cairo_rectangle(cr, 0, 0, 1, 1);
      cairo_clip(cr);
    }
    if (w->drawing_direct_ && w->backdrop_pattern_) {
      cairo_set_source(cr, w->backdrop_pattern_.get());
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_paint(cr);
    }
    if (view != nullptr) gtk_container_propagate_draw(GTK_CONTAINER(holder), view, cr);
    cairo_restore(cr);
  }
  if (!held) {
    w->set_drawing_direct(false);  // the page is whole on the screen
  } else if (w->reveal_.held_page_drawn()) {
    // Revealed from the main loop, not from within this drawing.
    run_after(0, [weak = w->weak_from_this(), serial = w->reveal_.serial()] {
      if (auto window = weak.lock()) window->reveal(serial, true);
    });
  }
  return TRUE;
}

// A frame of the page makes its view ask to be drawn again, from the main loop and outside any
// event; the window's own changes (mapping, exposure, focus) come with an event, or ask for the
// whole window. Frames are told apart only where the view has a window of its own.
void Window::watch_view_frames() {
  GtkWidget* view = GTK_WIDGET(view_);
  GdkWindow* own = gtk_widget_get_realized(view) ? gtk_widget_get_window(view) : nullptr;
  if (own == gtk_widget_get_window(window_.get())) own = nullptr;  // none of its own
  if (own == view_window_) return;
  stop_watching_view_frames();
  if (own == nullptr) return;
  view_window_ = own;
  g_object_set_data(G_OBJECT(own), kWindowKey, this);
  gdk_window_set_invalidate_handler(own, &Window::on_view_invalidated);
}

void Window::stop_watching_view_frames() {
  if (view_window_ == nullptr) return;
  g_object_set_data(G_OBJECT(view_window_), kWindowKey, nullptr);
  gdk_window_set_invalidate_handler(view_window_, nullptr);
  view_window_ = nullptr;
}

void Window::on_view_realized(GtkWidget*, gpointer self) {
  static_cast<Window*>(self)->watch_view_frames();
}

void Window::on_view_unrealized(GtkWidget*, gpointer self) {
  static_cast<Window*>(self)->stop_watching_view_frames();
}

void Window::on_view_invalidated(GdkWindow* view_window, cairo_region_t*) {
  auto* w = static_cast<Window*>(g_object_get_data(G_OBJECT(view_window), kWindowKey));
  if (w == nullptr) return;
  if (GdkEvent* event = gtk_get_current_event()) {
    gdk_event_free(event);
    return;
  }
  w->reveal_.view_invalidated();
}

// The page's first frame is composed over the backdrop in the backdrop's own shared pixels,
// which the X server then copies onto the window in one piece: drawn onto the window through
// cairo, the view's frame would go through a pixmap that cairo makes anew for each drawing, and
// be blended on the server. The kept pixmap holds the backdrop for the drawings after it.
bool Window::compose_page(GtkWidget* holder, GtkWidget* view, cairo_t* cr) {
  GdkWindow* gdk = gtk_widget_get_window(window_.get());
  if (gdk == nullptr || !backdrop_pixels_kept_) return false;
  const int scale = std::max(1, gdk_window_get_scale_factor(gdk));
  const int width = gtk_widget_get_allocated_width(window_.get());
  const int height = gtk_widget_get_allocated_height(window_.get());
  // Only a backdrop that lies one to one over the window's pixels is composed so.
  if (width <= 0 || height <= 0 || backdrop_width_ != width || backdrop_height_ != height) {
    return false;
  }
  cairo_surface_t* pixels =
      backdrop_picture_.pixels(gdk, uint32_t(width * scale), uint32_t(height * scale));
  if (pixels == nullptr) return false;
  backdrop_pixels_kept_ = false;  // the page is drawn into them now
  cairo_surface_set_device_scale(pixels, scale, scale);
  {
    CairoContext page(cairo_create(pixels));
    gtk_container_propagate_draw(GTK_CONTAINER(holder), view, page.get());
  }
  // What cairo still holds for the window goes to the server before the pixels do.
  cairo_surface_flush(cairo_get_target(cr));
  return backdrop_picture_.show_on(gdk);
}

void Window::set_drawing_direct(bool direct) {
  if (drawing_direct_ == direct) return;
  drawing_direct_ = direct;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_set_double_buffered(window_.get(), direct ? FALSE : TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void Window::on_page_held(uint64_t serial) {
  if (snapshot().destroyed) return;
  const Reveal::Held step = reveal_.held(serial, backdrop_ != nullptr);
  if (step == Reveal::Held::Stale) return;
  if (step == Reveal::Held::MapWhole) {
    // The backdrop is the window's background on the X server: mapped whole, the window shows
    // it at once, and the frame that the window manager puts around the window is hidden
    // beneath it. What the page held before stays undrawn until its new frames are painted.
    set_waiting_shape(window_.get(), false);
    set_drawing_direct(true);
  }
  map_now();
  ask_page_for_frame();
}

void Window::map_now() {
  velmora_shell::mark_stage("window mapped");
  gtk_widget_show(window_.get());
  if (reveal_.take_deferred_focus()) do_focus();
}

void Window::ask_page_for_frame() {
  if (!reveal_.ask_for_frame(gtk_widget_get_visible(window_.get()))) return;
  call_page(view_, kPainted,
            [weak = weak_from_this(), serial = reveal_.serial()](GRef<JSCValue> value) {
              // A page without the bridge's answer waits for the time-out.
              if (!value) return;
              auto window = weak.lock();
              if (window && jsc_value_is_string(value.get())) {
                g_autofree char* text = jsc_value_to_string(value.get());
                if (text != nullptr) window->take_page_colour(text);
              }
              value.reset();
              if (window) window->reveal(serial);
            });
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

void Window::reveal(uint64_t serial, bool last_chance) {
  if (snapshot().destroyed) return;
  const Reveal::Revealed step = reveal_.reveal(serial, last_chance || view_window_ == nullptr);
  if (step.wait_for_frame) {
    run_after(kFreshFrameWaitMs, [weak = weak_from_this(), serial] {
      if (auto window = weak.lock()) window->reveal(serial, true);
    });
    return;
  }
  if (!step.now) return;
  velmora_shell::mark_stage("page painted");
  set_waiting_shape(window_.get(), false);
  map_now();  // a page that never answered is shown all the same
  if (step.redraw) {
    // Drawn at once rather than at the window's next frame: the page's frame is here already.
    gtk_widget_queue_draw(window_.get());
    if (GdkWindow* gdk = gtk_widget_get_window(window_.get())) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gdk_window_process_updates(gdk, TRUE);
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
  }
}

Status Window::hide() {
  return on_main([](Window& w) {
    w.end_prepaint();
    // Unmapped before a waiting show's shape goes, so that the whole window never reaches the
    // screen unpainted.
    const bool called_off = w.reveal_.hide();
    w.set_drawing_direct(false);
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

Status Window::minimize() {
  return on_main([](Window& w) {
    w.end_prepaint();
    gtk_window_iconify(w.gtk_window());
  });
}

void Window::on_visibility(GtkWidget* widget, gpointer self) {
  auto* w = static_cast<Window*>(self);
  const bool visible = gtk_widget_get_visible(widget);
  {
    std::lock_guard lock(w->mutex_);
    w->snap_.visible = w->paint_.counts_as_shown(visible);
  }
  const uint64_t serial = w->reveal_.visibility_changed();
  if (!visible && w->view_ != nullptr) w->schedule_hidden_frame(serial, 0);
}

void Window::schedule_hidden_frame(uint64_t serial, size_t attempt) {
  const guint after =
      attempt == 0 ? kHiddenFrameMs[0] : kHiddenFrameMs[attempt] - kHiddenFrameMs[attempt - 1];
  run_after(after, [weak = weak_from_this(), serial, attempt] {
    if (auto window = weak.lock()) window->on_hidden_frame_due(serial, attempt);
  });
}

// A web view hands each frame of its page to the window at its next drawing, and gives the
// buffers of the frame before back to the page's process then. A hidden view does not draw: when
// its page finished a frame as the window was being hidden (the selection page's last change, a
// moment before the back end hides it), the process keeps the buffers of both frames for as
// long as the window stays hidden, instead of the shown frame's alone (the selection page's are
// full-screen: 24 MB more). Drawing the hidden view into a one-pixel picture takes that frame in,
// and the process then gives back the buffers it no longer needs, as it does for a hidden page
// 10 s after the hide. Tried a few times, since the frame may come later on a busy machine.
void Window::on_hidden_frame_due(uint64_t serial, size_t attempt) {
  if (!reveal_.hidden_frame_wanted(serial, gtk_widget_get_visible(window_.get())) ||
      snapshot().destroyed) {
    return;
  }
  // A show that waits for its page's new frame leaves the view to that frame; should the show
  // be called off, the next try takes the frame in.
  if (!reveal_.waiting()) take_in_hidden_frame();
  if (attempt + 1 < std::size(kHiddenFrameMs)) schedule_hidden_frame(serial, attempt + 1);
}

void Window::take_in_hidden_frame() {
  CairoSurface pixel(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  CairoContext cr(cairo_create(pixel.get()));
  gboolean handled = FALSE;
  // The view's own drawing, which a hidden widget's gtk_widget_draw would skip.
  g_signal_emit_by_name(view_, "draw", cr.get(), &handled);
}

}  // namespace velmora_desktop
