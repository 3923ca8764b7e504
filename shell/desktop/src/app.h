// The desktop shell's application handle: the web context, the windows, events, tasks, the
// clock, shortcuts, capture, the kept preview and exit. GTK runs on the main thread only; the
// members the back end calls from other threads queue their work to it or read under a lock.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "g_ref.h"
#include "main_queue.h"
#include "velmora_shell/shell.h"
#include "velmora_shell/system_clock.h"
#include "window.h"

namespace velmora_desktop {

class Tray;
class TestHook;

class App final : public velmora_shell::AppHandle, public velmora_shell::TaskRuntime {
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
  velmora_shell::Clock& clock() override { return clock_; }
  velmora_shell::Status open_url(const std::string& url) override;
  velmora_shell::Status open_url_watched(const std::string& url,
                                         std::function<void(std::string)> failed) override;
  void keep_preview(const std::string& path,
                    std::shared_ptr<const velmora_shell::PictureBytes> bytes) override;
  velmora_shell::Status register_shortcut(const velmora_shell::Shortcut& shortcut) override;
  velmora_shell::Status create_tray(velmora_shell::TraySpec spec) override;
  velmora_shell::Expected<std::optional<velmora_shell::WindowMonitor>> pointer_monitor() override;
  velmora_shell::Expected<std::vector<velmora_shell::CaptureMonitor>> capture_monitors() override;
  velmora_shell::Expected<velmora_shell::RgbaImage> capture_monitor(
      const velmora_shell::CaptureMonitor& monitor) override;
  velmora_shell::Expected<velmora_shell::RgbaImage> capture_monitor_reusing(
      const velmora_shell::CaptureMonitor& monitor, velmora_shell::PictureBytes buffer) override;
  velmora_shell::Expected<velmora_shell::RgbCapture> capture_monitor_part(
      const velmora_shell::CaptureMonitor& monitor, int64_t rx, int64_t ry, uint32_t pw,
      uint32_t ph) override;
  std::optional<std::string> screen_unreadable() override;
  void wait_uncovered_drawn(int64_t x, int64_t y, uint32_t width, uint32_t height,
                            std::chrono::milliseconds quiet,
                            std::chrono::milliseconds ceiling) override;
  const velmora_shell::AppContext& context() const override { return context_; }
  void request_exit(int code) override;

  // TaskRuntime
  velmora_shell::Status spawn(std::function<void()> task) override;
  velmora_shell::Status spawn_thread(std::function<void()> body) override;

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
  // The X server reported a change of its screen: once its reports have settled, every window
  // that the change left on no monitor comes back on the screen (Window::keep_on_screen).
  static void on_screen_changed(gpointer self);
  static gboolean on_screen_settled(gpointer self);
  bool screen_pass_due_ = false;

  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer self);
  static void on_asset_scheme(WebKitURISchemeRequest* request, gpointer self);

  velmora_shell::ShellBuilder builder_;
  velmora_shell::AppContext context_;
  MainQueue queue_;
  velmora_shell::SystemClock clock_;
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

}  // namespace velmora_desktop
