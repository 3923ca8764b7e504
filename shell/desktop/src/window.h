// One configured window: a GTK toplevel holding a web view. Implemented by job: window.cpp
// (making it, its signals, its snapshot), window_paint.cpp (showing and hiding, with Reveal and
// StartupPaint), window_geometry.cpp (places, sizes and monitors, with UnconfirmedGeometry),
// window_navigation.cpp (where its view may go) and backdrop.cpp (the picture under its page);
// its page's bridge calls are answered in messages.cpp through this interface. Every GTK and WebKit
// call happens on the main thread; the getters the back end calls from other threads read a
// snapshot under a lock, and the setters queue their work to the main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "g_ref.h"
#include "reveal.h"
#include "server_picture.h"
#include "startup_paint.h"
#include "unconfirmed_geometry.h"
#include "velmora_shell/shell.h"

namespace velmora_desktop {

class App;

// What a window's getters read from any thread; kept current on the main thread.
struct WindowSnapshot {
  int32_t x = 0, y = 0;            // outer position, physical pixels
  uint32_t width = 0, height = 0;  // outer size, physical pixels
  uint32_t inner_width = 0, inner_height = 0;
  double scale = 1.0;
  bool visible = false;
  bool mapped = false;
  bool focused = false;
  bool destroyed = false;
};

class Window final : public velmora_shell::Window, public std::enable_shared_from_this<Window> {
 public:
  Window(App& app, velmora_shell::WindowSettings settings);
  ~Window() override;

  // Main thread: makes the GTK window and its web view, realised and hidden; loads the page.
  void create(WebKitWebContext* context, WebKitWebView* related, const GdkRGBA& background);

  const std::string& label() const override { return settings_.label; }
  velmora_shell::Status show() override;
  velmora_shell::Status hide() override;
  velmora_shell::Status set_focus() override;
  velmora_shell::Status center() override;
  velmora_shell::Status minimize() override;
  velmora_shell::Status set_size_logical(double width, double height) override;
  velmora_shell::Status set_position_logical(double x, double y) override;
  velmora_shell::Status set_position_physical(int32_t x, int32_t y) override;
  velmora_shell::Status set_ignore_cursor_events(bool ignore) override;
  velmora_shell::Status set_content_protected(bool enabled) override;
  velmora_shell::Expected<velmora_shell::PhysicalPosition> outer_position() const override;
  velmora_shell::Expected<velmora_shell::PhysicalSize> outer_size() const override;
  velmora_shell::Expected<bool> is_visible() const override;
  velmora_shell::Expected<std::optional<velmora_shell::WindowMonitor>> current_monitor()
      const override;
  velmora_shell::Status cover_monitor(const velmora_shell::WindowMonitor& monitor) override;
  void on_window_event(std::function<void(velmora_shell::WindowEvent&)> handler) override;

