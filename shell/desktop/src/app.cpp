// The desktop shell's application: start-up of the web context and the windows, events,
// tasks, the clock, shortcuts, capture, the kept preview and exit.
#include "app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hex_digit.h"
#include "icon_pixbuf.h"
#include "opener.h"
#include "rules.h"
#include "schemes.h"
#include "test_hook.h"
#include "tray.h"
#include "x11_bits.h"

#include "velmora_x11/x11.h"

namespace velmora_desktop {

// Defined here so that app.h can do with a forward declaration and need not include the X11
// header.
struct App::Grab {
  std::unique_ptr<velmora_x11::ShortcutGrab> grab;
};

App::App(velmora_shell::ShellBuilder builder, velmora_shell::AppContext context)
    : builder_(std::move(builder)), context_(std::move(context)) {}

// Stands here and not in the header because the unique_ptr members need Tray, TestHook and Grab as
// complete types to delete them.
App::~App() = default;

void App::log(const std::string& line) const {
  // A log function given by the builder replaces the stderr line; the two are not both written.
  if (builder_.log_) {
    guard("log", [&] { builder_.log_(line); });
    return;
  }
  std::fprintf(stderr, "[%lld] %s\n", static_cast<long long>(std::time(nullptr)), line.c_str());
}

namespace {

// WEBVIEW2_DEFAULT_BACKGROUND_COLOR as AARRGGBB; white when unset or malformed.
GdkRGBA default_background() {
  GdkRGBA white{1, 1, 1, 1};
  const char* value = std::getenv("WEBVIEW2_DEFAULT_BACKGROUND_COLOR");
  if (value == nullptr || std::strlen(value) != 8) return white;
  unsigned int argb = 0;
  // Each digit shifts the earlier ones up by four bits. "80FF0000" becomes 0x80FF0000: alpha
  // 128/255, about 0.5, red 1, green and blue 0.
  for (int i = 0; i < 8; ++i) {
    const int v = hex_value(value[i]);
    if (v < 0) return white;
    argb = argb * 16 + static_cast<unsigned>(v);
  }
  return GdkRGBA{((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0, (argb & 0xff) / 255.0,
                 ((argb >> 24) & 0xff) / 255.0};
}

}  // namespace

velmora_shell::Status App::start() {
  // Labels are the keys of windows_, where emplace would silently drop a second window of the same
  // label, so duplicates are refused before anything is built.
  for (size_t i = 0; i < context_.windows.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (context_.windows[i].label == context_.windows[j].label) {
        return velmora_shell::Status::failure("two windows are labelled " +
                                              context_.windows[i].label);
      }
    }
  }

  // The pages paint on the processor. Painting through GL, which without a GPU driver is a
  // software renderer compiling every new shader with LLVM, kept the web process in the
  // compiler for seconds before a page's first frames, and kept GL textures besides: painting
  // on the processor, the web processes held about a third less at rest and grew half as much
  // over recognitions. The web processes inherit the setting; one that the user gave is kept.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);

  std::string data = web_data_folder(context_.identifier);
  std::string cache = web_cache_folder(context_.identifier);
  // Start-up goes on without the folder; mode 0700 keeps a newly made one to the user alone.
  if (g_mkdir_with_parents(data.c_str(), 0700) != 0)
    log("Cannot make the web view data folder " + data);
  g_mkdir_with_parents(cache.c_str(), 0700);
  data_manager_ = GRef<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  web_context_ =
      GRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data_manager_.get()));
  // The pages come from the program itself and every frozen picture has an address of its own:
  // a browser's memory cache would keep each picture, decoded, long after it was shown.
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Both schemes are registered before any window is created, so that no page load can come ahead
  // of its handler. The handlers get this App as a bare pointer, so it must outlive the web
  // context.
  webkit_web_context_register_uri_scheme(web_context_.get(), std::string(kAppScheme).c_str(),
                                         &App::on_app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_.get(), std::string(kAssetScheme).c_str(),
                                         &App::on_asset_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security,
                                                        std::string(kAssetScheme).c_str());
  // Only the asset scheme is opened to cross-origin requests: a page served under the app scheme
  // has another origin than the assets it fetches.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kAssetScheme).c_str());

  // Every window carries the product's icon (taskbar, window switcher).
  if (GRef<GdkPixbuf> icon = pixbuf_from_icon(context_.default_window_icon)) {
    gtk_window_set_default_icon(icon.get());
  }

