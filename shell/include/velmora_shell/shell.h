// The shell layer: everything the back end needs of windows, pages, the tray, the keyboard,
// the screen and the clock, behind one interface. Two implementations exist: the desktop
// shell (GTK 3, WebKitGTK, X11, D-Bus; shell/desktop/) and the in-memory shell for tests
// (shell/memory/). The back end includes this header and nothing of either implementation.
//
//   velmora_shell::ShellBuilder builder;
//   builder.manage(std::make_shared<OcrState>());
//   builder.on_command([](velmora_shell::CommandCall& call) { return dispatch(call); });
//   builder.on_setup([](velmora_shell::AppHandle& app) { setup(app); });
//   auto failed = shell.run(std::move(builder), std::move(context));  // returns only on failure
//                                                                       // (desktop) or after setup
//                                                                       // (in-memory)
//
// Thread safety: every AppHandle and Window member may be called from any thread. Setters are
// carried out on the main thread (at once when called there, queued otherwise, in call order);
// getters read a snapshot that the shell keeps current and never wait for the main thread.
// Commands, window events, tray events and setup run on the main thread; shortcut handlers
// run on the main thread too. Events may be emitted from any thread.
//
// Failures: operations that can fail answer Status / Expected<T> with a plain text; nothing
// throws out of the shell. Every callback the shell calls (commands, tasks, handlers) runs
// inside a boundary that reports an escaping exception to the ShellBuilder's failure hook
// and carries on.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "velmora_shell/picture_bytes.h"

#include <nlohmann/json.hpp>

namespace velmora_shell {

// ---- small result types -------------------------------------------------------------------

// Success, or a failure with its text.
class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status failure(std::string text) { return Status(std::move(text)); }
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return *error_; }

 private:
  explicit Status(std::string text) : error_(std::move(text)) {}
  std::optional<std::string> error_;
};

// A value, or a failure with its text.
template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  static Expected failure(std::string text) {
    Expected e;
    e.v_.template emplace<1>(std::move(text));
    return e;
  }
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_); }

 private:
  Expected() = default;
  std::variant<T, std::string> v_;
};

// JSON already written as text. Payloads and replies travel as text so that the back end's
// own serialiser decides key order and number forms.
struct JsonText {
  std::string text;
};

// ---- application configuration (what the shell is started with) ---------------------------

struct WindowSettings {
  std::string label;
  std::string url;  // page path in the page table, e.g. "index.html"
  std::string title;
  double width = 800;  // logical pixels
  double height = 600;
  bool center = false;
  bool fullscreen = false;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool visible = false;
  bool decorations = false;
  bool resizable = false;
  bool content_protected = false;
};

// 32-bit RGBA, straight alpha, rows from the top.
struct RgbaIcon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// The compiled-in page files. Lookup is an exact match of the whole key ("/index.html");
// a hit answers the decoded bytes, a miss (or an entry that fails to decode) nothing.
class PageAssets {
 public:
  virtual ~PageAssets() = default;
  virtual std::optional<std::string> lookup(std::string_view key) const = 0;
  virtual std::vector<std::string> keys() const = 0;
};

// URL patterns the opener accepts from pages ("https://*" and the like).
struct OpenerScope {
  std::vector<std::string> allow;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the web views' data folder
  std::vector<WindowSettings> windows;
  // The label of the window whose page keeps the sign-in session: the one window that may use
  // the protected store.
  std::string main_window;
  // The events each window's page may send to the pages, by window label. Every other event,
  // and every event from a window not listed, is the back end's alone: a page's emit of it is
  // refused.
  std::unordered_map<std::string, std::vector<std::string>> page_events;
  RgbaIcon default_window_icon;
  OpenerScope opener_scope;
  std::shared_ptr<const PageAssets> pages;
};

