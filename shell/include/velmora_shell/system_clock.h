// The machine's clock, for the desktop shell, the tools and the tests that run in real time.
//
//   velmora_shell::SystemClock clock;
//   if (!clock.sleep_for(std::chrono::seconds(1), stop)) return;  // stopped early
//   clock.stop_all();  // on the way out: every present and later sleep ends at once
//
// Thread-safe: any thread may sleep, stop or watch it. A sleep lasts its whole duration and
// answers true, unless its stop token is (or becomes) requested or stop_all() was (or is)
// called: then it ends at once and answers false.
#pragma once

#include <chrono>
#include <stop_token>

#include "velmora_shell/stoppable_clock.h"

namespace velmora_shell {

class SystemClock : public StoppableClock {
 public:
  std::chrono::steady_clock::time_point now() const override;
  std::chrono::system_clock::time_point system_now() const override;
  bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop = {}) override;
};

}  // namespace velmora_shell
