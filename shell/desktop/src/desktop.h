// Internals of the desktop shell: the application handle, the windows, the main-thread queue,
// the page schemes, the tray and the test hook. Every GTK and WebKit call happens on the main
// thread; the public members of App and Window that the back end calls from other threads
// either read a snapshot under a lock or queue their work to the main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velmora_shell/shell.h"

namespace velmora_desktop {

// Owns one reference of a GObject.
template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* object) : object_(object) {}  // adopts a reference
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  GRef(GRef&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  GRef& operator=(GRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = other.object_;
      other.object_ = nullptr;
    }
    return *this;
  }
  ~GRef() { reset(); }
  static GRef take_new_ref(T* object) {
    return GRef(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
  }
  void reset() {
    if (object_) g_object_unref(object_);
    object_ = nullptr;
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// Owns a cairo surface.
struct SurfaceRelease {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

// One-shot tasks for the main thread, run in the order they were posted.
class MainQueue {
 public:
  void bind_to_current_thread() { main_thread_ = std::this_thread::get_id(); }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  void post(std::function<void()> task);
  // Runs `task` at once on the main thread, or posts it from any other.
  void run_or_post(std::function<void()> task);

 private:
  static gboolean drain(gpointer self);
  std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
};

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
  void on_window_event(std::function<void(velmora_shell::WindowEvent&)> handler) override;

  // ---- main thread only ----
  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_.get()); }
  const velmora_shell::WindowSettings& settings() const { return settings_; }
  // Runs a script in the page once its bridge is ready (queued until then).
  void run_in_page(std::string script);
  void start_dragging();
  WindowSnapshot snapshot() const;
  bool page_ready() const { return page_ready_; }
  // Mapped but kept off the screen until its page has painted after a show.
  bool awaiting_first_frame() const { return awaiting_frame_; }
  // How many close requests the window manager has passed on to the window (main thread).
  uint32_t close_requests() const { return close_requests_; }
  // Bridge messages of this window's page.
  void handle_message(JSCValue* message, WebKitScriptMessageReply* reply);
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
  void move_physical(int32_t x, int32_t y);
  void present();
  void ask_page_for_frame();
  // Maps the window being shown, and gives it the focus asked for meanwhile.
  void map_now();
  void take_page_colour(const std::string& css_colour);
  // Makes the backdrop (or none) the window's background, fitted to its present size.
  void apply_backdrop();
  void reveal(uint64_t serial);
  static void on_page_painted(GObject* view, GAsyncResult* result, gpointer data);
  static void on_page_held(GObject* view, GAsyncResult* result, gpointer data);
  static gboolean on_frame_wait_over(gpointer data);
  // Draws the hidden view once, into a one-pixel picture, so that it takes in a frame that its
  // page finished as the window was being hidden (see on_hidden_frame_due).
  void take_in_hidden_frame();
  static gboolean on_hidden_frame_due(gpointer data);
  // Moves the window (GTK's logical coordinates) and makes the snapshot tell the new place.
  void move_to(int x, int y);
  void do_center();
  void do_focus();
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
  bool awaiting_frame_ = false;
  bool frame_asked_ = false;
  bool focus_when_mapped_ = false;
  // While a window with a backdrop waits for its page, it is on the screen whole, showing the
  // backdrop, and draws its page into one pixel only.
  bool page_drawing_held_ = false;
  uint64_t show_serial_ = 0;
  uint32_t close_requests_ = 0;
  // Counts the window's shows and hides: a take-in due for an earlier hide is not made.
  uint64_t visibility_serial_ = 0;
  int last_x_ = 0, last_y_ = 0, last_w_ = 0, last_h_ = 0;
  // A size given to the window (logical pixels) that its view has not been allocated yet; 0 when
  // none.
  int pending_w_ = 0, pending_h_ = 0;
  // A place given to the shown window (logical pixels) that the window manager has not confirmed
  // yet, and the places it was known at before that move: answers that still tell those are
  // older than the move.
  bool pending_move_ = false;
  int pending_x_ = 0, pending_y_ = 0;
  int before_move_x_[2] = {0, 0}, before_move_y_[2] = {0, 0};
  std::unique_ptr<cairo_surface_t, SurfaceRelease> backdrop_;
  double backdrop_width_ = 0, backdrop_height_ = 0;  // logical pixels
  std::string backdrop_address_;

  mutable std::mutex mutex_;
  WindowSnapshot snap_;
  std::function<void(velmora_shell::WindowEvent&)> handler_;
};

class Tray;
class TestHook;

