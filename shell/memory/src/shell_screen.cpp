// The in-memory shell's screen: its monitors, the pointer, the captures per monitor and the
// kept preview.
#include <stdexcept>

#include "velmora_shell/memory_shell.h"

namespace velmora_shell::memory {

void MemoryShell::set_monitors(std::vector<FakeMonitor> monitors) {
  std::lock_guard lock(mutex_);
  // Windows keep their position and size; the monitor they are on is worked out again at the next
  // query.
  monitors_ = std::move(monitors);
}

// Affects capture_monitors and pointer_monitor alike until nothing is passed. The monitor lookups
// of windows do not consult it.
void MemoryShell::fail_monitor_listing(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  monitor_listing_failure_ = std::move(text);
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

// The caller must hold the lock. A point outside all monitors still gets the nearest one, so the
// result is empty only when nearest_monitor finds none.
std::optional<WindowMonitor> MemoryShell::monitor_at_point(int64_t x, int64_t y) const {
  std::vector<CaptureMonitor> list;
  for (const auto& m : monitors_) list.push_back(m.monitor);
  auto index = nearest_monitor(list, x, y);
  if (!index) return std::nullopt;
  // The copied list keeps the order of monitors_, so the index fits both.
  const FakeMonitor& m = monitors_[*index];
  return WindowMonitor{
      {m.monitor.x, m.monitor.y}, {m.monitor.width, m.monitor.height}, m.scale_factor};
}

// A failure means the listing failed; an empty value within a success means there was no monitor
// to find.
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

void MemoryShell::set_capture(std::string_view monitor_name, RgbaImage picture) {
  std::lock_guard lock(mutex_);
  // A pending throw is checked first in capture_monitor, so it would hide the new picture if it
  // were left in place.
  capture_throws_.erase(std::string(monitor_name));
  captures_.insert_or_assign(std::string(monitor_name), Expected<RgbaImage>(std::move(picture)));
}

void MemoryShell::fail_capture(std::string_view monitor_name, std::string text) {
  std::lock_guard lock(mutex_);
  capture_throws_.erase(std::string(monitor_name));
  captures_.insert_or_assign(std::string(monitor_name),
                             Expected<RgbaImage>::failure(std::move(text)));
}

// The stored picture or failure stays but is hidden until set_capture or fail_capture removes the
// throw.
void MemoryShell::throw_on_capture(std::string_view monitor_name, std::string text) {
  std::lock_guard lock(mutex_);
  capture_throws_.insert_or_assign(std::string(monitor_name), std::move(text));
}

Expected<RgbaImage> MemoryShell::capture_monitor(const CaptureMonitor& monitor) {
  std::lock_guard lock(mutex_);
  // The throw comes before the stored result. A monitor that was never given one yields a failure
  // rather than an empty picture.
  if (auto thrown = capture_throws_.find(monitor.name); thrown != capture_throws_.end()) {
    throw std::runtime_error(thrown->second);
  }
  auto it = captures_.find(monitor.name);
  if (it == captures_.end()) {
    return Expected<RgbaImage>::failure("no picture of monitor " + monitor.name);
  }
  return it->second;
}

void MemoryShell::keep_preview(const std::string& path,
                               std::shared_ptr<const velmora_shell::PictureBytes> bytes) {
  std::lock_guard lock(mutex_);
  // One preview is kept at a time: this replaces the earlier path and drops its share of the
  // bytes.
  kept_preview_.emplace(path, std::move(bytes));
}

std::optional<std::pair<std::string, std::shared_ptr<const velmora_shell::PictureBytes>>>
MemoryShell::kept_preview() const {
  std::lock_guard lock(mutex_);
  return kept_preview_;
}

}  // namespace velmora_shell::memory
