#include "velmora_shell/memory_shell.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "velmora_shell/os_error.h"

namespace velmora_shell::memory {

namespace {

std::string number_text(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return "?";
  return std::string(buffer, end);
}

std::string bool_text(bool value) {
  return value ? "true" : "false";
}

std::string shortcut_text(const Shortcut& shortcut) {
  std::string text;
  auto bits = uint32_t(shortcut.modifiers);
  if (bits & uint32_t(Modifier::Control)) text += "Control+";
  if (bits & uint32_t(Modifier::Alt)) text += "Alt+";
  if (bits & uint32_t(Modifier::Shift)) text += "Shift+";
  if (bits & uint32_t(Modifier::Super)) text += "Super+";
  return text + shortcut.key;
}

int32_t to_physical(double logical, double scale) {
  return int32_t(std::lround(logical * scale));
}

}  // namespace

// ---- clocks ---------------------------------------------------------------------------------

ManualClock::ManualClock()
    : steady_(std::chrono::steady_clock::time_point(std::chrono::hours(1000))),
      system_(std::chrono::system_clock::from_time_t(1767225600)) {}  // 2026-01-01 00:00 UTC

std::chrono::steady_clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

std::chrono::system_clock::time_point ManualClock::system_now() const {
  std::lock_guard lock(mutex_);
  return system_;
}

bool ManualClock::sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (stopped_ || stop.stop_requested()) return false;
  auto deadline = steady_ + duration;
  ++sleepers_;
  changed_.notify_all();
  changed_.wait(lock, stop, [&] { return stopped_ || steady_ >= deadline; });
  --sleepers_;
  changed_.notify_all();
  return !stopped_ && steady_ >= deadline;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  steady_ += by;
  system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
  changed_.notify_all();
}

void ManualClock::set_system_now(std::chrono::system_clock::time_point when) {
  std::lock_guard lock(mutex_);
  system_ = when;
}

int ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

bool ManualClock::wait_for_sleepers(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return sleepers_ >= count; });
}

void ManualClock::stop_all() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

std::chrono::steady_clock::time_point SystemClock::now() const {
  return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point SystemClock::system_now() const {
  return std::chrono::system_clock::now();
}

bool SystemClock::sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  bool stopped = changed_.wait_for(lock, stop, duration, [&] { return stopped_; });
  return !stopped && !stop.stop_requested();
}

void SystemClock::stop_all() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

// ---- replies --------------------------------------------------------------------------------

bool PendingReply::ready() const {
  std::lock_guard lock(mutex_);
  return reply_.has_value();
}

std::optional<CommandReply> PendingReply::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return reply_.has_value(); });
  return reply_;
}

int PendingReply::times_resolved() const {
  std::lock_guard lock(mutex_);
  return resolved_;
}

void PendingReply::resolve(CommandReply reply) {
  std::lock_guard lock(mutex_);
  ++resolved_;
  if (!reply_) reply_.emplace(std::move(reply));
  changed_.notify_all();
}

// ---- windows --------------------------------------------------------------------------------

struct MemoryShell::Slot {
  WindowState state;
  std::optional<std::optional<WindowMonitor>> fixed_monitor;
  std::optional<std::string> failure;
  std::function<void(WindowEvent&)> handler;
  std::shared_ptr<MemoryWindow> window;
};