// ---- geometry -------------------------------------------------------------------------------

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// A window's current monitor: position and size in physical pixels of the virtual screen.
struct WindowMonitor {
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

// One monitor as the capture side lists it, physical pixels of the virtual screen.
struct CaptureMonitor {
  std::string name;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The monitor whose rectangle holds the point (x <= px < x + width, the same for y; the first
// in list order), else the one nearest to it (the shortest distance from the point to its
// rectangle, the first on a tie); nothing only when the list is empty.
inline std::optional<size_t> nearest_monitor(const std::vector<CaptureMonitor>& monitors, int64_t x,
                                             int64_t y) {
  std::optional<size_t> best;
  double best_distance = 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const CaptureMonitor& m = monitors[i];
    const int64_t right = int64_t(m.x) + m.width, bottom = int64_t(m.y) + m.height;
    if (m.x <= x && x < right && m.y <= y && y < bottom) return i;
    // How far the point lies outside the rectangle along each axis (0 where it is within).
    const double dx = double(x < m.x ? m.x - x : x >= right ? x - right + 1 : 0);
    const double dy = double(y < m.y ? m.y - y : y >= bottom ? y - bottom + 1 : 0);
    const double distance = dx * dx + dy * dy;
    if (!best || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

// A captured picture: 8-bit red, green, blue, alpha per pixel, rows from the top.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  PictureBytes pixels;
};

// The part of a W x H picture that a rectangle at (rx, ry) of size pw x ph relative to its
// top-left corner covers: its corner held to the picture, its size cut at the edges.
struct PictureCrop {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PictureCrop&) const = default;
};
inline PictureCrop crop_of_picture(int64_t rx, int64_t ry, uint32_t pw, uint32_t ph, uint32_t W,
                                   uint32_t H) {
  PictureCrop c;
  c.x = uint32_t(std::clamp<int64_t>(rx, 0, W));
  c.y = uint32_t(std::clamp<int64_t>(ry, 0, H));
  c.width = std::min(pw, W - c.x);
  c.height = std::min(ph, H - c.y);
  return c;
}

// A captured part of a monitor: 8-bit red, green, blue per pixel, rows from the top, and
// where its top-left pixel lies relative to the monitor's.
struct RgbCapture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
  uint32_t x = 0;
  uint32_t y = 0;
};

// The crop of an RGBA picture as RGB; the crop lies inside it. The plain form of what a shell
// may do faster.
inline RgbCapture crop_rgba_to_rgb(const RgbaImage& picture, const PictureCrop& crop) {
  RgbCapture out;
  out.width = crop.width;
  out.height = crop.height;
  out.x = crop.x;
  out.y = crop.y;
  resize_picture(out.pixels, size_t(crop.width) * crop.height * 3);
  uint8_t* dst = out.pixels.data();
  for (uint32_t row = 0; row < crop.height; ++row) {
    const uint8_t* src =
        picture.pixels.data() + (size_t(crop.y + row) * picture.width + crop.x) * 4;
    for (uint32_t col = 0; col < crop.width; ++col, src += 4, dst += 3) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
    }
  }
  return out;
}

// ---- windows --------------------------------------------------------------------------------

enum class WindowEventKind { CloseRequested, Focused, Unfocused, Moved, Resized, Destroyed };

struct WindowEvent {
  WindowEventKind kind;
  // For CloseRequested: set by a handler to keep the window.
  bool prevent_close = false;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Status center() = 0;
  virtual Status minimize() = 0;
  virtual Status set_size_logical(double width, double height) = 0;
  virtual Status set_position_logical(double x, double y) = 0;
  virtual Status set_position_physical(int32_t x, int32_t y) = 0;
  virtual Status set_ignore_cursor_events(bool ignore) = 0;
  virtual Status set_content_protected(bool enabled) = 0;

