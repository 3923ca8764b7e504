// A manual clock that notes every sleep: when on the clock it began and how long it asked for.
// A test learns from it when a thread slept, so that a step that must not come early is seen
// to come at its time, instead of being looked for after a pause of real time.
#pragma once

#include <chrono>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "velmora_shell/memory_shell.h"

namespace velmora::testing {

class NotingClock : public velmora_shell::memory::ManualClock {
 public:
  struct Sleep {
    std::chrono::steady_clock::time_point from;
    std::chrono::nanoseconds length;
  };

  bool sleep_for(std::chrono::nanoseconds length, std::stop_token stop = {}) override {
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back({now(), length});
    }
    return ManualClock::sleep_for(length, stop);
  }

  std::vector<Sleep> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  // Waits (real time) until `count` sleeps have begun and one of them is still going on.
  bool wait_for_sleep(size_t count) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sleeps().size() < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return wait_for_sleepers(1) && sleeps().size() == count;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Sleep> sleeps_;
};

}  // namespace velmora::testing
