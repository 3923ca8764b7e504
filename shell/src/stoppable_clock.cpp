/*
 * Keeps a stop flag and a sleeper count under one mutex, with one condition variable for both.
 */
#include "velmora_shell/stoppable_clock.h"

namespace velmora_shell {

void StoppableClock::stop_all() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

int StoppableClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

bool StoppableClock::wait_for_sleepers(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Answers false when the timeout passes with too few sleepers.
  return changed_.wait_for(lock, timeout, [&] { return sleepers_ >= count; });
}

}  // namespace velmora_shell
