#include "processors/detection/border_following.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace vorn_ocr_core;

namespace {

struct Bits {
  std::vector<uint8_t> pixels;
  size_t width = 0;
  size_t height = 0;
};

// Rows of '#' (text) and '.' (background).
Bits parse(const std::vector<std::string>& rows) {
  Bits b;
  b.height = rows.size();
  b.width = rows.empty() ? 0 : rows[0].size();
  for (const std::string& r : rows)
    for (char c : r) b.pixels.push_back(c == '#' ? 255 : 0);
  return b;
}

std::vector<Border> borders_of(const std::vector<std::string>& rows) {
  const Bits b = parse(rows);
  return find_borders(b.pixels, b.width, b.height);
}

using Pts = std::vector<PixelPos>;

}  // namespace

TEST(FindBorders, SinglePixels) {
  {
    const auto b = borders_of({".....", "..#..", "....."});
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].points, (Pts{{2, 1}}));
    EXPECT_EQ(b[0].kind, BorderKind::Outer);
    EXPECT_FALSE(b[0].parent.has_value());
  }
  {
    // Column 0 cannot start an outer border; the pixel is found as a hole-border start.
    const auto b = borders_of({"...", "#..", "..."});
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].points, (Pts{{0, 1}}));
    EXPECT_EQ(b[0].kind, BorderKind::Hole);
  }
  {
    const auto b = borders_of({"...", "..#", "..."});
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].points, (Pts{{2, 1}}));
    EXPECT_EQ(b[0].kind, BorderKind::Outer);
  }
}

// Rows that span the whole width have no start pixel: no border at all.
TEST(FindBorders, FullWidthRowsStartNoBorder) {
  EXPECT_TRUE(borders_of({"....", "####", "####", "...."}).empty());
  EXPECT_TRUE(borders_of({"###", "###"}).empty());
  EXPECT_TRUE(borders_of({"#"}).empty());
  EXPECT_TRUE(borders_of({"....", "...."}).empty());
}

// The top run starts in column 0: the border starts at the run's right end (a hole-border
// start) and still runs around the whole region, column-0 pixels included.
TEST(FindBorders, RegionReachingColumnZero) {
  const auto b = borders_of({"##...", "##...", "....."});
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].points, (Pts{{1, 0}, {0, 0}, {0, 1}, {1, 1}}));
  EXPECT_EQ(b[0].kind, BorderKind::Hole);
}

TEST(FindBorders, TwoPixelRun) {
  const auto b = borders_of({"....", ".##.", "...."});
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].points, (Pts{{1, 1}, {2, 1}}));
}

// Outer border traced down the left side first; the 8-connected hole border cuts corners.
TEST(FindBorders, RingWithHole) {
  const auto b = borders_of({".....", ".###.", ".#.#.", ".###.", "....."});
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].points, (Pts{{1, 1}, {1, 2}, {1, 3}, {2, 3}, {3, 3}, {3, 2}, {3, 1}, {2, 1}}));
  EXPECT_EQ(b[0].kind, BorderKind::Outer);
  EXPECT_FALSE(b[0].parent.has_value());
  EXPECT_EQ(b[1].points, (Pts{{1, 2}, {2, 1}, {3, 2}, {2, 3}}));
  EXPECT_EQ(b[1].kind, BorderKind::Hole);
  EXPECT_EQ(b[1].parent, std::optional<size_t>(0));
}

// Borders come in the raster order of their start pixels, nested ones after their parents.
TEST(FindBorders, StartOrderAndNesting) {
  const auto b = borders_of({
      "..........",
      ".......##.",
      ".#####..#.",
      ".#...#....",
      ".#.#.#....",
      ".#...#....",
      ".#####....",
      "..........",
  });
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[0].points.front(), (PixelPos{7, 1}));  // the small region on the right starts first
  EXPECT_EQ(b[1].points.front(), (PixelPos{1, 2}));  // the ring
  EXPECT_EQ(b[2].points.front(), (PixelPos{1, 3}));  // its hole
  EXPECT_EQ(b[3].points, (Pts{{3, 4}}));             // the dot inside the hole
  EXPECT_EQ(b[0].kind, BorderKind::Outer);
  EXPECT_EQ(b[2].kind, BorderKind::Hole);
  EXPECT_EQ(b[2].parent, std::optional<size_t>(1));
  EXPECT_EQ(b[3].parent, std::optional<size_t>(2));
}

// Regions that touch diagonally are one 8-connected region; the touching pixels are passed
// twice, once each way.
TEST(FindBorders, DiagonallyTouchingRegionsAreOneBorder) {
  const auto b = borders_of({"......", ".##...", ".##...", "...##.", "...##.", "......"});
  ASSERT_EQ(b.size(), 1u);
  const Pts& p = b[0].points;
  EXPECT_EQ(p.front(), (PixelPos{1, 1}));
  EXPECT_EQ(std::count(p.begin(), p.end(), PixelPos{2, 2}), 2);
  EXPECT_EQ(std::count(p.begin(), p.end(), PixelPos{3, 3}), 2);
  EXPECT_EQ(p.size(), 10u);
}

TEST(FindBorders, MalformedInputGivesNothing) {
  const std::vector<uint8_t> px(6, 255);
  EXPECT_TRUE(find_borders(px, 0, 3).empty());
  EXPECT_TRUE(find_borders(px, 4, 2).empty());  // 8 bytes needed, 6 given
}

// Random bitmaps: every trace ends, stays on text pixels and moves by 8-neighbour steps
// (including the step from the last point back to the first).
TEST(FindBorders, RandomBitmapsTraceClosedPaths) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    const size_t w = 1 + rng() % 12, h = 1 + rng() % 12;
    std::vector<uint8_t> px(w * h);
    for (auto& v : px) v = (rng() % 100) < 55 ? 255 : 0;
    const std::vector<Border> borders = find_borders(px, w, h);
    for (size_t i = 0; i < borders.size(); ++i) {
      const Pts& pts = borders[i].points;
      ASSERT_FALSE(pts.empty());
      if (borders[i].parent) {
        EXPECT_LT(*borders[i].parent, i);
      }
      for (size_t k = 0; k < pts.size(); ++k) {
        const PixelPos a = pts[k];
        ASSERT_TRUE(a.x >= 0 && a.y >= 0 && static_cast<size_t>(a.x) < w &&
                    static_cast<size_t>(a.y) < h);
        EXPECT_NE(px[static_cast<size_t>(a.y) * w + static_cast<size_t>(a.x)], 0);
        if (pts.size() == 1) continue;
        const PixelPos b = pts[(k + 1) % pts.size()];
        const int dx = std::abs(a.x - b.x), dy = std::abs(a.y - b.y);
        EXPECT_TRUE(dx <= 1 && dy <= 1 && (dx + dy) > 0) << "round " << round << " border " << i;
      }
    }
  }
}