  const GdkRGBA background = default_background();
  WebKitWebView* first = nullptr;
  // The first window is created with a null view, and each later one is handed the first window's
  // view, so the order in the context decides which window the others are given.
  for (const velmora_shell::WindowSettings& settings : context_.windows) {
    auto window = std::make_shared<Window>(*this, settings);
    window->create(web_context_.get(), first, background);
    if (first == nullptr) first = window->view();
    windows_.emplace(settings.label, std::move(window));
  }

  // Comes after the loop because the screen pass walks windows_, which is complete from here on.
  x_watch_screen_changes(gdk_display_get_default(), &App::on_screen_changed, this);

  hook_ = TestHook::start(*this);

  // Runs last, so that the setup step can already find every window by its label.
  if (builder_.setup_) guard("setup", [&] { builder_.setup_(*this); });
  return {};
}

std::shared_ptr<velmora_shell::Window> App::get_window(std::string_view label) const {
  auto it = windows_.find(label);
  // A destroyed window stays in the map, so its state is checked too, and its label then answers
  // like an unknown one.
  if (it == windows_.end() || it->second->snapshot().destroyed) return nullptr;
  return it->second;
}

std::vector<std::shared_ptr<Window>> App::windows() const {
  std::vector<std::shared_ptr<Window>> out;
  // Goes by the context's list, not the map, to give the windows in their configured order:
  // "main", "about" stays so, where the map would put "about" first. Unlike get_window, this does
  // not leave out destroyed windows.
  for (const velmora_shell::WindowSettings& s : context_.windows) {
    auto it = windows_.find(s.label);
    if (it != windows_.end()) out.push_back(it->second);
  }
  return out;
}

void App::emit(std::string_view event, velmora_shell::JsonText payload) {
  // The name is copied into a string because the caller's view may be gone by the time a queued
  // task runs.
  queue_.run_or_post([this, name = std::string(event), text = std::move(payload.text)] {
    emit_on_main(name, text);
  });
}

void App::emit_on_main(const std::string& event, const std::string& payload_text) {
  const auto replace = nlohmann::json::error_handler_t::replace;
  // The payload is already JSON text and is encoded once more, as a string literal, so the page
  // receives text to parse: event "tick" with {"n":1} gives event("tick", "{\"n\":1}"). The
  // leading test makes the script do nothing in a page without the shell object. With `replace`,
  // invalid UTF-8 turns into U+FFFD, where dump would otherwise throw.
  std::string script = "window.__VELMORA_SHELL__ && window.__VELMORA_SHELL__.event(" +
                       nlohmann::json(event).dump(-1, ' ', false, replace) + ", " +
                       nlohmann::json(payload_text).dump(-1, ' ', false, replace) + ")";
  for (const auto& window : windows()) window->run_in_page(script);
}

void App::run_on_main_thread(std::function<void()> task) {
  queue_.post([this, task = std::move(task)] { guard("main-thread task", task); });
}

velmora_shell::Status App::open_url(const std::string& url) {
  return open_with_system(url);
}

velmora_shell::Status App::open_url_watched(const std::string& url,
                                            std::function<void(std::string)> failed) {
  return open_with_system(url, std::move(failed));
}

void App::dispatch_command(const std::string& window_label, std::string name,
                           velmora_shell::CommandArgs args,
                           std::function<void(velmora_shell::CommandReply)> resolve) {
  // `name` and `resolve` are passed without a move because both are needed again below when the
  // command goes unhandled.
  velmora_shell::CommandCall call{*this, window_label, name, std::move(args), resolve};
  bool handled = false;
  if (builder_.command_handler_) {
    guard("command " + name, [&] { handled = builder_.command_handler_(call); });
  }
  // A missing handler and one that returns false end in the same reply, so the page is not left
  // waiting for an answer.
  if (!handled) resolve(velmora_shell::CommandReply::failure("Command " + name + " not found"));
}

uint32_t App::presentation_time() {
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
  uint32_t press = last_press_time_.load();
  // A press counts for less than 5000 ms: one 4999 ms old still gives its X time, one 5000 ms old
  // gives 0. Its age is measured on the steady clock, which changes of the system time do not
  // move.
  if (press != 0 && now_ms - last_press_at_ms_.load() < 5000) return press;
  return 0;
}

