// A file descriptor that poll can wait on for the application's clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "velmora_shell/shell.h"
#include "velmora_shell/unique_fd.h"

namespace velmora {

// Becomes readable when the application's clock reaches the armed time, or when the clock's
// sleeps stop (the shell is ending). A server that waits in poll measures its time limits on
// the same clock as the rest of the program this way, and on the in-memory shell's manual
// clock in tests. One thread sleeps on the clock for it; it ends with the alarm.
class ClockAlarm {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit ClockAlarm(velmora_shell::Clock& clock);
  ClockAlarm(const ClockAlarm&) = delete;
  ClockAlarm& operator=(const ClockAlarm&) = delete;
  ~ClockAlarm();

  // False when the descriptor or the thread could not be made.
  bool valid() const { return fd_.valid() && thread_.joinable(); }
  int fd() const { return fd_.get(); }

  // Rings at `when` (TimePoint::max(): only when the clock stops); replaces the time armed
  // before, also one that has rung.
  void arm(TimePoint when);
  // Empties the descriptor after it rang.
  void clear();
  // The clock's sleeps have stopped: no armed time rings any more.
  bool clock_stopped() const;

 private:
  void run();

  velmora_shell::Clock& clock_;
  velmora_shell::UniqueFd fd_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  TimePoint when_ = TimePoint::max();  // under mutex_, as are the three below
  bool rearmed_ = false;
  bool quit_ = false;
  bool stopped_ = false;
  std::stop_source sleep_;  // ends the present sleep on the clock
  std::thread thread_;
};

}  // namespace velmora
