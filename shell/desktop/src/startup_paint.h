// The start-up paint of the main window's page. A page that has never been on the screen has
// never been painted, and a hidden view paints nothing: the main page's first frame after its
// first show took about a second, where later shows take a few frames. So the main window is
// mapped once as soon as its page is ready, before anyone asks for it, until its page has
// painted a few frames, then unmapped again (see Window::prepaint). Meanwhile the window counts
// as hidden, and anything asked of it ends the paint first.
//
//   not yet   nothing has happened; the page's bridge is not ready, or the window is no main one
//   running   mapped unmanaged and shaped to one pixel, waiting for the page to paint
//   over      done, called off by a show, or never wanted: it never starts again
//
// StartupPaint holds the steps' state only; the window does what each step answers with.
#pragma once

namespace velmora_desktop {

class StartupPaint {
 public:
  // The page's bridge is ready. `main_window`: the window is the main one; `free`: the window
  // has its surface and is neither shown nor being shown. True when the paint starts now; it
  // is tried once only (a main window that was not free never paints at start).
  bool start(bool main_window, bool free);
  // Ends a paint under way: true when one was running (the window is unmapped again).
  bool end();
  bool running() const { return state_ == State::Running; }
  // What the window's own state `shown` (mapped, visible) counts as: never shown while the
  // paint runs.
  bool counts_as_shown(bool shown) const { return shown && !running(); }

 private:
  enum class State { NotYet, Running, Over };
  State state_ = State::NotYet;
};

}  // namespace velmora_desktop
