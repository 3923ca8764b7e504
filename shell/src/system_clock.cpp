/*
 * Answers real time and sleeps on a condition variable, so that a stop can end the sleep early.
 */
#include "velmora_shell/system_clock.h"

namespace velmora_shell {

std::chrono::steady_clock::time_point SystemClock::now() const {
  return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point SystemClock::system_now() const {
  return std::chrono::system_clock::now();
}

bool SystemClock::sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) {
  return sleep_counted(stop, [&](std::unique_lock<std::mutex>& lock) {
    const bool stopped = changed_.wait_for(lock, stop, duration, [&] { return stopped_; });
    // True only after a full sleep; a token's stop request leaves stopped_ unset, hence the second
    // test.
    return !stopped && !stop.stop_requested();
  });
}

}  // namespace velmora_shell
