// What the shell layer's clocks share: sleeps that their stop token or stop_all() ends, and
// the count of threads inside them, which a watcher reads to see a loop reach its pause.
// Thread-safe. A clock derives from it and writes its sleep with sleep_counted().
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "velmora_shell/shell.h"

namespace velmora_shell {

class StoppableClock : public Clock {
 public:
  // Every present and later sleep returns false at once.
  void stop_all();
  // Threads inside sleep_for right now.
  int sleepers() const;
  // Waits (real time) until at least `count` threads sleep; false on timeout.
  bool wait_for_sleepers(int count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

 protected:
  // One sleep: false at once when the clock or `stop` is stopped already; else the thread
  // counts as a sleeper while `wait(lock)` waits on changed_ (ending when stopped_ is set, its
  // token is requested or its own time came), and the sleep answers what `wait` answers.
  // The lock is released only inside the wait: a stop after the count is seen reaches it.
  template <class Wait>
  bool sleep_counted(const std::stop_token& stop, Wait wait) {
    std::unique_lock lock(mutex_);
    if (stopped_ || stop.stop_requested()) return false;
    ++sleepers_;
    changed_.notify_all();
    const bool elapsed = wait(lock);
    --sleepers_;
    changed_.notify_all();
    return elapsed;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  bool stopped_ = false;  // under mutex_

 private:
  int sleepers_ = 0;  // under mutex_
};

}  // namespace velmora_shell
