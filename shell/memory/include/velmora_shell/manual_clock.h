// The in-memory shell's clock: it moves only when a test tells it to.
//
//   ManualClock clock;
//   // another thread: clock.sleep_for(std::chrono::seconds(10), stop)
//   ASSERT_TRUE(clock.wait_for_sleepers(1));
//   clock.advance(std::chrono::seconds(10));  // the sleep answers true
//
// Thread-safe. sleep_for() returns true once advance() has carried the time past its
// deadline, false at once when its stop token is (or becomes) requested or the clock is
// stopped for good.
#pragma once

#include <chrono>
#include <stop_token>

#include "velmora_shell/stoppable_clock.h"

namespace velmora_shell::memory {

class ManualClock : public StoppableClock {
 public:
  ManualClock();
  std::chrono::steady_clock::time_point now() const override;
  std::chrono::system_clock::time_point system_now() const override;
  bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop = {}) override;

  void advance(std::chrono::nanoseconds by);
  void set_system_now(std::chrono::system_clock::time_point when);
  // sleepers(), wait_for_sleepers() and stop_all() come from StoppableClock.

 private:
  std::chrono::steady_clock::time_point steady_;  // under mutex_
  std::chrono::system_clock::time_point system_;  // under mutex_
};

}  // namespace velmora_shell::memory
