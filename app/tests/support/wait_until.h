// Waiting in tests for a condition that another thread brings about, with an upper bound.
#pragma once

#include <chrono>
#include <thread>

namespace velmora::testing {

// True as soon as `pred()` holds; false when `timeout` passed first.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace velmora::testing
