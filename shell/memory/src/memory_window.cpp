/*
 * Drives one in-memory window through its label, while the window's state lives in the shell under
 * the shell's lock. Setters wrap their change in a function and hand it, with a text form of the
 * arguments, to the shell's window_setter, which applies and records it at once on the main thread
 * or later from the queue. Readers lock the shell, look the slot up afresh and return a value from
 * it, so a change that is still queued is not visible to them. The private lookups take no lock
 * and rely on the caller holding it.
 */
#include "velmora_shell/memory_window.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <system_error>

#include "velmora_shell/memory_shell.h"
#include "window_slot.h"

namespace velmora_shell::memory {

namespace {

std::string number_text(double value) {
  char buffer[64];
  // This form of to_chars gives the shortest text that reads back as the same double: 200 becomes
  // "200" and 50.5 becomes "50.5". It writes no terminator, so the string is cut at the returned
  // end.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return "?";
  return std::string(buffer, end);
}

std::string bool_text(bool value) {
  return value ? "true" : "false";
}

}  // namespace

MemoryWindow::MemoryWindow(MemoryShell& shell, std::string label)
    : shell_(shell), label_(std::move(label)) {}

Status MemoryWindow::show() {
  return set("show", "", [](WindowState& w) {
    w.visible = true;
    w.minimized = false;
  });
}

Status MemoryWindow::hide() {
  return set("hide", "", [](WindowState& w) {
    w.visible = false;
    w.focused = false;
  });
}

Status MemoryWindow::set_focus() {
  // Touches this window's flag alone; another window marked as focused stays marked.
  return set("set_focus", "", [](WindowState& w) { w.focused = true; });
}

Status MemoryWindow::minimize() {
  return set("minimize", "", [](WindowState& w) {
    w.minimized = true;
    w.focused = false;
  });
}

Status MemoryWindow::center() {
  return set("center", "", [this](WindowState& w) {
    std::optional<WindowMonitor> monitor = shell_.monitor_of(w, fixed_monitor());
    // A window on no monitor, for example one a test has fixed to nothing, is centred on the first
    // listed monitor instead.
    if (!monitor && !shell_.monitors_.empty()) {
      const auto& first = shell_.monitors_.front();
      monitor = WindowMonitor{{first.monitor.x, first.monitor.y},
                              {first.monitor.width, first.monitor.height},
                              first.scale_factor};
    }
    // Without any monitor the window stays where it is, but the call is still recorded.
    if (!monitor) return;
    // The sizes are unsigned, so they are cast before subtracting. A window 2000 wide on a monitor
    // 1920 wide gets the offset -40 instead of a huge wrapped number.
    w.position.x = monitor->position.x + (int32_t(monitor->size.width) - int32_t(w.size.width)) / 2;
    w.position.y =
        monitor->position.y + (int32_t(monitor->size.height) - int32_t(w.size.height)) / 2;
  });
}

Status MemoryWindow::set_size_logical(double width, double height) {
  return set("set_size_logical", number_text(width) + "," + number_text(height),
             [this, width, height](WindowState& w) {
               // The scale is read when the change is applied, not when the setter is called, so
               // an earlier queued move to another monitor counts. At scale 1.5, 200 by 50.5
               // becomes 300 by 76.
               double scale = scale_locked(w);
               // A negative length is stored as 0; cast straight to unsigned it would wrap.
               w.size.width = uint32_t(std::max(0, to_physical(width, scale)));
               w.size.height = uint32_t(std::max(0, to_physical(height, scale)));
             });
}

Status MemoryWindow::set_position_logical(double x, double y) {
  return set("set_position_logical", number_text(x) + "," + number_text(y),
             [this, x, y](WindowState& w) {
               double scale = scale_locked(w);
               w.position = {to_physical(x, scale), to_physical(y, scale)};
             });
}

Status MemoryWindow::set_position_physical(int32_t x, int32_t y) {
  return set("set_position_physical", std::to_string(x) + "," + std::to_string(y),
             [x, y](WindowState& w) {
               w.position = {x, y};
             });
}

Status MemoryWindow::cover_monitor(const WindowMonitor& monitor) {
  // The monitor is captured by value because the change may run from the queue after the caller's
  // reference has ended.
  return set("cover_monitor",
             std::to_string(monitor.position.x) + "," + std::to_string(monitor.position.y) + "," +
                 std::to_string(monitor.size.width) + "," + std::to_string(monitor.size.height),
             [monitor](WindowState& w) {
               w.position = monitor.position;
               w.size = monitor.size;
             });
}

Status MemoryWindow::set_ignore_cursor_events(bool ignore) {
  return set("set_ignore_cursor_events", bool_text(ignore),
             [ignore](WindowState& w) { w.ignore_cursor_events = ignore; });
}

Status MemoryWindow::set_content_protected(bool enabled) {
  return set("set_content_protected", bool_text(enabled),
             [enabled](WindowState& w) { w.content_protected = enabled; });
}

template <class T, class Read>
Expected<T> MemoryWindow::read_state(Read read) const {
  std::lock_guard lock(shell_.mutex_);
  WindowSlot* slot = live_slot();
  // A closed or unknown window is reported before a failure set by a test, the same order
  // window_setter uses.
  if (!slot) return Expected<T>::failure(gone());
  if (slot->failure) return Expected<T>::failure(*slot->failure);
  return read(*slot);
}

Expected<PhysicalPosition> MemoryWindow::outer_position() const {
  return read_state<PhysicalPosition>([](const WindowSlot& slot) { return slot.state.position; });
}

Expected<PhysicalSize> MemoryWindow::outer_size() const {
  return read_state<PhysicalSize>([](const WindowSlot& slot) { return slot.state.size; });
}

Expected<bool> MemoryWindow::is_visible() const {
  return read_state<bool>([](const WindowSlot& slot) { return slot.state.visible; });
}

Expected<std::optional<WindowMonitor>> MemoryWindow::current_monitor() const {
  return read_state<std::optional<WindowMonitor>>(
      [this](const WindowSlot& slot) { return shell_.monitor_of(slot.state, slot.fixed()); });
}

void MemoryWindow::on_window_event(std::function<void(WindowEvent&)> handler) {
  std::lock_guard lock(shell_.mutex_);
  // Replaces an earlier handler. For an unknown label the handler is dropped without a report.
  auto it = shell_.windows_.find(label_);
  if (it != shell_.windows_.end()) it->second->handler = std::move(handler);
}

std::string MemoryWindow::gone() const {
  return "window " + label_ + " is closed";
}

WindowSlot* MemoryWindow::live_slot() const {
  auto it = shell_.windows_.find(label_);
  // A closed window keeps its slot with exists cleared, so both cases must be tested. The pointer
  // is good only while the lock is held, since adding a window under the same label replaces the
  // slot.
  if (it == shell_.windows_.end() || !it->second->state.exists) return nullptr;
  return it->second.get();
}

const std::optional<WindowMonitor>* MemoryWindow::fixed_monitor() const {
  WindowSlot* slot = live_slot();
  // Null means no override, while a pointer to an empty optional means the window is fixed to no
  // monitor; callers must keep the two apart.
  return slot ? slot->fixed() : nullptr;
}

double MemoryWindow::scale_locked(const WindowState& w) const {
  auto monitor = shell_.monitor_of(w, fixed_monitor());
  if (monitor) return monitor->scale_factor;
  // Falls back to the first monitor's scale, then to 1.0, so a conversion to physical pixels has a
  // factor even without monitors.
  return shell_.monitors_.empty() ? 1.0 : shell_.monitors_.front().scale_factor;
}

Status MemoryWindow::set(std::string operation, std::string args,
                         std::function<void(WindowState&)> op) {
  return shell_.window_setter(label_, std::move(operation), std::move(args), std::move(op));
}

}  // namespace velmora_shell::memory