class MemoryWindow : public Window {
 public:
  MemoryWindow(MemoryShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  const std::string& label() const override { return label_; }

  Status show() override {
    return set("show", "", [](WindowState& w) {
      w.visible = true;
      w.minimized = false;
    });
  }
  Status hide() override {
    return set("hide", "", [](WindowState& w) {
      w.visible = false;
      w.focused = false;
    });
  }
  Status set_focus() override {
    return set("set_focus", "", [](WindowState& w) { w.focused = true; });
  }
  Status minimize() override {
    return set("minimize", "", [](WindowState& w) {
      w.minimized = true;
      w.focused = false;
    });
  }
  Status center() override {
    return set("center", "", [this](WindowState& w) {
      std::optional<WindowMonitor> monitor = shell_.monitor_of(w, fixed_monitor());
      if (!monitor && !shell_.monitors_.empty()) {
        const auto& first = shell_.monitors_.front();
        monitor = WindowMonitor{{first.monitor.x, first.monitor.y},
                                {first.monitor.width, first.monitor.height},
                                first.scale_factor};
      }
      if (!monitor) return;
      w.position.x =
          monitor->position.x + (int32_t(monitor->size.width) - int32_t(w.size.width)) / 2;
      w.position.y =
          monitor->position.y + (int32_t(monitor->size.height) - int32_t(w.size.height)) / 2;
    });
  }
  Status set_size_logical(double width, double height) override {
    return set("set_size_logical", number_text(width) + "," + number_text(height),
               [this, width, height](WindowState& w) {
                 double scale = scale_locked(w);
                 w.size.width = uint32_t(std::max(0, to_physical(width, scale)));
                 w.size.height = uint32_t(std::max(0, to_physical(height, scale)));
               });
  }
  Status set_position_logical(double x, double y) override {
    return set("set_position_logical", number_text(x) + "," + number_text(y),
               [this, x, y](WindowState& w) {
                 double scale = scale_locked(w);
                 w.position = {to_physical(x, scale), to_physical(y, scale)};
               });
  }
  Status set_position_physical(int32_t x, int32_t y) override {
    return set("set_position_physical", std::to_string(x) + "," + std::to_string(y),
               [x, y](WindowState& w) {
                 w.position = {x, y};
               });
  }
  Status cover_monitor(const WindowMonitor& monitor) override {
    return set("cover_monitor",
               std::to_string(monitor.position.x) + "," + std::to_string(monitor.position.y) + "," +
                   std::to_string(monitor.size.width) + "," + std::to_string(monitor.size.height),
               [monitor](WindowState& w) {
                 w.position = monitor.position;
                 w.size = monitor.size;
               });
  }
  Status set_ignore_cursor_events(bool ignore) override {
    return set("set_ignore_cursor_events", bool_text(ignore),
               [ignore](WindowState& w) { w.ignore_cursor_events = ignore; });
  }
  Status set_content_protected(bool enabled) override {
    return set("set_content_protected", bool_text(enabled),
               [enabled](WindowState& w) { w.content_protected = enabled; });
  }

  Expected<PhysicalPosition> outer_position() const override {
    std::lock_guard lock(shell_.mutex_);
    auto slot = live_slot();
    if (!slot) return Expected<PhysicalPosition>::failure(gone());
    if (slot->failure) return Expected<PhysicalPosition>::failure(*slot->failure);
    return slot->state.position;
  }
  Expected<PhysicalSize> outer_size() const override {
    std::lock_guard lock(shell_.mutex_);
    auto slot = live_slot();
    if (!slot) return Expected<PhysicalSize>::failure(gone());
    if (slot->failure) return Expected<PhysicalSize>::failure(*slot->failure);
    return slot->state.size;
  }
  Expected<bool> is_visible() const override {
    std::lock_guard lock(shell_.mutex_);
    auto slot = live_slot();
    if (!slot) return Expected<bool>::failure(gone());
    if (slot->failure) return Expected<bool>::failure(*slot->failure);
    return slot->state.visible;
  }
  Expected<std::optional<WindowMonitor>> current_monitor() const override {
    using Answer = Expected<std::optional<WindowMonitor>>;
    std::lock_guard lock(shell_.mutex_);
    auto slot = live_slot();
    if (!slot) return Answer::failure(gone());
    if (slot->failure) return Answer::failure(*slot->failure);
    return shell_.monitor_of(slot->state, fixed_pointer(*slot));
  }

  void on_window_event(std::function<void(WindowEvent&)> handler) override {
    std::lock_guard lock(shell_.mutex_);
    auto it = shell_.windows_.find(label_);
    if (it != shell_.windows_.end()) it->second->handler = std::move(handler);
  }

 private:
  std::string gone() const { return "window " + label_ + " is closed"; }

  // Both below run with the shell's lock held.
  MemoryShell::Slot* live_slot() const {
    auto it = shell_.windows_.find(label_);
    if (it == shell_.windows_.end() || !it->second->state.exists) return nullptr;
    return it->second.get();
  }
  static const std::optional<WindowMonitor>* fixed_pointer(const MemoryShell::Slot& slot) {
    return slot.fixed_monitor ? &*slot.fixed_monitor : nullptr;
  }
  const std::optional<WindowMonitor>* fixed_monitor() const {
    auto slot = live_slot();
    return slot ? fixed_pointer(*slot) : nullptr;
  }
  double scale_locked(const WindowState& w) const {
    auto monitor = shell_.monitor_of(w, fixed_monitor());
    if (monitor) return monitor->scale_factor;
    return shell_.monitors_.empty() ? 1.0 : shell_.monitors_.front().scale_factor;
  }

  Status set(std::string operation, std::string args, std::function<void(WindowState&)> op) {
    return shell_.window_setter(label_, std::move(operation), std::move(args), std::move(op));
  }

  MemoryShell& shell_;
  std::string label_;
};

// ---- the shell ------------------------------------------------------------------------------

MemoryShell::MemoryShell() : MemoryShell(std::make_shared<ManualClock>()) {}

MemoryShell::MemoryShell(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), main_thread_(std::this_thread::get_id()) {
  manual_ = dynamic_cast<ManualClock*>(clock_.get());
  monitors_.push_back(FakeMonitor{CaptureMonitor{"screen-0", 0, 0, 1920, 1080}, 1.0});
}

MemoryShell::~MemoryShell() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (manual_) manual_->stop_all();
  if (auto* system = dynamic_cast<SystemClock*>(clock_.get())) system->stop_all();
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    if (threads.empty()) break;
    for (auto& thread : threads) thread.join();
  }
}