  virtual Expected<PhysicalPosition> outer_position() const = 0;
  virtual Expected<PhysicalSize> outer_size() const = 0;
  virtual Expected<bool> is_visible() const = 0;
  // The monitor that holds the window's centre, else the one nearest to it (nearest_monitor);
  // nothing only when the screen has no monitor at all.
  virtual Expected<std::optional<WindowMonitor>> current_monitor() const = 0;
  // Puts the window over the whole monitor: its top-left corner on the monitor's, its size the
  // monitor's (a full-screen window is then full-screen there). What current_monitor and the
  // outer position and size answer afterwards tell that monitor at once.
  virtual Status cover_monitor(const WindowMonitor& monitor) = 0;

  // One handler per window; a later call replaces it. Runs on the main thread.
  virtual void on_window_event(std::function<void(WindowEvent&)> handler) = 0;
};

// ---- commands -------------------------------------------------------------------------------

using CommandArgs = std::variant<nlohmann::json, std::vector<uint8_t>>;  // JSON or raw bytes
using CommandReply = Expected<JsonText>;  // failure text rejects the page's promise

class AppHandle;

struct CommandCall {
  AppHandle& app;
  std::string window_label;  // the calling window
  std::string name;
  CommandArgs args;
  // Answers the call exactly once. Set by the shell; the handler calls it before returning
  // true. Calling it after returning is allowed (a later answer).
  std::function<void(CommandReply)> resolve;
};

// Returns whether the name was a command; the shell rejects unhandled names with
// "Command <name> not found".
using CommandHandler = std::function<bool(CommandCall&)>;

// ---- global shortcuts -----------------------------------------------------------------------

enum class Modifier : uint32_t { None = 0, Alt = 1, Control = 2, Shift = 4, Super = 8 };
inline Modifier operator|(Modifier a, Modifier b) {
  return Modifier(uint32_t(a) | uint32_t(b));
}

struct Shortcut {
  Modifier modifiers = Modifier::Alt;
  std::string key = "Q";  // the physical key, as an upper-case letter or key name
  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

struct ShortcutEvent {
  Shortcut shortcut;
  ShortcutState state = ShortcutState::Pressed;
};

using ShortcutHandler = std::function<void(AppHandle&, const ShortcutEvent&)>;

// ---- tray -----------------------------------------------------------------------------------

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Down, Up };
enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  MouseButton button = MouseButton::Left;
  MouseButtonState button_state = MouseButtonState::Up;
};

struct TraySpec {
  RgbaIcon icon;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = false;
  std::function<void(AppHandle&, const std::string& item_id)> on_menu;
  std::function<void(AppHandle&, const TrayIconEvent&)> on_icon;
  // Whether a tray shows the icon: true once a tray host has taken it, false when none has
  // a short while after the tray was made. Called on the main thread at each change; a host
  // that appears later (after false) gives true.
  std::function<void(AppHandle&, bool host_present)> on_host;
};

// ---- clock and tasks ------------------------------------------------------------------------

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  virtual std::chrono::system_clock::time_point system_now() const = 0;
  // Sleeps for `duration`, or until `stop` is requested. Returns false when stopped early.
  virtual bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop = {}) = 0;
};

class TaskRuntime {
 public:
  virtual ~TaskRuntime() = default;
  // An async task of the run-time (recognition of a selection, the monitoring loop).
  virtual Status spawn(std::function<void()> task) = 0;
  // A detached worker thread (capture workers, engine loading, login callback server).
  // Failure means the thread could not be created.
  virtual Status spawn_thread(std::function<void()> body) = 0;
};

// ---- the application handle -----------------------------------------------------------------