velmora_shell::Status App::register_shortcut(const velmora_shell::Shortcut& shortcut) {
  auto grab = velmora_x11::ShortcutGrab::start(
      shortcut, [this, shortcut](velmora_shell::ShortcutState state, uint32_t x_time) {
        // Only a press is noted, not a release, and it is noted before the event is queued, so
        // that the handler, run later, finds this press through presentation_time. The two fields
        // are atomic because this callback need not run on the main thread.
        if (state == velmora_shell::ShortcutState::Pressed) {
          last_press_time_ = x_time;
          last_press_at_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
        }
        queue_.post([this, shortcut, state] {
          if (builder_.shortcut_handler_) {
            guard("shortcut", [&] {
              builder_.shortcut_handler_(*this, velmora_shell::ShortcutEvent{shortcut, state});
            });
          }
        });
      });
  if (!grab) return velmora_shell::Status::failure(grab.error());
  auto holder = std::make_unique<Grab>();
  holder->grab = std::move(grab.value());
  // grabs_ is changed through the main queue. The holder becomes a shared_ptr because a closure
  // owning a unique_ptr could not be copied; the task then moves the grab into an entry of its
  // own, which stays until the App is destroyed.
  queue_.run_or_post([this, h = std::shared_ptr<Grab>(std::move(holder))]() mutable {
    grabs_.push_back(std::make_unique<Grab>(std::move(*h)));
  });
  return {};
}

void App::on_screen_changed(gpointer self) {
  auto* app = static_cast<App*>(self);
  // Reports that come while a pass is due are merged into it, and the timer runs from the first
  // one: reports at 0, 40 and 90 ms give one pass at about 100 ms, and one at 120 ms starts
  // another.
  if (app->screen_pass_due_) return;
  app->screen_pass_due_ = true;
  // One change arrives as several reports (the old mode let go, the screen resized, the new
  // mode set): the windows are looked at once they have stopped coming.
  constexpr guint kSettleMs = 100;
  g_timeout_add(kSettleMs, &App::on_screen_settled, self);
}

gboolean App::on_screen_settled(gpointer self) {
  auto* app = static_cast<App*>(self);
  // Cleared before the windows are looked at, so that a change reported during the pass starts a
  // new timer and is not lost.
  app->screen_pass_due_ = false;
  for (const auto& window : app->windows()) window->keep_on_screen();
  return G_SOURCE_REMOVE;
}

velmora_shell::Expected<std::optional<velmora_shell::WindowMonitor>> App::pointer_monitor() {
  using Result = velmora_shell::Expected<std::optional<velmora_shell::WindowMonitor>>;
  auto monitor = velmora_x11::monitor_of_pointer();
  if (!monitor) return Result::failure(monitor.error());
  // No monitor under the pointer is a success with an empty value, distinct from the failure
  // above.
  if (!monitor.value()) return std::optional<velmora_shell::WindowMonitor>();
  const velmora_shell::CaptureMonitor& m = *monitor.value();
  // GDK gives every window of the display one scale; the windows are made before setup.
  const double scale = windows_.empty() ? 1.0 : windows_.begin()->second->snapshot().scale;
  return std::optional<velmora_shell::WindowMonitor>(
      velmora_shell::WindowMonitor{{m.x, m.y}, {m.width, m.height}, scale});
}

velmora_shell::Expected<std::vector<velmora_shell::CaptureMonitor>> App::capture_monitors() {
  return velmora_x11::list_monitors();
}

velmora_shell::Expected<velmora_shell::RgbaImage> App::capture_monitor(
    const velmora_shell::CaptureMonitor& monitor) {
  return velmora_x11::capture_rect(monitor.x, monitor.y, monitor.width, monitor.height);
}

velmora_shell::Expected<velmora_shell::RgbaImage> App::capture_monitor_reusing(
    const velmora_shell::CaptureMonitor& monitor, velmora_shell::PictureBytes buffer) {
  return velmora_x11::capture_rect(monitor.x, monitor.y, monitor.width, monitor.height,
                                   std::move(buffer));
}

velmora_shell::Expected<velmora_shell::RgbCapture> App::capture_monitor_part(
    const velmora_shell::CaptureMonitor& monitor, int64_t rx, int64_t ry, uint32_t pw,
    uint32_t ph) {
  return velmora_x11::capture_monitor_part(monitor, rx, ry, pw, ph);
}

std::optional<std::string> App::screen_unreadable() {
  return velmora_x11::screen_unreadable();
}