Status MemoryShell::run(ShellBuilder builder, AppContext context) {
  {
    std::lock_guard lock(mutex_);
    if (ran_) return Status::failure("the shell already runs");
    ran_ = true;
    main_thread_ = std::this_thread::get_id();
    states_ = std::move(builder.states_);
    command_handler_ = std::move(builder.command_handler_);
    shortcut_handler_ = std::move(builder.shortcut_handler_);
    failure_hook_ = std::move(builder.failure_hook_);
    context_ = std::move(context);
  }
  for (const auto& settings : context_.windows) add_window(settings);
  if (builder.setup_) {
    auto setup = std::move(builder.setup_);
    guard("setup", [&] { setup(*this); });
  }
  return {};
}

const StateRegistry& MemoryShell::states() const {
  return states_;
}

std::shared_ptr<Window> MemoryShell::get_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second->state.exists) return nullptr;
  return it->second->window;
}

void MemoryShell::emit(std::string_view event, JsonText payload) {
  record(RecordKind::Event, std::string(event), "", std::move(payload.text));
}

void MemoryShell::run_on_main_thread(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  main_queue_.push_back(std::move(task));
}

Status MemoryShell::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  if (open_url_failure_) return Status::failure(*open_url_failure_);
  opened_urls_.push_back(url);
  records_.push_back({RecordKind::App, "app", "open_url", url});
  return {};
}

Status MemoryShell::open_url_watched(const std::string& url,
                                     std::function<void(std::string)> failed) {
  Status opened = open_url(url);
  if (opened && failed) {
    std::lock_guard lock(mutex_);
    open_url_watchers_.push_back(std::move(failed));
  }
  return opened;
}

void MemoryShell::end_opened_urls_with_failure(const std::string& text) {
  std::vector<std::function<void(std::string)>> watchers;
  {
    std::lock_guard lock(mutex_);
    watchers.swap(open_url_watchers_);
  }
  for (auto& failed : watchers) failed(text);
}

Status MemoryShell::register_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  if (shortcut_failure_) return Status::failure(*shortcut_failure_);
  shortcuts_.push_back(shortcut);
  records_.push_back({RecordKind::App, "app", "register_shortcut", shortcut_text(shortcut)});
  return {};
}

Status MemoryShell::create_tray(TraySpec spec) {
  std::lock_guard lock(mutex_);
  if (tray_failure_) return Status::failure(*tray_failure_);
  std::string ids;
  for (const auto& item : spec.menu) ids += (ids.empty() ? "" : ",") + item.id;
  tray_ = std::move(spec);
  records_.push_back({RecordKind::App, "app", "create_tray", ids});
  return {};
}

Expected<std::vector<CaptureMonitor>> MemoryShell::capture_monitors() {
  std::lock_guard lock(mutex_);
  if (monitor_listing_failure_) {
    return Expected<std::vector<CaptureMonitor>>::failure(*monitor_listing_failure_);
  }
  std::vector<CaptureMonitor> list;
  for (const auto& m : monitors_) list.push_back(m.monitor);
  return list;
}