// Managed states, looked up by type. Registered before the shell runs; live until exit.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  // The one instance of T; throws std::out_of_range when T was never managed (a wiring fault).
  template <class T>
  T& state() const {
    return *std::static_pointer_cast<T>(states_.at(std::type_index(typeid(T))));
  }
  template <class T>
  bool has() const {
    return states_.count(std::type_index(typeid(T))) != 0;
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  template <class T>
  T& state() const {
    return states().template state<T>();
  }
  virtual const StateRegistry& states() const = 0;

  // The window with that label, or nullptr.
  virtual std::shared_ptr<Window> get_window(std::string_view label) const = 0;

  // Sends an event with its JSON payload to every listener of every page.
  virtual void emit(std::string_view event, JsonText payload) = 0;

  // Queues a one-shot task to the main thread.
  virtual void run_on_main_thread(std::function<void()> task) = 0;

  virtual TaskRuntime& tasks() = 0;
  virtual Clock& clock() = 0;

  // Opens an address with the system's handler (no shell involved).
  virtual Status open_url(const std::string& url) = 0;

  // Opens an address like open_url; when the handler, once started, ends with a failure (it
  // found no program for the address, say), `failed` is called once with its text, from any
  // thread. A shell that cannot tell never calls it.
  virtual Status open_url_watched(const std::string& url, std::function<void(std::string)> failed) {
    (void)failed;
    return open_url(url);
  }

  // The preview file just written at `path` holds `bytes`. A shell that serves preview files
  // to the pages may answer the next request for that file from these bytes rather than read
  // it back; the file itself stays the truth (a file that is gone is not served). Any thread.
  virtual void keep_preview(const std::string& path, std::shared_ptr<const PictureBytes> bytes) {
    (void)path;
    (void)bytes;
  }

  virtual Status register_shortcut(const Shortcut& shortcut) = 0;

  virtual Status create_tray(TraySpec spec) = 0;

  // The monitor that holds the mouse pointer now (else the one nearest to it), with the scale
  // factor a window there has; nothing only when the screen has no monitor at all. Asks the
  // display server each time, so it tells the monitors as they are now. Any thread.
  virtual Expected<std::optional<WindowMonitor>> pointer_monitor() = 0;

  // The monitors in the capture library's order (or why they cannot be listed), and a
  // capture of one of them.
  virtual Expected<std::vector<CaptureMonitor>> capture_monitors() = 0;
  virtual Expected<RgbaImage> capture_monitor(const CaptureMonitor& monitor) = 0;
  // The same capture with its pixels written into `buffer` (the pixels of an earlier capture,
  // say), whose memory a shell reuses where it is large enough: a picture-sized buffer made
  // anew costs a page fault on each of its pages. This one captures anew and lets it go.
  virtual Expected<RgbaImage> capture_monitor_reusing(const CaptureMonitor& monitor,
                                                      PictureBytes buffer) {
    (void)buffer;
    return capture_monitor(monitor);
  }
  // The part of the monitor's capture that a rectangle at (rx, ry) of size pw x ph relative
  // to the monitor's top-left corner covers (crop_of_picture of the capture), as RGB. This
  // one reads the whole monitor and crops it; a shell may read only the part.
  virtual Expected<RgbCapture> capture_monitor_part(const CaptureMonitor& monitor, int64_t rx,
                                                    int64_t ry, uint32_t pw, uint32_t ph) {
    auto shot = capture_monitor(monitor);
    if (!shot) return Expected<RgbCapture>::failure(shot.error());
    const RgbaImage& picture = shot.value();
    if (picture.pixels.size() != uint64_t(picture.width) * picture.height * 4) {
      return Expected<RgbCapture>::failure("the capture's pixels do not match its size");
    }
    return crop_rgba_to_rgb(picture,
                            crop_of_picture(rx, ry, pw, ph, picture.width, picture.height));
  }
  // Waits until the screen in the rectangle (physical pixels of the virtual screen) shows again
  // what a window just hidden over it covered: the windows beneath have redrawn it, no drawing
  // there for `quiet`. Never longer than `ceiling`; a shell that cannot tell waits the ceiling
  // on its clock. Any thread but the main one.
  virtual void wait_uncovered_drawn(int64_t x, int64_t y, uint32_t width, uint32_t height,
                                    std::chrono::milliseconds quiet,
                                    std::chrono::milliseconds ceiling) {
    (void)x;
    (void)y;
    (void)width;
    (void)height;
    (void)quiet;
    clock().sleep_for(ceiling);
  }
  // Why no capture can read this desktop's screen (a Wayland session's), or nothing where
  // captures work. May ask the display server; any thread.
  virtual std::optional<std::string> screen_unreadable() { return std::nullopt; }

  virtual const AppContext& context() const = 0;

  // Ends the event loop; the process exits with `code`.
  virtual void request_exit(int code) = 0;
};

