// The moves and resizes of a window that the window manager has not confirmed yet. A shown
// window takes a new place or size only when the window manager answers; until then GDK, and
// answers still on their way, tell the old one. A place or size read right after it was given
// (by the result window's resize, say) must be the one just given, as it is on other systems.
//
// A move is confirmed by the first report of a place other than those the window was known at
// before the move (the window manager's answer: with the place given, or with its own or the
// user's); a report while the window is off the screen is the place last asked for, which
// settles it too. A resize is confirmed once the view is allocated the size given.
//
// UnconfirmedGeometry holds that state only; the window reads its reports through it.
#pragma once

namespace velmora_desktop {

class UnconfirmedGeometry {
 public:
  struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
  };
  struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
  };

  // The shown window was moved `to` (logical pixels); before the move it was known at the
  // place its frame reports and at the place its snapshot tells.
  void moved(Point to, Point frame_before, Point told_before);
  // The window was given the size `to` (logical pixels) for its view.
  void resized(Size to);

  // The place to tell for the place the window `reported`; `on_screen`: the report is the
  // window manager's (the window is mapped), else it is the place last asked for.
  Point place(Point reported, bool on_screen);
  // The view's size to tell for the size it is `allocated`.
  Size inner_size(Size allocated);

 private:
  bool moving_ = false;
  Point move_to_;
  Point before_[2];
  bool resizing_ = false;
  Size resize_to_;
};

}  // namespace velmora_desktop