class App final : public velmora_shell::AppHandle,
                  public velmora_shell::TaskRuntime,
                  public velmora_shell::Clock {
 public:
  App(velmora_shell::ShellBuilder builder, velmora_shell::AppContext context);
  ~App() override;

  // Main thread: builds the web context and the windows, runs the setup step.
  velmora_shell::Status start();

  // AppHandle
  const velmora_shell::StateRegistry& states() const override { return builder_.states_; }
  std::shared_ptr<velmora_shell::Window> get_window(std::string_view label) const override;
  void emit(std::string_view event, velmora_shell::JsonText payload) override;
  void run_on_main_thread(std::function<void()> task) override;
  velmora_shell::TaskRuntime& tasks() override { return *this; }
  velmora_shell::Clock& clock() override { return *this; }
  velmora_shell::Status open_url(const std::string& url) override;
  velmora_shell::Status open_url_watched(const std::string& url,
                                         std::function<void(std::string)> failed) override;
  void keep_preview(const std::string& path,
                    std::shared_ptr<const velmora_shell::PictureBytes> bytes) override;
  velmora_shell::Status register_shortcut(const velmora_shell::Shortcut& shortcut) override;
  velmora_shell::Status create_tray(velmora_shell::TraySpec spec) override;
  velmora_shell::Expected<std::vector<velmora_shell::CaptureMonitor>> capture_monitors() override;
  velmora_shell::Expected<velmora_shell::RgbaImage> capture_monitor(
      const velmora_shell::CaptureMonitor& monitor) override;
  const velmora_shell::AppContext& context() const override { return context_; }
  void request_exit(int code) override;

  // TaskRuntime
  velmora_shell::Status spawn(std::function<void()> task) override;
  velmora_shell::Status spawn_thread(std::function<void()> body) override;

  // Clock
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point system_now() const override {
    return std::chrono::system_clock::now();
  }
  bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) override;

  // ---- shell internals ----
  MainQueue& queue() { return queue_; }
  void log(const std::string& line) const;
  void guard(std::string_view where, const std::function<void()>& fn) const {
    velmora_shell::guarded(builder_.failure_hook_, where, fn);
  }
  // A command call from a window's page; answers `reply` exactly once.
  void dispatch_command(const std::string& window_label, std::string name,
                        velmora_shell::CommandArgs args,
                        std::function<void(velmora_shell::CommandReply)> resolve);
  // The X time of the newest press of a registered shortcut, or 0 (main thread).
  uint32_t presentation_time();
  std::vector<std::shared_ptr<Window>> windows() const;
  Tray* tray() { return tray_.get(); }
  void emit_on_main(const std::string& event, const std::string& payload_text);
  // Another start of the program asked for this one (main thread).
  void activate();
  // The kept preview's bytes when `real_path` (resolved) names it and the file still has their
  // size, else nullptr (the file is the truth); any thread.
  std::shared_ptr<const velmora_shell::PictureBytes> kept_preview(const std::string& real_path,
                                                                  uint64_t file_size) const;
  // Lets go of the kept preview once its page has had it whole.
  void drop_kept_preview(const std::string& real_path);
  // The X display is gone: one log line naming the cause, then the process ends with code 1.
  // Any thread; a second caller waits for the first one's end.
  [[noreturn]] void end_on_display_loss(const std::string& why);

 private:
  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer self);
  static void on_asset_scheme(WebKitURISchemeRequest* request, gpointer self);

  velmora_shell::ShellBuilder builder_;
  velmora_shell::AppContext context_;
  MainQueue queue_;
  GRef<WebKitWebsiteDataManager> data_manager_;
  GRef<WebKitWebContext> web_context_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;  // filled before setup
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<TestHook> hook_;
  struct Grab;
  std::vector<std::unique_ptr<Grab>> grabs_;
  mutable std::mutex kept_mutex_;
  std::string kept_path_;  // resolved
  std::shared_ptr<const velmora_shell::PictureBytes> kept_bytes_;
  std::atomic<uint32_t> last_press_time_{0};
  std::atomic<int64_t> last_press_at_ms_{0};
};

// The tray icon: a StatusNotifierItem on the session bus with an exported menu, an XEmbed
// status icon where only such a tray exists, or one log line where neither does.
class Tray {
 public:
  static std::unique_ptr<Tray> create(App& app, velmora_shell::TraySpec spec,
                                      velmora_shell::Status& status);
  virtual ~Tray() = default;
  // What a left click, a right click and a menu item do (also used by the test hook).
  virtual void activate() = 0;
  virtual void context_menu() = 0;
  virtual void choose(const std::string& item_id) = 0;
  // Sends what the session bus still holds for us, before the process ends.
  virtual void flush() = 0;
};

// The end-to-end tests' local socket; a stand-in that does nothing unless the build has it.
class TestHook {
 public:
  static std::unique_ptr<TestHook> start(App& app);
  virtual ~TestHook() = default;
};

// The icon as a new pixbuf (straight alpha), or nullptr when it holds no whole picture.
GdkPixbuf* pixbuf_from_icon(const velmora_shell::RgbaIcon& icon);

// The application and asset schemes' request handling.
void serve_app_request(App& app, WebKitURISchemeRequest* request);
void serve_asset_request(App& app, WebKitURISchemeRequest* request);

// The file an asset address names, opened, when it is a file of the preview folder; else the
// refusal the asset scheme answers with.
struct AssetFile {
  AssetFile() = default;
  AssetFile(AssetFile&& other) noexcept;
  AssetFile& operator=(AssetFile&&) = delete;
  ~AssetFile();
  bool ok() const { return fd >= 0; }

  int fd = -1;
  std::string real_path;  // resolved
  uint64_t size = 0;
  int status = 200;
  const char* reason = "OK";
  std::string text;
};
AssetFile open_asset(const char* uri);
// Reads `length` bytes from `first` on; false when the file ends before.
bool read_asset(const AssetFile& file, uint64_t first, size_t length, std::string& out);

}  // namespace velmora_desktop
