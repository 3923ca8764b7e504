// The in-memory shell: the shell interface without a screen, for the back end's tests.
//
//   velmora_shell::memory::MemoryShell shell;                 // manual clock, one 1920x1080
//   monitor ShellBuilder builder;
//   builder.manage(std::make_shared<OcrState>()).on_command(dispatch);
//   ASSERT_TRUE(shell.run(std::move(builder), context).ok());  // creates windows, runs setup
//   auto reply = shell.invoke("main", "hide_window", nlohmann::json{{"label", "result"}});
//   shell.settle();                      // main-thread queue and tracked threads until quiet
//   EXPECT_EQ(shell.window_ops("result").back().operation, "hide");
//   shell.manual_clock().advance(std::chrono::seconds(10));  // wakes sleepers whose time has come
//
// What it records, in one ordered log (records()): every window operation as it takes effect
// (window label, operation named after the Window member, its arguments as text), every event
// (name, payload text) and the app-level calls (open_url, register_shortcut, create_tray,
// request_exit) under the subject "app".
//
// Threads: the thread that constructed the shell is its main thread (run() rebinds it to the
// caller). Window setters called there take effect at once; from other threads they are
// queued to the main-thread queue, which runs only inside run_main_queue() / settle().
// Window getters read the current state from any thread without waiting. Tasks and worker
// threads run on real threads, each inside the failure boundary, and are tracked:
// wait_idle() waits until all have finished. The destructor stops every sleep on the clock
// and joins every thread.
//
// Test controls (all thread-safe): monitors (capture list with scale factors, or a fixed
// current monitor per window, or a failure of the listing), the pointer's place, captures per
// monitor name (a picture, a failure text, or an exception thrown as a library may throw one),
// failures for thread creation, shortcut registration, tray creation and the URL opener.
//
// This header includes the shell's other parts, one class each: ManualClock (manual_clock.h),
// the windows and their state (memory_window.h), PendingReply (pending_reply.h), the log's
// Record (memory_record.h), FakeMonitor (fake_monitor.h); the machine's clock that a test may
// inject is the shell layer's SystemClock. The shell's own sources go by job: memory_shell.cpp
// (run, threads, main-thread queue, log), shell_windows.cpp, shell_screen.cpp (monitors,
// pointer, captures), shell_calls.cpp (commands, opener, shortcut, tray).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "velmora_shell/fake_monitor.h"
#include "velmora_shell/manual_clock.h"
#include "velmora_shell/memory_record.h"
#include "velmora_shell/memory_window.h"
#include "velmora_shell/pending_reply.h"
#include "velmora_shell/shell.h"
#include "velmora_shell/system_clock.h"

namespace velmora_shell::memory {

// The machine's clock, as tests that run in real time inject it.
using SystemClock = velmora_shell::SystemClock;

class MemoryShell : public Shell, public AppHandle, public TaskRuntime {
 public:
  // One monitor "screen-0" at 0,0, 1920x1080, scale 1; a ManualClock.
  MemoryShell();
  // With an injected clock (e.g. SystemClock for tests that load real models).
  explicit MemoryShell(std::shared_ptr<Clock> clock);
  ~MemoryShell() override;
  MemoryShell(const MemoryShell&) = delete;
  MemoryShell& operator=(const MemoryShell&) = delete;

  // ---- Shell
  Status run(ShellBuilder builder, AppContext context) override;

  // ---- AppHandle
  const StateRegistry& states() const override;
  std::shared_ptr<Window> get_window(std::string_view label) const override;
  void emit(std::string_view event, JsonText payload) override;
  void run_on_main_thread(std::function<void()> task) override;
  TaskRuntime& tasks() override { return *this; }
  Clock& clock() override { return *clock_; }
  Status open_url(const std::string& url) override;
  Status open_url_watched(const std::string& url, std::function<void(std::string)> failed) override;
  void keep_preview(const std::string& path,
                    std::shared_ptr<const velmora_shell::PictureBytes> bytes) override;
  Status register_shortcut(const Shortcut& shortcut) override;
  Status create_tray(TraySpec spec) override;
  Expected<std::optional<WindowMonitor>> pointer_monitor() override;
  Expected<std::vector<CaptureMonitor>> capture_monitors() override;
  Expected<RgbaImage> capture_monitor(const CaptureMonitor& monitor) override;
  const AppContext& context() const override;
  void request_exit(int code) override;

  // ---- TaskRuntime
  Status spawn(std::function<void()> task) override;
  Status spawn_thread(std::function<void()> body) override;

  // ---- test side: the clock
  // The ManualClock (fails a check when another clock was injected).
  ManualClock& manual_clock();