void App::wait_uncovered_drawn(int64_t x, int64_t y, uint32_t width, uint32_t height,
                               std::chrono::milliseconds quiet, std::chrono::milliseconds ceiling) {
  velmora_x11::wait_uncovered_drawn(x, y, width, height, quiet, ceiling);
}

void App::activate() {
  if (builder_.activate_) guard("activate", [&] { builder_.activate_(*this); });
}

void App::end_on_display_loss(const std::string& why) {
  static std::atomic<bool> ending{false};
  // exchange returns the old value, so just one thread sees false and goes on to end the process;
  // later callers must not return, and sleep until it is gone.
  if (ending.exchange(true)) {
    // Another thread is ending the process already.
    for (;;) pause();
  }
  log("Velmora OCR ends: " + why + ".");
  // _exit does not flush stdio, so buffered output would be lost without this.
  std::fflush(nullptr);
  // The event loop cannot run without its display: end here, as request_exit does.
  _exit(1);
}

void App::request_exit(int code) {
  queue_.run_or_post([this, code] {
    // The tray is flushed here because _exit skips its destructor too; the exit goes through the
    // queue so that tray_ is touched on the main thread.
    if (tray_) tray_->flush();
    std::fflush(nullptr);
    // Detached workers may still run: static destructors under them could crash, so none run.
    _exit(code);
  });
}

velmora_shell::Status App::create_tray(velmora_shell::TraySpec spec) {
  if (!queue_.on_main_thread())
    return velmora_shell::Status::failure("the tray is made on the main thread");
  // One tray for the life of the App: a second request fails and leaves the first untouched.
  if (tray_) return velmora_shell::Status::failure("the tray icon exists already");
  velmora_shell::Status status;
  // The tray comes back as the pointer, and how its making went through `status`, which is passed
  // on to the caller.
  tray_ = Tray::create(*this, std::move(spec), status);
  return status;
}

velmora_shell::Status App::spawn(std::function<void()> task) {
  // Tasks have no pool: each gets a thread of its own, just as spawn_thread gives.
  return spawn_thread(std::move(task));
}

velmora_shell::Status App::spawn_thread(std::function<void()> body) {
  try {
    // Nothing joins the thread, and its body uses this App through guard, so the App must outlive
    // it. The std::thread constructor throws when the system has no thread to give, which becomes
    // a failed status below.
    std::thread([this, body = std::move(body)] { guard("thread", body); }).detach();
  } catch (const std::exception& e) {
    return velmora_shell::Status::failure(std::string("cannot start a thread: ") + e.what());
  }
  return {};
}

void App::on_app_scheme(WebKitURISchemeRequest* request, gpointer self) {
  // `self` is the App given at registration; a C callback has no object of its own, hence the
  // static member.
  serve_app_request(*static_cast<App*>(self), request);
}

void App::on_asset_scheme(WebKitURISchemeRequest* request, gpointer self) {
  serve_asset_request(*static_cast<App*>(self), request);
}

void App::keep_preview(const std::string& path,
                       std::shared_ptr<const velmora_shell::PictureBytes> bytes) {
  char buffer[PATH_MAX];
  // Resolved before the lock is taken, so that readers do not wait on the file system.
  std::string resolved =
      ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
  std::lock_guard lock(kept_mutex_);
  kept_path_ = std::move(resolved);
  // A path that cannot be resolved clears the bytes as well, so the earlier preview is let go even
  // though no new one takes its place.
  kept_bytes_ = kept_path_.empty() ? nullptr : std::move(bytes);
}

std::shared_ptr<const velmora_shell::PictureBytes> App::kept_preview(const std::string& real_path,
                                                                     uint64_t file_size) const {
  std::lock_guard lock(kept_mutex_);
  // A kept preview of 1000 bytes is not given for a file that now has 1200. An empty path cannot
  // match by accident, since no bytes are kept with it. The shared pointer returned keeps the
  // bytes alive even if the preview is dropped or replaced meanwhile.
  if (real_path != kept_path_ || !kept_bytes_ || kept_bytes_->size() != file_size) return nullptr;
  return kept_bytes_;
}

void App::drop_kept_preview(const std::string& real_path) {
  std::lock_guard lock(kept_mutex_);
  // A newer preview may have taken the place of the one just served, and it must stay.
  if (real_path != kept_path_) return;
  kept_path_.clear();
  kept_bytes_.reset();
}

}  // namespace velmora_desktop
