/*
 * Keeps one pending move and one pending resize, independent of each other, and tells them in
 * place of outdated reports. The reading calls place() and inner_size() also end the pending
 * state, so each report should pass through them.
 */
#include "unconfirmed_geometry.h"

namespace velmora_desktop {

void UnconfirmedGeometry::moved(Point to, Point frame_before, Point told_before) {
  moving_ = true;
  move_to_ = to;
  before_[0] = frame_before;
  before_[1] = told_before;
}

void UnconfirmedGeometry::resized(Size to) {
  resizing_ = to.width > 0;
  resize_to_ = to;
}

UnconfirmedGeometry::Point UnconfirmedGeometry::place(Point reported, bool on_screen) {
  if (!on_screen) moving_ = false;
  if (!moving_) return reported;
  // After a move from (10, 10) to (50, 60), a report of (10, 10) tells (50, 60); a report of (52,
  // 60) ends the move and is told itself.
  if (reported == before_[0] || reported == before_[1]) return move_to_;  // older than the move
  moving_ = false;
  return reported;
}

UnconfirmedGeometry::Size UnconfirmedGeometry::inner_size(Size allocated) {
  if (!resizing_) return allocated;
  if (allocated == resize_to_) {
    resizing_ = false;
    return allocated;
  }
  return resize_to_;
}

}  // namespace velmora_desktop