// ---- building and running -------------------------------------------------------------------

// Reports an exception that escaped a callback of the back end. `where` names the boundary.
using FailureHook = std::function<void(std::exception_ptr, std::string_view where)>;

class ShellBuilder {
 public:
  template <class T>
  ShellBuilder& manage(std::shared_ptr<T> state) {
    states_.manage(std::move(state));
    return *this;
  }
  ShellBuilder& on_command(CommandHandler handler) {
    command_handler_ = std::move(handler);
    return *this;
  }
  ShellBuilder& on_shortcut(ShortcutHandler handler) {
    shortcut_handler_ = std::move(handler);
    return *this;
  }
  ShellBuilder& on_setup(std::function<void(AppHandle&)> setup) {
    setup_ = std::move(setup);
    return *this;
  }
  // Another start of the program in this session asked this one to show itself (see
  // Shell::claim_single_instance). Runs on the main thread.
  ShellBuilder& on_activate(std::function<void(AppHandle&)> activate) {
    activate_ = std::move(activate);
    return *this;
  }
  ShellBuilder& on_failure(FailureHook hook) {
    failure_hook_ = std::move(hook);
    return *this;
  }
  // Where the shell writes its own log lines (the message alone, no time prefix); without
  // one they go to standard error.
  ShellBuilder& on_log(std::function<void(const std::string&)> log) {
    log_ = std::move(log);
    return *this;
  }

  StateRegistry states_;
  CommandHandler command_handler_;
  ShortcutHandler shortcut_handler_;
  std::function<void(AppHandle&)> setup_;
  std::function<void(AppHandle&)> activate_;
  FailureHook failure_hook_;
  std::function<void(const std::string&)> log_;
};

enum class InstanceClaim {
  First,       // no other copy runs: this process holds the session's name for the program
  HandedOver,  // another copy runs and was asked to show itself: this process ends now
};

class Shell {
 public:
  virtual ~Shell() = default;
  // One copy of the program per user session: claims the well-known name `identifier` on the
  // session bus, or, when another process holds it, asks that process to show itself (its
  // ShellBuilder's on_activate). Fails with a text when there is no session bus to ask; the
  // program then runs without the check. Called once, before run(); touches no file. Shells
  // without a session (the in-memory one) answer First.
  virtual Expected<InstanceClaim> claim_single_instance(const std::string& identifier) {
    (void)identifier;
    return InstanceClaim::First;
  }
  // Creates the configured windows (hidden), runs the setup step and the event loop. The
  // desktop shell returns only when it could not be built (the failure text); the process
  // ends through request_exit. The in-memory shell returns after setup.
  virtual Status run(ShellBuilder builder, AppContext context) = 0;
};

// The platform's shell and its compiled-in page table, as linked into the program: the desktop
// shell where it is built, otherwise a shell whose run() fails with its reason.
std::unique_ptr<Shell> make_platform_shell();
std::shared_ptr<const PageAssets> compiled_page_assets();

// Runs `fn`, reporting an escaping exception to `hook` (when set) instead of letting it end
// the process. Every shell implementation wraps the back end's callbacks in this.
inline void guarded(const FailureHook& hook, std::string_view where,
                    const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    if (hook) {
      try {
        hook(std::current_exception(), where);
      } catch (...) {
      }
    }
  }
}

}  // namespace velmora_shell