Expected<RgbaImage> MemoryShell::capture_monitor(const CaptureMonitor& monitor) {
  std::lock_guard lock(mutex_);
  if (auto thrown = capture_throws_.find(monitor.name); thrown != capture_throws_.end()) {
    throw std::runtime_error(thrown->second);
  }
  auto it = captures_.find(monitor.name);
  if (it == captures_.end()) {
    return Expected<RgbaImage>::failure("no picture of monitor " + monitor.name);
  }
  return it->second;
}

const AppContext& MemoryShell::context() const {
  return context_;
}

void MemoryShell::request_exit(int code) {
  std::lock_guard lock(mutex_);
  if (!exit_code_) exit_code_ = code;
  records_.push_back({RecordKind::App, "app", "request_exit", std::to_string(code)});
}

Status MemoryShell::spawn(std::function<void()> task) {
  return start_thread(std::move(task), "task");
}

Status MemoryShell::spawn_thread(std::function<void()> body) {
  return start_thread(std::move(body), "thread");
}

Status MemoryShell::start_thread(std::function<void()> body, std::string_view where) {
  std::lock_guard lock(mutex_);
  if (fail_threads_ || stopping_) {
    return Status::failure(velmora_shell::os_error_text(EAGAIN));
  }
  ++running_;
  try {
    threads_.emplace_back([this, body = std::move(body), where = std::string(where)] {
      guard(where, body);
      std::lock_guard done(mutex_);
      --running_;
      idle_.notify_all();
    });
  } catch (const std::system_error& error) {
    --running_;
    return Status::failure(velmora_shell::os_error_text(error.code().value()));
  }
  return {};
}

ManualClock& MemoryShell::manual_clock() {
  if (!manual_) throw std::logic_error("this shell runs on another clock");
  return *manual_;
}

int MemoryShell::run_main_queue() {
  int count = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (main_queue_.empty()) return count;
      task = std::move(main_queue_.front());
      main_queue_.pop_front();
    }
    guard("main thread task", task);
    ++count;
  }
}

bool MemoryShell::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [&] { return running_ == 0; });
}

bool MemoryShell::settle(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    run_main_queue();
    std::unique_lock lock(mutex_);
    if (running_ == 0 && main_queue_.empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Wake when threads end, or look again soon for work they queued.
    idle_.wait_for(lock, std::chrono::milliseconds(2), [&] { return running_ == 0; });
  }
}

int MemoryShell::running_threads() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool MemoryShell::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

void MemoryShell::record(RecordKind kind, std::string subject, std::string operation,
                         std::string args) {
  std::lock_guard lock(mutex_);
  records_.push_back({kind, std::move(subject), std::move(operation), std::move(args)});
}

std::vector<Record> MemoryShell::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<Record> MemoryShell::window_ops(std::string_view label) const {
  std::lock_guard lock(mutex_);
  std::vector<Record> list;
  for (const auto& r : records_) {
    if (r.kind == RecordKind::WindowOp && r.subject == label) list.push_back(r);
  }
  return list;
}

std::vector<std::string> MemoryShell::events(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> list;
  for (const auto& r : records_) {
    if (r.kind == RecordKind::Event && r.subject == name) list.push_back(r.arguments);
  }
  return list;
}

void MemoryShell::clear_records() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

std::vector<std::string> MemoryShell::failures() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

void MemoryShell::report_failure(std::exception_ptr error, std::string_view where) {
  FailureHook hook;
  {
    std::lock_guard lock(mutex_);
    failures_.emplace_back(where);
    hook = failure_hook_;
  }
  if (!hook) return;
  try {
    hook(error, where);
  } catch (...) {
  }
}

void MemoryShell::guard(std::string_view where, const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    report_failure(std::current_exception(), where);
  }
}

// ---- windows, test side -----------------------------------------------------------------------

void MemoryShell::add_window(const WindowSettings& settings) {
  std::lock_guard lock(mutex_);
  auto slot = std::make_shared<Slot>();
  slot->state.settings = settings;
  slot->state.visible = settings.visible;
  slot->state.content_protected = settings.content_protected;
  double scale = monitors_.empty() ? 1.0 : monitors_.front().scale_factor;
  slot->state.size = {uint32_t(std::max(0, to_physical(settings.width, scale))),
                      uint32_t(std::max(0, to_physical(settings.height, scale)))};
  if (!monitors_.empty()) {
    const auto& m = monitors_.front().monitor;
    if (settings.fullscreen) {
      slot->state.position = {m.x, m.y};
      slot->state.size = {m.width, m.height};
    } else if (settings.center) {
      slot->state.position = {m.x + (int32_t(m.width) - int32_t(slot->state.size.width)) / 2,
                              m.y + (int32_t(m.height) - int32_t(slot->state.size.height)) / 2};
    }
  }
  slot->window = std::make_shared<MemoryWindow>(*this, settings.label);
  windows_[settings.label] = std::move(slot);
}

