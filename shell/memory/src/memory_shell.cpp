// The in-memory shell's own part: construction and end, run(), the app handle's core, the
// tracked threads, the main-thread queue, the log and the failure boundary.
#include <stdexcept>
#include <system_error>

#include "velmora_shell/memory_shell.h"
#include "velmora_shell/os_error.h"
#include "window_slot.h"

namespace velmora_shell::memory {

MemoryShell::MemoryShell() : MemoryShell(std::make_shared<ManualClock>()) {}

MemoryShell::MemoryShell(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), main_thread_(std::this_thread::get_id()) {
  // Stays null when another kind of clock was injected, and manual_clock() then throws. It owns
  // nothing; clock_ keeps the object alive.
  manual_ = dynamic_cast<ManualClock*>(clock_.get());
  monitors_.push_back(FakeMonitor{CaptureMonitor{"screen-0", 0, 0, 1920, 1080}, 1.0});
}

MemoryShell::~MemoryShell() {
  {
    std::lock_guard lock(mutex_);
    // Set before the joins: from here start_thread() refuses and run_on_main_thread() drops its
    // task, so threads_ can't grow again and the loop below ends.
    stopping_ = true;
  }
  // The shell layer's clocks end their sleeps on stop_all(); another injected clock is the
  // test's to stop.
  if (auto* clock = dynamic_cast<StoppableClock*>(clock_.get())) clock->stop_all();
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    if (threads.empty()) break;
    // Joined without the lock, because each thread takes mutex_ at its end to lower running_;
    // joining with it held would deadlock.
    for (auto& thread : threads) thread.join();
  }
}

Status MemoryShell::run(ShellBuilder builder, AppContext context) {
  {
    std::lock_guard lock(mutex_);
    // A second run() fails here, before anything of the first one is replaced.
    if (ran_) return Status::failure("the shell already runs");
    ran_ = true;
    main_thread_ = std::this_thread::get_id();
    states_ = std::move(builder.states_);
    command_handler_ = std::move(builder.command_handler_);
    shortcut_handler_ = std::move(builder.shortcut_handler_);
    failure_hook_ = std::move(builder.failure_hook_);
    context_ = std::move(context);
  }
  // The lock is released by now, as setup may call methods such as get_window() or emit() that
  // take the non-recursive mutex_. Windows come first so that setup can find them.
  for (const auto& settings : context_.windows) add_window(settings);
  if (builder.setup_) {
    auto setup = std::move(builder.setup_);
    // A setup that throws is noted under "setup" in failures(), yet run() still answers success.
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
  // A closed window keeps its slot but is answered like an unknown label.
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

const AppContext& MemoryShell::context() const {
  return context_;
}

void MemoryShell::request_exit(int code) {
  std::lock_guard lock(mutex_);
  // The first code stays, while every call is logged: request_exit(0) followed by request_exit(3)
  // leaves 0 and two records.
  if (!exit_code_) exit_code_ = code;
  records_.push_back({RecordKind::App, "app", "request_exit", std::to_string(code)});
}

std::optional<int> MemoryShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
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
  // Counted before the thread exists, so a wait_idle() right after a spawn can't find zero while
  // the body has yet to begin.
  ++running_;
  try {
    threads_.emplace_back([this, body = std::move(body), where = std::string(where)] {
      // The guard keeps an exception from leaving the thread, which would end the process. The
      // count drops only afterwards, so once wait_idle() answers true, a failure of the body is
      // already in failures().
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

void MemoryShell::fail_thread_creation(bool fail) {
  std::lock_guard lock(mutex_);
  fail_threads_ = fail;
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
    // Runs without the lock, so the task may queue more through run_on_main_thread(); those run in
    // this same call. A task that throws counts as run too.
    guard("main thread task", task);
    ++count;
  }
}

bool MemoryShell::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [&] { return running_ == 0; });
}

bool MemoryShell::settle(std::chrono::milliseconds timeout) {
  // Real time, whatever clock was injected: a thread asleep on a ManualClock that nobody advances
  // makes this answer false. The deadline is checked only between rounds, so the queue runs at
  // least once even with a zero timeout.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    run_main_queue();
    std::unique_lock lock(mutex_);
    // Both are read under one lock. A thread queues its tasks before its count drops, so zero
    // threads and an empty queue together mean none of its work is left.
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
    // Copied so that the hook runs without the lock and may call the shell itself.
    hook = failure_hook_;
  }
  if (!hook) return;
  // An exception from the hook ends here; failures_ already holds the entry, and on a tracked
  // thread it would otherwise end the process.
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

}  // namespace velmora_shell::memory
