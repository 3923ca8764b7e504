// The in-memory shell's windows, test side: adding, placing, failing and closing them, their
// monitors, and the road every window setter takes.
#include <algorithm>

#include "velmora_shell/memory_shell.h"
#include "window_slot.h"

namespace velmora_shell::memory {

// Builds the slot from the settings as if the window opened on the first monitor. Without
// fullscreen or center the position keeps its default.
void MemoryShell::add_window(const WindowSettings& settings) {
  std::lock_guard lock(mutex_);
  auto slot = std::make_shared<WindowSlot>();
  slot->state.settings = settings;
  slot->state.visible = settings.visible;
  slot->state.content_protected = settings.content_protected;
  // Settings are logical lengths: a width of 300 on a first monitor with scale 1.5 is stored as
  // 450.
  double scale = monitors_.empty() ? 1.0 : monitors_.front().scale_factor;
  slot->state.size = {uint32_t(std::max(0, to_physical(settings.width, scale))),
                      uint32_t(std::max(0, to_physical(settings.height, scale)))};
  if (!monitors_.empty()) {
    const auto& m = monitors_.front().monitor;
    // Fullscreen wins over center and replaces the size computed above with the monitor's.
    if (settings.fullscreen) {
      slot->state.position = {m.x, m.y};
      slot->state.size = {m.width, m.height};
    } else if (settings.center) {
      // The size must already be set here. A window 800 wide on a monitor at 0 that is 1920 wide
      // starts at x 560.
      slot->state.position = {m.x + (int32_t(m.width) - int32_t(slot->state.size.width)) / 2,
                              m.y + (int32_t(m.height) - int32_t(slot->state.size.height)) / 2};
    }
  }
  slot->window = std::make_shared<MemoryWindow>(*this, settings.label);
  // An existing window of this label is replaced with its handler, failure and fixed monitor.
  // Handles that look up by label then reach the new one.
  windows_[settings.label] = std::move(slot);
}

// Returns a copy, also for a closed window, whose exists flag is then false; nothing is returned
// for a label never added.
std::optional<WindowState> MemoryShell::window_state(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second->state;
}

// Writes the state directly, so unlike a setter it leaves no record and ignores a failure set on
// the window.
void MemoryShell::place_window(std::string_view label, PhysicalPosition position,
                               PhysicalSize size) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  it->second->state.position = position;
  it->second->state.size = size;
}

// Makes setters and state reads fail with this text until nothing is passed. Closing the window
// and firing events do not look at it.
void MemoryShell::fail_window(std::string_view label, std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second->failure = std::move(text);
}

// Passing nothing fixes the window to no monitor; clear_window_monitor is what returns it to the
// monitor found by its centre.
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
  // A given override is final even when it is empty, so there is no fallback to the centre here.
  if (fixed) return *fixed;
  // Adding in 64 bits keeps a position near the int32 limit from overflowing. At x 2000 with width
  // 100 the centre is 2050.
  return monitor_at_point(int64_t(window.position.x) + window.size.width / 2,
                          int64_t(window.position.y) + window.size.height / 2);
}

// Checks the window now to give the caller a status, then applies the change here or queues it.
// Off the main thread, success therefore means accepted, not yet done.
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
  // Everything is owned by the function, since it may run after the caller's arguments are gone.
  auto apply = [this, label, operation = std::move(operation), args = std::move(args),
                op = std::move(op)] {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    // Checked again because the window may have closed while the change waited; it is then dropped
    // without a record.
    if (it == windows_.end() || !it->second->state.exists) return;
    op(it->second->state);
    // Recorded when applied, under the same lock, so the records follow the order in which changes
    // took effect.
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
    // The handler is copied so it can run unlocked and call back into the shell.
    handler = it->second->handler;
  }
  WindowEvent event{WindowEventKind::CloseRequested};
  if (handler) guard("window event", [&] { handler(event); });
  if (event.prevent_close) return false;
  std::lock_guard lock(mutex_);
  // Looked up again, as the windows may have changed while the lock was free.
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  // The slot stays in the map, so its last state can still be read and its handles report it as
  // closed.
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
    // The flag changes before the handler runs, so a handler that reads the state sees the new
    // focus. It changes without a handler too.
    if (kind == WindowEventKind::Focused) it->second->state.focused = true;
    if (kind == WindowEventKind::Unfocused) it->second->state.focused = false;
  }
  WindowEvent event{kind};
  if (handler) guard("window event", [&] { handler(event); });
}

}  // namespace velmora_shell::memory
