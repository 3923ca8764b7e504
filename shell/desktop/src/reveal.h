// When a shown window reaches the screen: only once its page has painted after the show. A
// hidden web view paints nothing, so a window mapped at once would show what the view held
// before (a black transparent window, the previous frozen picture, a light default). A show
// therefore goes through these steps, each answered by the page or by a time-out:
//
//   show       the window is kept off the screen (a one-pixel shape) and the page is asked
//              whether the show must wait for something (held: a backdrop being painted);
//   held       the page is ready: the window is mapped, whole when it has a backdrop (whose
//              picture the X server shows at once) with the page's drawing held back, else
//              still shaped; the page is asked for frames painted after the show;
//   reveal     the page has painted (or the wait timed out): the window gets its shape and its
//              page's drawing back, and reaches the screen with the page's own picture. A page
//              whose drawing is held also waits until a frame of its page that arrived after the
//              mapping has been drawn: its frames may reach the window later than the page's
//              answer, and the one it holds until then is the last of its previous showing (the
//              selection page's last rectangle, over the new picture).
//
// A hide calls a waiting show off; every show has a serial, and an answer for an older show
// changes nothing. A hidden window is also drawn once into a pixel a few times after the hide
// (see Window::on_hidden_frame_due in window_paint.cpp); those take-ins are counted apart, by
// hides and shows.
//
// Reveal holds the steps' state only; the window does what each step answers with.
#pragma once

#include <cstdint>

namespace velmora_desktop {

class Reveal {
 public:
  // What a show asks of the window.
  struct Show {
    bool already_shown = false;     // mapped and not waiting: only shown again, nothing waits
    bool shape_off_screen = false;  // the one-pixel shape goes on (a show not yet waiting)
    uint64_t serial = 0;            // the answers that belong to this show carry it
  };
  // The window is being shown; `mapped`: it is mapped already.
  Show show(bool mapped);

  // What the page's "held" answer asks of the window.
  enum class Held {
    Stale,     // for an older show, or none waits: nothing to do
    Map,       // map it, still shaped
    MapWhole,  // take the shape away and map it whole, the page's drawing held back
  };
  Held held(uint64_t serial, bool has_backdrop);

  // Whether to ask the page now for frames painted after the show: once per show and page,
  // while a show waits and the window is `visible` (mapped or being mapped).
  bool ask_for_frame(bool visible);
  // A new document's bridge is ready: its frames are asked for anew.
  void page_ready() { frame_asked_ = false; }

  // What the page's "painted" answer, or the wait's end (`last_chance`), asks of the window.
  struct Revealed {
    bool now = false;             // take the shape away and map it
    bool redraw = false;          // the page's drawing was held back: draw it again
    bool wait_for_frame = false;  // not yet: the page's new frame has not been drawn
  };
  Revealed reveal(uint64_t serial, bool last_chance = false);

  // The page's view asked to be drawn again outside any input or window event: a frame of its
  // page arrived.
  void view_invalidated();
  // The held page was drawn (into the corner pixel), taking in the frames that had arrived:
  // true when the window is to be revealed now, the page having answered already.
  bool held_page_drawn();

  // The window is being hidden: true when a waiting show was called off (the shape goes).
  bool hide();

  // A focus asked for while a show waits before mapping is given once the window is mapped:
  // true when it is kept for then (`visible`: the window is mapped or being mapped).
  bool defer_focus(bool visible);
  // The focus kept for the mapping, taken.
  bool take_deferred_focus();

  // Whether a show waits for its page (the window counts as visible meanwhile).
  bool waiting() const { return waiting_; }
  // Whether the page's drawing is held back (drawn into the corner pixel only).
  bool page_drawing_held() const { return page_drawing_held_; }
  uint64_t serial() const { return serial_; }

  // Counts shows and hides for the hidden-frame take-ins: answers the new count.
  uint64_t visibility_changed() { return ++visibility_serial_; }
  // Whether a take-in due for the count `serial` is still wanted: no show or hide came since
  // and the window is not `visible`.
  bool hidden_frame_wanted(uint64_t serial, bool visible) const {
    return serial == visibility_serial_ && !visible;
  }

 private:
  bool waiting_ = false;
  bool frame_asked_ = false;
  bool focus_when_mapped_ = false;
  // While a window with a backdrop waits for its page, it is on the screen whole, showing the
  // backdrop, and draws its page into one pixel only.
  bool page_drawing_held_ = false;
  // Since the window was mapped with its page's drawing held: whether a frame of the page
  // arrived, whether a drawing took it in, and whether the page answered before that. Read only
  // while a show waits with its page's drawing held; each show and each such mapping starts
  // them anew.
  bool frame_arrived_ = false;
  bool frame_taken_in_ = false;
  bool painted_ = false;
  uint64_t serial_ = 0;
  uint64_t visibility_serial_ = 0;
};

}  // namespace velmora_desktop
