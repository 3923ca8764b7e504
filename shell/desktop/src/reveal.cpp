/*
 * Moves a show from waiting to revealed, with a serial that turns away answers to older shows.
 * Without a backdrop the page's answer alone ends the wait. With one, a frame must also arrive and
 * then be drawn after the mapping, unless the last chance has come; the page's answer and that
 * drawing may come in either order.
 */
#include "reveal.h"

namespace velmora_desktop {

Reveal::Show Reveal::show(bool mapped) {
  Show step;
  if (mapped && !waiting_) {
    step.already_shown = true;
    return step;
  }
  // A second show during a wait gets a new serial, but the shape is already on.
  step.shape_off_screen = !waiting_;
  waiting_ = true;
  frame_arrived_ = frame_taken_in_ = painted_ = false;
  step.serial = ++serial_;
  frame_asked_ = false;
  return step;
}

Reveal::Held Reveal::held(uint64_t serial, bool has_backdrop) {
  if (!waiting_ || serial != serial_) return Held::Stale;
  if (!has_backdrop) return Held::Map;
  page_drawing_held_ = true;
  frame_arrived_ = frame_taken_in_ = painted_ = false;  // only frames from now on are new
  return Held::MapWhole;
}

bool Reveal::ask_for_frame(bool visible) {
  if (!waiting_ || frame_asked_ || !visible) return false;
  frame_asked_ = true;
  return true;
}

Reveal::Revealed Reveal::reveal(uint64_t serial, bool last_chance) {
  Revealed step;
  if (!waiting_ || serial != serial_) return step;
  if (page_drawing_held_ && !frame_taken_in_ && !last_chance) {
    // Remembers the page's answer, so that the drawing which takes in the new frame can report
    // that the window is due.
    painted_ = true;
    step.wait_for_frame = true;
    return step;
  }
  waiting_ = false;
  step.now = true;
  step.redraw = page_drawing_held_;
  page_drawing_held_ = false;
  return step;
}

void Reveal::view_invalidated() {
  if (waiting_ && page_drawing_held_) frame_arrived_ = true;
}

bool Reveal::held_page_drawn() {
  if (!waiting_ || !page_drawing_held_ || !frame_arrived_) return false;
  frame_taken_in_ = true;
  // Returning true does not end the wait: reveal must be called again, and now passes because
  // frame_taken_in_ is set.
  return painted_;
}

bool Reveal::hide() {
  if (!waiting_) return false;
  waiting_ = false;
  ++serial_;
  focus_when_mapped_ = false;
  page_drawing_held_ = false;
  return true;
}

bool Reveal::defer_focus(bool visible) {
  if (!waiting_ || visible) return false;
  focus_when_mapped_ = true;
  return true;
}

bool Reveal::take_deferred_focus() {
  const bool deferred = focus_when_mapped_;
  focus_when_mapped_ = false;
  return deferred;
}

}  // namespace velmora_desktop