std::optional<WindowState> MemoryShell::window_state(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second->state;
}

void MemoryShell::place_window(std::string_view label, PhysicalPosition position,
                               PhysicalSize size) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  it->second->state.position = position;
  it->second->state.size = size;
}

void MemoryShell::fail_window(std::string_view label, std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second->failure = std::move(text);
}

void MemoryShell::set_window_monitor(std::string_view label, std::optional<WindowMonitor> monitor) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second->fixed_monitor = monitor;
}

void MemoryShell::clear_window_monitor(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second->fixed_monitor.reset();
}

std::optional<WindowMonitor> MemoryShell::monitor_of(
    const WindowState& window, const std::optional<WindowMonitor>* fixed) const {
  if (fixed) return *fixed;
  return monitor_at_point(int64_t(window.position.x) + window.size.width / 2,
                          int64_t(window.position.y) + window.size.height / 2);
}

std::optional<WindowMonitor> MemoryShell::monitor_at_point(int64_t x, int64_t y) const {
  std::vector<CaptureMonitor> list;
  for (const auto& m : monitors_) list.push_back(m.monitor);
  auto index = nearest_monitor(list, x, y);
  if (!index) return std::nullopt;
  const FakeMonitor& m = monitors_[*index];
  return WindowMonitor{
      {m.monitor.x, m.monitor.y}, {m.monitor.width, m.monitor.height}, m.scale_factor};
}

Expected<std::optional<WindowMonitor>> MemoryShell::pointer_monitor() {
  std::lock_guard lock(mutex_);
  if (monitor_listing_failure_) {
    return Expected<std::optional<WindowMonitor>>::failure(*monitor_listing_failure_);
  }
  return monitor_at_point(pointer_.x, pointer_.y);
}

void MemoryShell::set_pointer(PhysicalPosition position) {
  std::lock_guard lock(mutex_);
  pointer_ = position;
}

Status MemoryShell::window_setter(const std::string& label, std::string operation, std::string args,
                                  std::function<void(WindowState&)> op) {
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second->state.exists) {
      return Status::failure("window " + label + " is closed");
    }
    if (it->second->failure) return Status::failure(*it->second->failure);
  }
  auto apply = [this, label, operation = std::move(operation), args = std::move(args),
                op = std::move(op)] {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second->state.exists) return;
    op(it->second->state);
    records_.push_back({RecordKind::WindowOp, label, operation, args});
  };
  if (on_main_thread()) {
    apply();
  } else {
    run_on_main_thread(std::move(apply));
  }
  return {};
}

bool MemoryShell::request_close(std::string_view label) {
  std::function<void(WindowEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second->state.exists) return false;
    handler = it->second->handler;
  }
  WindowEvent event{WindowEventKind::CloseRequested};
  if (handler) guard("window event", [&] { handler(event); });
  if (event.prevent_close) return false;
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  it->second->state.exists = false;
  it->second->state.visible = false;
  records_.push_back({RecordKind::WindowOp, std::string(label), "close", ""});
  return true;
}

void MemoryShell::fire_window_event(std::string_view label, WindowEventKind kind) {
  std::function<void(WindowEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second->state.exists) return;
    handler = it->second->handler;
    if (kind == WindowEventKind::Focused) it->second->state.focused = true;
    if (kind == WindowEventKind::Unfocused) it->second->state.focused = false;
  }
  WindowEvent event{kind};
  if (handler) guard("window event", [&] { handler(event); });
}

// ---- commands ---------------------------------------------------------------------------------

