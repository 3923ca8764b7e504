// A place or size given to a shown window is told until the window manager answers: reports
// of the places known before the move are older than it, any other report (or one while the
// window is off the screen) settles it, and a resize holds until the view has the size given.
#include <gtest/gtest.h>

#include "unconfirmed_geometry.h"

namespace {

using velmora_desktop::UnconfirmedGeometry;
using Point = UnconfirmedGeometry::Point;
using Size = UnconfirmedGeometry::Size;

TEST(DesktopUnconfirmedGeometry, AMoveIsToldUntilTheWindowManagerAnswers) {
  // Moved from (10, 20) (its frame) / (11, 21) (what was told) to (300, 400).
  const Point to{300, 400}, frame{10, 20}, told{11, 21};
  struct Report {
    Point reported;
    bool on_screen;
    Point told;
  };
  struct Case {
    const char* name;
    std::vector<Report> reports;
  };
  const Case cases[] = {
      {"older reports tell the new place, then the answer settles it",
       {{frame, true, to}, {told, true, to}, {to, true, to}, {frame, true, frame}}},
      {"the window manager's own place settles it",
       {{{50, 60}, true, {50, 60}}, {frame, true, frame}}},
      {"a report while off the screen settles it", {{frame, false, frame}, {told, true, told}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnconfirmedGeometry geometry;
    geometry.moved(to, frame, told);
    for (size_t i = 0; i < c.reports.size(); ++i) {
      SCOPED_TRACE("report " + std::to_string(i));
      EXPECT_EQ(geometry.place(c.reports[i].reported, c.reports[i].on_screen), c.reports[i].told);
    }
  }
}

TEST(DesktopUnconfirmedGeometry, WithoutAMoveReportsAreToldAsTheyAre) {
  UnconfirmedGeometry geometry;
  EXPECT_EQ(geometry.place({7, 8}, true), (Point{7, 8}));
  EXPECT_EQ(geometry.inner_size({640, 480}), (Size{640, 480}));
}

TEST(DesktopUnconfirmedGeometry, AResizeIsToldUntilTheViewHasTheSizeGiven) {
  UnconfirmedGeometry geometry;
  geometry.resized({800, 300});
  EXPECT_EQ(geometry.inner_size({640, 480}), (Size{800, 300}));
  EXPECT_EQ(geometry.inner_size({800, 480}), (Size{800, 300})) << "one side is not the size";
  EXPECT_EQ(geometry.inner_size({800, 300}), (Size{800, 300}));
  EXPECT_EQ(geometry.inner_size({640, 480}), (Size{640, 480})) << "settled: told as it is";
  // A later resize holds anew, and the newest size given is the one told.
  geometry.resized({100, 100});
  geometry.resized({200, 150});
  EXPECT_EQ(geometry.inner_size({100, 100}), (Size{200, 150}));
}

TEST(DesktopUnconfirmedGeometry, AMoveAndAResizeAreSettledApart) {
  UnconfirmedGeometry geometry;
  geometry.moved({5, 5}, {0, 0}, {0, 0});
  geometry.resized({50, 40});
  EXPECT_EQ(geometry.inner_size({50, 40}), (Size{50, 40}));
  EXPECT_EQ(geometry.place({0, 0}, true), (Point{5, 5})) << "the resize's answer is no move's";
}

}  // namespace
