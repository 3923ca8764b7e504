// The steps by which a shown window reaches the screen only once its page has painted: each
// answer belongs to one show, a hide calls a waiting show off, and what is held back for the
// wait (the page's drawing, a focus) comes back exactly once.
#include <gtest/gtest.h>

#include "reveal.h"

namespace {

using velmora_desktop::Reveal;

TEST(DesktopReveal, AShowWaitsThroughHeldAndPaintedThenReveals) {
  for (const bool backdrop : {false, true}) {
    SCOPED_TRACE(backdrop ? "with a backdrop" : "without a backdrop");
    Reveal reveal;
    const Reveal::Show show = reveal.show(/*mapped=*/false);
    EXPECT_FALSE(show.already_shown);
    EXPECT_TRUE(show.shape_off_screen);
    EXPECT_TRUE(reveal.waiting());

    EXPECT_EQ(reveal.held(show.serial, backdrop),
              backdrop ? Reveal::Held::MapWhole : Reveal::Held::Map);
    EXPECT_EQ(reveal.page_drawing_held(), backdrop);
    EXPECT_TRUE(reveal.ask_for_frame(/*visible=*/true));
    EXPECT_FALSE(reveal.ask_for_frame(true)) << "one painted() per show";
    if (backdrop) {
      // A frame of the page arrives and is drawn into the corner pixel before the page answers.
      reveal.view_invalidated();
      EXPECT_FALSE(reveal.held_page_drawn()) << "the page has not answered yet";
    }

    const Reveal::Revealed revealed = reveal.reveal(show.serial);
    EXPECT_TRUE(revealed.now);
    EXPECT_EQ(revealed.redraw, backdrop);
    EXPECT_FALSE(reveal.waiting());
    EXPECT_FALSE(reveal.page_drawing_held());
    // The wait's time-out after the page's answer changes nothing.
    EXPECT_FALSE(reveal.reveal(show.serial).now);
    EXPECT_EQ(reveal.show(/*mapped=*/true).already_shown, true);
  }
}

// The frame a held page's view holds when the window is mapped is the last of its previous
// showing: the window is revealed only once a frame that arrived after the mapping was drawn.
TEST(DesktopReveal, AHeldPageIsRevealedOnlyOnceAFrameFromAfterTheMappingIsDrawn) {
  Reveal reveal;
  const uint64_t serial = reveal.show(false).serial;
  reveal.view_invalidated();  // before the mapping: not a frame of this showing
  ASSERT_EQ(reveal.held(serial, /*has_backdrop=*/true), Reveal::Held::MapWhole);
  EXPECT_FALSE(reveal.held_page_drawn()) << "no frame has arrived since the mapping";

  const Reveal::Revealed early = reveal.reveal(serial);
  EXPECT_FALSE(early.now);
  EXPECT_TRUE(early.wait_for_frame);
  EXPECT_TRUE(reveal.waiting());
  EXPECT_TRUE(reveal.page_drawing_held());
  EXPECT_FALSE(reveal.held_page_drawn()) << "a drawing with no new frame reveals nothing";

  reveal.view_invalidated();
  EXPECT_TRUE(reveal.held_page_drawn()) << "the answer is in and the frame is drawn: reveal now";
  const Reveal::Revealed revealed = reveal.reveal(serial, /*last_chance=*/true);
  EXPECT_TRUE(revealed.now);
  EXPECT_TRUE(revealed.redraw);
  EXPECT_FALSE(reveal.held_page_drawn()) << "nothing waits any more";
}

TEST(DesktopReveal, TheWaitForANewFrameEndsAndOnlyHeldPagesWaitForOne) {
  {
    Reveal reveal;  // a page that sends no new frame is revealed when the wait ends
    const uint64_t serial = reveal.show(false).serial;
    ASSERT_EQ(reveal.held(serial, true), Reveal::Held::MapWhole);
    EXPECT_TRUE(reveal.reveal(serial).wait_for_frame);
    EXPECT_TRUE(reveal.reveal(serial, /*last_chance=*/true).now);
  }
  {
    Reveal reveal;  // a page drawn as it paints waits for its answer alone
    const uint64_t serial = reveal.show(false).serial;
    ASSERT_EQ(reveal.held(serial, false), Reveal::Held::Map);
    reveal.view_invalidated();
    EXPECT_FALSE(reveal.held_page_drawn());
    const Reveal::Revealed revealed = reveal.reveal(serial);
    EXPECT_TRUE(revealed.now);
    EXPECT_FALSE(revealed.wait_for_frame);
  }
  {
    Reveal reveal;  // frames of a show that was called off do not count for the next one
    const uint64_t first = reveal.show(false).serial;
    ASSERT_EQ(reveal.held(first, true), Reveal::Held::MapWhole);
    reveal.view_invalidated();
    reveal.hide();
    const uint64_t second = reveal.show(false).serial;
    ASSERT_EQ(reveal.held(second, true), Reveal::Held::MapWhole);
    EXPECT_TRUE(reveal.reveal(second).wait_for_frame);
  }
}

TEST(DesktopReveal, AnswersForAnOlderShowChangeNothing) {
  Reveal reveal;
  const uint64_t first = reveal.show(false).serial;
  // Shown again while waiting: still off the screen, not shaped again, and a new serial.
  const Reveal::Show again = reveal.show(/*mapped=*/true);
  EXPECT_FALSE(again.already_shown);
  EXPECT_FALSE(again.shape_off_screen);
  EXPECT_NE(again.serial, first);
  EXPECT_EQ(reveal.held(first, true), Reveal::Held::Stale);
  EXPECT_FALSE(reveal.page_drawing_held());
  EXPECT_FALSE(reveal.reveal(first).now);
  EXPECT_TRUE(reveal.waiting());
  EXPECT_TRUE(reveal.reveal(again.serial).now);
}

TEST(DesktopReveal, AHideCallsTheWaitingShowOff) {
  Reveal reveal;
  const uint64_t serial = reveal.show(false).serial;
  ASSERT_EQ(reveal.held(serial, true), Reveal::Held::MapWhole);
  ASSERT_TRUE(reveal.defer_focus(/*visible=*/false));
  EXPECT_TRUE(reveal.hide());
  EXPECT_FALSE(reveal.waiting());
  EXPECT_FALSE(reveal.page_drawing_held());
  EXPECT_FALSE(reveal.take_deferred_focus()) << "a called-off show gives no focus";
  EXPECT_FALSE(reveal.reveal(serial).now);
  EXPECT_EQ(reveal.held(serial, false), Reveal::Held::Stale);
  EXPECT_FALSE(reveal.ask_for_frame(true));
  EXPECT_FALSE(reveal.hide()) << "nothing waits any more";
  // The next show starts off the screen again.
  EXPECT_TRUE(reveal.show(false).shape_off_screen);
}

TEST(DesktopReveal, FramesAreAskedOncePerShowAndPageWhileVisible) {
  Reveal reveal;
  EXPECT_FALSE(reveal.ask_for_frame(true)) << "no show waits";
  reveal.show(false);
  EXPECT_FALSE(reveal.ask_for_frame(/*visible=*/false)) << "not mapped yet";
  EXPECT_TRUE(reveal.ask_for_frame(true));
  EXPECT_FALSE(reveal.ask_for_frame(true));
  reveal.page_ready();  // a reloaded page answers afresh
  EXPECT_TRUE(reveal.ask_for_frame(true));
  reveal.show(true);  // a new show asks afresh
  EXPECT_TRUE(reveal.ask_for_frame(true));
}

TEST(DesktopReveal, AFocusAskedBeforeTheMappingIsGivenOnce) {
  Reveal reveal;
  EXPECT_FALSE(reveal.defer_focus(false)) << "no show waits: focused at once";
  reveal.show(false);
  EXPECT_FALSE(reveal.defer_focus(/*visible=*/true)) << "mapped already: focused at once";
  EXPECT_TRUE(reveal.defer_focus(false));
  EXPECT_TRUE(reveal.take_deferred_focus());
  EXPECT_FALSE(reveal.take_deferred_focus());
}

TEST(DesktopReveal, AHiddenFrameTakeInIsForTheLatestHideOnly) {
  Reveal reveal;
  const uint64_t hidden = reveal.visibility_changed();
  EXPECT_TRUE(reveal.hidden_frame_wanted(hidden, /*visible=*/false));
  EXPECT_FALSE(reveal.hidden_frame_wanted(hidden, /*visible=*/true));
  const uint64_t later = reveal.visibility_changed();
  EXPECT_FALSE(reveal.hidden_frame_wanted(hidden, false));
  EXPECT_TRUE(reveal.hidden_frame_wanted(later, false));
}

}  // namespace
