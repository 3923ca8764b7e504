/*
 * Takes the start-up paint one way only, from not yet to over, running in between for a free main
 * window.
 */
#include "startup_paint.h"

namespace velmora_desktop {

bool StartupPaint::start(bool main_window, bool free) {
  if (state_ != State::NotYet || !main_window) return false;
  state_ = free ? State::Running : State::Over;
  return free;
}

bool StartupPaint::end() {
  if (state_ != State::Running) return false;
  state_ = State::Over;
  return true;
}

}  // namespace velmora_desktop