std::shared_ptr<PendingReply> MemoryShell::invoke_async(std::string_view window_label,
                                                        std::string_view name, CommandArgs args) {
  auto pending = std::make_shared<PendingReply>();
  CommandHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = command_handler_;
  }
  CommandCall call{*this, std::string(window_label), std::string(name), std::move(args),
                   [pending](CommandReply reply) { pending->resolve(std::move(reply)); }};
  bool handled = false;
  bool threw = true;
  guard("command " + std::string(name), [&] {
    handled = handler && handler(call);
    threw = false;
  });
  if (threw && !pending->ready()) {
    pending->resolve(CommandReply::failure("Command " + std::string(name) + " failed"));
  } else if (!threw && !handled) {
    pending->resolve(CommandReply::failure("Command " + std::string(name) + " not found"));
  }
  return pending;
}

CommandReply MemoryShell::invoke(std::string_view window_label, std::string_view name,
                                 CommandArgs args, std::chrono::milliseconds timeout) {
  auto pending = invoke_async(window_label, name, std::move(args));
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pending->ready() && std::chrono::steady_clock::now() < deadline) {
    run_main_queue();
    pending->wait(std::chrono::milliseconds(2));
  }
  auto reply = pending->wait(std::chrono::milliseconds(0));
  if (!reply) return CommandReply::failure("no reply");
  return *reply;
}

// ---- monitors, captures, tray, shortcut, opener -------------------------------------------------

void MemoryShell::set_monitors(std::vector<FakeMonitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void MemoryShell::set_capture(std::string_view monitor_name, RgbaImage picture) {
  std::lock_guard lock(mutex_);
  capture_throws_.erase(std::string(monitor_name));
  captures_.insert_or_assign(std::string(monitor_name), Expected<RgbaImage>(std::move(picture)));
}

void MemoryShell::fail_capture(std::string_view monitor_name, std::string text) {
  std::lock_guard lock(mutex_);
  capture_throws_.erase(std::string(monitor_name));
  captures_.insert_or_assign(std::string(monitor_name),
                             Expected<RgbaImage>::failure(std::move(text)));
}

void MemoryShell::throw_on_capture(std::string_view monitor_name, std::string text) {
  std::lock_guard lock(mutex_);
  capture_throws_.insert_or_assign(std::string(monitor_name), std::move(text));
}

void MemoryShell::fail_monitor_listing(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  monitor_listing_failure_ = std::move(text);
}

void MemoryShell::fail_thread_creation(bool fail) {
  std::lock_guard lock(mutex_);
  fail_threads_ = fail;
}

void MemoryShell::fail_shortcut_registration(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  shortcut_failure_ = std::move(text);
}

void MemoryShell::fail_tray(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  tray_failure_ = std::move(text);
}

void MemoryShell::fail_open_url(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  open_url_failure_ = std::move(text);
}

std::vector<Shortcut> MemoryShell::registered_shortcuts() const {
  std::lock_guard lock(mutex_);
  return shortcuts_;
}

bool MemoryShell::has_tray() const {
  std::lock_guard lock(mutex_);
  return tray_.has_value();
}

std::optional<TraySpec> MemoryShell::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

void MemoryShell::click_tray_menu(const std::string& item_id) {
  std::function<void(AppHandle&, const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (tray_) handler = tray_->on_menu;
  }
  if (handler) guard("tray menu", [&] { handler(*this, item_id); });
}

void MemoryShell::fire_tray_icon(const TrayIconEvent& event) {
  std::function<void(AppHandle&, const TrayIconEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (tray_) handler = tray_->on_icon;
  }
  if (handler) guard("tray icon", [&] { handler(*this, event); });
}

bool MemoryShell::press_shortcut(const Shortcut& shortcut, ShortcutState state) {
  ShortcutHandler handler;
  {
    std::lock_guard lock(mutex_);
    bool registered = false;
    for (const auto& s : shortcuts_) registered = registered || s == shortcut;
    if (!registered) return false;
    handler = shortcut_handler_;
  }
  if (handler) {
    guard("shortcut", [&] { handler(*this, ShortcutEvent{shortcut, state}); });
  }
  return true;
}

std::vector<std::string> MemoryShell::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

void MemoryShell::keep_preview(const std::string& path,
                               std::shared_ptr<const velmora_shell::PictureBytes> bytes) {
  std::lock_guard lock(mutex_);
  kept_preview_.emplace(path, std::move(bytes));
}

std::optional<std::pair<std::string, std::shared_ptr<const velmora_shell::PictureBytes>>>
MemoryShell::kept_preview() const {
  std::lock_guard lock(mutex_);
  return kept_preview_;
}

std::optional<int> MemoryShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace velmora_shell::memory