  // ---- test side: main thread and threads
  // Runs queued main-thread tasks (and tasks they queue) until the queue is empty; answers
  // how many ran. Call it on the main thread.
  int run_main_queue();
  // Waits until no tracked task or thread runs; false on timeout.
  bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Alternates run_main_queue() and wait_idle() until both are quiet; false on timeout.
  bool settle(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  int running_threads() const;
  bool on_main_thread() const;

  // ---- test side: the log
  std::vector<Record> records() const;
  std::vector<Record> window_ops(std::string_view label) const;
  // Payload texts of one event, in order.
  std::vector<std::string> events(std::string_view name) const;
  void clear_records();
  // Where-texts of exceptions that reached the failure boundary (also passed to the hook).
  std::vector<std::string> failures() const;

  // ---- test side: windows
  // Adds a window outside run() (run() adds the context's windows).
  void add_window(const WindowSettings& settings);
  std::optional<WindowState> window_state(std::string_view label) const;
  // Moves/resizes a window as the user or window manager would (not recorded).
  void place_window(std::string_view label, PhysicalPosition position, PhysicalSize size);
  // Makes every operation of that window fail with `text` (nothing: succeed again).
  void fail_window(std::string_view label, std::optional<std::string> text);
  // Fixes the window's current monitor (nothing on a monitor when `monitor` is nullopt);
  // clear_window_monitor() returns to the monitor holding the window's centre, else the
  // nearest one.
  void set_window_monitor(std::string_view label, std::optional<WindowMonitor> monitor);
  void clear_window_monitor(std::string_view label);

  // Fires a close request on the main thread; answers whether the window closed.
  bool request_close(std::string_view label);
  // Fires another window event (Focused, Moved, ...) to the window's handler.
  void fire_window_event(std::string_view label, WindowEventKind kind);

  // ---- test side: commands (call on the main thread)
  // Invokes a command as a page of `window_label` would and waits for its answer (running
  // the main-thread queue and waiting for threads while none came); a handler that never
  // answers gives the failure "no reply".
  CommandReply invoke(std::string_view window_label, std::string_view name, CommandArgs args,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Invokes without waiting.
  std::shared_ptr<PendingReply> invoke_async(std::string_view window_label, std::string_view name,
                                             CommandArgs args);

  // ---- test side: monitors and captures
  void set_monitors(std::vector<FakeMonitor> monitors);
  void set_capture(std::string_view monitor_name, RgbaImage picture);
  void fail_capture(std::string_view monitor_name, std::string text);
  // Makes the capture of that monitor throw std::runtime_error(text).
  void throw_on_capture(std::string_view monitor_name, std::string text);
  // Makes listing the monitors fail with `text` (nothing: list them again); pointer_monitor()
  // fails with it too.
  void fail_monitor_listing(std::optional<std::string> text);
  // Puts the mouse pointer there (virtual-screen pixels; at 0,0 until told).
  void set_pointer(PhysicalPosition position);

  // ---- test side: tray, shortcut, opener, threads, exit
  void fail_thread_creation(bool fail);
  void fail_shortcut_registration(std::optional<std::string> text);
  void fail_tray(std::optional<std::string> text);
  void fail_open_url(std::optional<std::string> text);
  // Ends the handlers started so far through open_url_watched with the failure `text`.
  void end_opened_urls_with_failure(const std::string& text);
  std::vector<Shortcut> registered_shortcuts() const;
  bool has_tray() const;
  std::optional<TraySpec> tray() const;
  // Calls the tray's handlers on the main thread.
  void click_tray_menu(const std::string& item_id);
  void fire_tray_icon(const TrayIconEvent& event);
  // Calls the shortcut handler on the main thread when the shortcut is registered; answers
  // whether it was.
  bool press_shortcut(const Shortcut& shortcut, ShortcutState state = ShortcutState::Pressed);
  std::vector<std::string> opened_urls() const;
  // The preview last handed over through keep_preview, with its bytes; nothing before one.
  std::optional<std::pair<std::string, std::shared_ptr<const velmora_shell::PictureBytes>>>
  kept_preview() const;
  std::optional<int> exit_code() const;

 private:
  friend class MemoryWindow;

  void record(RecordKind kind, std::string subject, std::string operation, std::string args);
  void report_failure(std::exception_ptr error, std::string_view where);
  void guard(std::string_view where, const std::function<void()>& fn);
  Status start_thread(std::function<void()> body, std::string_view where);
  // Applies `op` to the window now (main thread) or queues it, recording it when applied.
  Status window_setter(const std::string& label, std::string operation, std::string args,
                       std::function<void(WindowState&)> op);
  std::optional<WindowMonitor> monitor_of(const WindowState& window,
                                          const std::optional<WindowMonitor>* fixed) const;
  double scale_of(const WindowState& window) const;
  // The monitor holding the point, else the nearest; nothing without monitors (lock held).
  std::optional<WindowMonitor> monitor_at_point(int64_t x, int64_t y) const;

  std::shared_ptr<Clock> clock_;
  ManualClock* manual_ = nullptr;
  std::thread::id main_thread_;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable idle_;
  StateRegistry states_;
  CommandHandler command_handler_;
  ShortcutHandler shortcut_handler_;
  FailureHook failure_hook_;
  AppContext context_;
  bool ran_ = false;
  std::vector<Record> records_;
  std::vector<std::string> failures_;
  std::deque<std::function<void()>> main_queue_;
  std::map<std::string, std::shared_ptr<WindowSlot>, std::less<>> windows_;
  std::vector<FakeMonitor> monitors_;
  std::map<std::string, Expected<RgbaImage>, std::less<>> captures_;
  std::map<std::string, std::string, std::less<>> capture_throws_;
  std::optional<std::string> monitor_listing_failure_;
  PhysicalPosition pointer_;
  bool fail_threads_ = false;
  std::optional<std::string> shortcut_failure_;
  std::optional<std::string> tray_failure_;
  std::optional<std::string> open_url_failure_;
  std::vector<std::function<void(std::string)>> open_url_watchers_;
  std::vector<Shortcut> shortcuts_;
  std::optional<TraySpec> tray_;
  std::vector<std::string> opened_urls_;
  std::optional<std::pair<std::string, std::shared_ptr<const velmora_shell::PictureBytes>>>
      kept_preview_;
  std::optional<int> exit_code_;
  int running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velmora_shell::memory
