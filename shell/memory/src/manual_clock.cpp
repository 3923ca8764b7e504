/*
 * Keeps a steady and a system time that stand still until a caller moves them. A sleep turns its
 * duration into a deadline on the steady time and waits on the inherited condition variable;
 * advance() moves both times and wakes all sleepers, each checking its own deadline.
 */
#include "velmora_shell/manual_clock.h"

namespace velmora_shell::memory {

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
  return sleep_counted(stop, [&](std::unique_lock<std::mutex>& lock) {
    const auto deadline = steady_ + duration;
    changed_.wait(lock, stop, [&] { return stopped_ || steady_ >= deadline; });
    return !stopped_ && steady_ >= deadline;
  });
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  steady_ += by;
  system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
  changed_.notify_all();
}

// Wakes nobody: deadlines lie on steady_, which this leaves alone.
void ManualClock::set_system_now(std::chrono::system_clock::time_point when) {
  std::lock_guard lock(mutex_);
  system_ = when;
}

}  // namespace velmora_shell::memory