  // ---- main thread only ----
  // The monitors have changed, or the window is about to be shown: a window whose centre has
  // come to lie on no monitor is brought back onto the nearest one (a full-screen window covers
  // it, a centred one is centred on it, any other is moved just inside its edges), and a
  // full-screen window takes on the present size of its monitor.
  void keep_on_screen();
  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_.get()); }
  const velmora_shell::WindowSettings& settings() const { return settings_; }
  App& app() const { return app_; }
  // Runs a script in the page once its bridge is ready (queued until then).
  void run_in_page(std::string script);
  // The page's bridge is ready: the scripts queued meanwhile run, a waiting show asks for its
  // frame, and the main window's page is painted once (prepaint).
  void bridge_ready();
  void start_dragging();
  WindowSnapshot snapshot() const;
  // The snapshot brought up to date first.
  WindowSnapshot refreshed_snapshot();
  bool page_ready() const { return page_ready_; }
  // Shown but kept off the screen until its page has painted after the show.
  bool awaiting_first_frame() const { return reveal_.waiting(); }
  bool prepainting() const { return paint_.running(); }
  // How many close requests the window manager has passed on to the window (main thread).
  uint32_t close_requests() const { return close_requests_; }
  // An opaque window shows the page's colour (CSS) where the page has not painted yet.
  void take_page_colour(const std::string& css_colour);
  // Paints the preview bitmap that an asset address names under the page, as the window's
  // background: the window draws it from a copy on the X server, so a frozen screen reaches the
  // screen without passing through the web process. An empty address takes it away. Answers
  // why, when the address names no bitmap the window can paint; the window then paints none.
  std::optional<std::string> set_backdrop(const std::string& address);
  // The address of the bitmap painted under the page; empty when none.
  const std::string& backdrop_address() const { return backdrop_address_; }

 private:
  velmora_shell::Status on_main(std::function<void(Window&)> action);
  void connect_signals();
  void refresh_snapshot();
  void deliver(velmora_shell::WindowEventKind kind, bool* prevent_close = nullptr);
  static GdkRectangle primary_monitor_area();

  // ---- showing and hiding (window_paint.cpp) ----
  void present();
  // The main window's page has never been on the screen: maps the window once, unmanaged and
  // shaped to one pixel, until its page has painted, then unmaps it (startup_paint.h).
  void prepaint();
  // Ends a start-up paint that is under way: the window is unmapped and managed again.
  void end_prepaint();
  void on_page_held(uint64_t serial);
  void ask_page_for_frame();
  // Maps the window being shown, and gives it the focus asked for meanwhile.
  void map_now();
  // The page has painted (or `last_chance`: the wait is over): the window reaches the screen.
  void reveal(uint64_t serial, bool last_chance = false);
  // Follows the frames that reach the view (see on_view_invalidated), while it has a window of
  // its own.
  void watch_view_frames();
  void stop_watching_view_frames();
  // Whether the window draws straight onto its X window (see on_holder_draw).
  void set_drawing_direct(bool direct);
  // Draws the view's frame over the backdrop in the backdrop's kept pixels and puts them onto
  // the window; false where they are not kept as they are (nothing was drawn).
  bool compose_page(GtkWidget* holder, GtkWidget* view, cairo_t* cr);
  void do_focus();
  // Draws the hidden view once, into a one-pixel picture, so that it takes in a frame that its
  // page finished as the window was being hidden (see on_hidden_frame_due).
  void take_in_hidden_frame();
  void schedule_hidden_frame(uint64_t serial, size_t attempt);
  void on_hidden_frame_due(uint64_t serial, size_t attempt);

  // ---- places and sizes (window_geometry.cpp) ----
  void move_physical(int32_t x, int32_t y);
  // Moves the window (GTK's logical coordinates) and makes the snapshot tell the new place.
  void move_to(int x, int y);
  void do_center();
  void do_cover(const velmora_shell::WindowMonitor& monitor);
  // Sets the window's size in logical pixels (set_size_logical).
  void resize_to(int width, int height);

  // Makes the backdrop (or none) the window's background, fitted to its present size.
  void apply_backdrop();
  void focus_changed(bool focused);
  // A request to open `uri` in a new window: http and https go to the system's handler.
  void open_elsewhere(const std::string& uri);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_unmap_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_visibility(GtkWidget*, gpointer self);
  static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self);
  static gboolean on_holder_draw(GtkWidget* holder, cairo_t* cr, gpointer self);
  static void on_view_realized(GtkWidget*, gpointer self);
  static void on_view_unrealized(GtkWidget*, gpointer self);
  static void on_view_invalidated(GdkWindow* view_window, cairo_region_t* region);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                             gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);

  App& app_;
  const velmora_shell::WindowSettings settings_;
  GRef<GtkWidget> window_;
  WebKitWebView* view_ = nullptr;  // owned by window_
  GRef<WebKitUserContentManager> content_;
  bool page_ready_ = false;
  std::vector<std::string> pending_scripts_;
  // Whether a show reaches the screen yet, and its hidden-frame take-ins (see reveal.h).
  Reveal reveal_;
  // The start-up paint of the main window's page (see startup_paint.h).
  StartupPaint paint_;
  uint32_t close_requests_ = 0;
  int last_x_ = 0, last_y_ = 0, last_w_ = 0, last_h_ = 0;
  // The places and sizes given that the window manager has not confirmed yet.
  UnconfirmedGeometry unconfirmed_;
  // Where the backdrop's pixels are kept on the X server between uses (server_picture.h);
  // before the backdrop, which may be a surface over it.
  ServerPicture backdrop_picture_;
  CairoSurface backdrop_;
  CairoPattern backdrop_pattern_;  // the backdrop fitted to the window, or none
  // Whether the kept picture's shared pixels hold the backdrop as it is, one to one with the
  // window's pixels: the page's first frame is composed over them (see compose_page).
  bool backdrop_pixels_kept_ = false;
  bool drawing_direct_ = false;
  // The view's own window, whose invalidations tell its page's frames (watch_view_frames);
  // null while they are not told apart.
  GdkWindow* view_window_ = nullptr;
  double backdrop_width_ = 0, backdrop_height_ = 0;  // logical pixels
  std::string backdrop_address_;

  mutable std::mutex mutex_;
  WindowSnapshot snap_;
  std::function<void(velmora_shell::WindowEvent&)> handler_;
};

}  // namespace velmora_desktop
