#include "processors/offset/polygon_offset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "processors/offset/round_offset.h"
#include "processors/offset/union_sweep.h"

namespace vorn_ocr_core {
namespace {

using Path = std::vector<PointD>;

const Path kSquare{{0, 0}, {10, 0}, {10, 10}, {0, 10}};

Path reversed(Path p) {
  std::reverse(p.begin(), p.end());
  return p;
}

double signed_area(const Path& p) {
  double sum = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const PointD& a = p[i];
    const PointD& b = p[(i + 1) % p.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum / 2;
}

double distance_to_segment(const PointD& p, const PointD& a, const PointD& b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  const double t =
      len2 == 0 ? 0 : std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

double distance_to_outline(const PointD& p, const Path& polygon) {
  double best = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < polygon.size(); ++i) {
    best = std::min(best, distance_to_segment(p, polygon[i], polygon[(i + 1) % polygon.size()]));
  }
  return best;
}

bool contains(const Path& path, PointD p) {
  return std::any_of(path.begin(), path.end(), [&](const PointD& q) {
    return std::fabs(q.x - p.x) < 1e-9 && std::fabs(q.y - p.y) < 1e-9;
  });
}

// Every vertex of a round offset lies |delta| from the polygon, up to the 0.01 rounding.
void expect_on_offset(const Path& result, const Path& polygon, double delta) {
  for (const PointD& p : result) {
    EXPECT_NEAR(distance_to_outline(p, polygon), delta, 0.0075)
        << "at (" << p.x << ", " << p.y << ")";
  }
}

// Guards the arc rule: steps_per_360 = min(pi / acos(1 - 0.002), |delta| * pi) in 0.01 units,
// so a quarter turn takes ceil(49.67 / 4) = 13 steps for any delta of 0.16 or more and
// ceil(|delta| * pi / 4) below; each corner gives steps + 1 points.
TEST(RoundOutline, CornerPointCountFollowsTheStepsFormula) {
  const offset::Path64 square{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}};
  struct Case {
    double delta;  // scaled units
    size_t points;
  };
  for (const Case& c :
       {Case{1000, 4 * 14}, Case{16, 4 * 14}, Case{15, 4 * 13}, Case{10, 4 * 9}, Case{2, 4 * 3}}) {
    EXPECT_EQ(offset::round_outline(square, c.delta).size(), c.points) << "delta " << c.delta;
  }
}

TEST(InflatePolygonRound, SquareBecomesARoundedSquare) {
  const auto paths = inflate_polygon_round(kSquare, 10);
  ASSERT_EQ(paths.size(), 1u);
  // Large enough that no arc point collapses onto another: all 4 x 14 outline points remain.
  EXPECT_EQ(paths[0].size(), 56u);
  expect_on_offset(paths[0], kSquare, 10);
  EXPECT_TRUE(contains(paths[0], {20, 0}));  // the end of the edge offset of the right side
  EXPECT_TRUE(contains(paths[0], {10, 20}));
}

// Clipper2's output for this input, vertex for vertex (start point and direction included).
TEST(InflatePolygonRound, UnitOffsetOfASquareMatchesClipper2) {
  const auto paths = inflate_polygon_round(kSquare, 1);
  ASSERT_EQ(paths.size(), 1u);
  const Path& p = paths[0];
  ASSERT_EQ(p.size(), 44u);
  EXPECT_EQ(p.front(), (PointD{1013 * 0.01, -99 * 0.01}));
  EXPECT_EQ(p[9], (PointD{1100 * 0.01, -5 * 0.01}));
  EXPECT_EQ(p[10], (PointD{1100 * 0.01, 1000 * 0.01}));
  EXPECT_EQ(p.back(), (PointD{10, -1}));
  expect_on_offset(p, kSquare, 1);
}

// The polygon must grow whichever way its points run, and come back in its own orientation.
TEST(InflatePolygonRound, OrientationDoesNotChangeTheRegion) {
  const Path rotated{{23.79, 21.2}, {40.57, 32.09}, {36.21, 38.8}, {19.43, 27.91}};
  for (const Path& polygon : {kSquare, rotated}) {
    const auto forward = inflate_polygon_round(polygon, 2.5);
    const auto backward = inflate_polygon_round(reversed(polygon), 2.5);
    ASSERT_EQ(forward.size(), 1u);
    ASSERT_EQ(backward.size(), 1u);
    EXPECT_GT(std::fabs(signed_area(forward[0])), std::fabs(signed_area(polygon)));
    EXPECT_NEAR(std::fabs(signed_area(forward[0])), std::fabs(signed_area(backward[0])), 0.05);
    EXPECT_EQ(signed_area(forward[0]) > 0, signed_area(polygon) > 0);
    EXPECT_EQ(signed_area(backward[0]) > 0, signed_area(polygon) < 0);
    expect_on_offset(forward[0], polygon, 2.5);
    expect_on_offset(backward[0], polygon, 2.5);
  }
}

// The offset edges cross at a concave corner; the union must cut the loop off there, leaving
// the crossing point and none of the loop's points.
TEST(InflatePolygonRound, ConcaveCornerLoopIsRemoved) {
  const Path l_shape{{0, 0}, {40, 0}, {40, 10}, {10, 10}, {10, 30}, {0, 30}};
  for (const Path& polygon : {l_shape, reversed(l_shape)}) {
    const auto paths = inflate_polygon_round(polygon, 2);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_TRUE(contains(paths[0], {12, 12}));
    EXPECT_FALSE(contains(paths[0], {10, 10}));
    EXPECT_FALSE(contains(paths[0], {10, 12}));
    EXPECT_FALSE(contains(paths[0], {12, 10}));
    expect_on_offset(paths[0], polygon, 2);
  }
}

TEST(InflatePolygonRound, ShrinkingRemovesTheCornerLoops) {
  const auto paths = inflate_polygon_round(Path{{0, 0}, {40, 0}, {40, 20}, {0, 20}}, -3);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0], (Path{{37, 3}, {37, 17}, {3, 17}, {3, 3}}));
}

// Values whose scaled integers would overflow (or are not numbers) must give no paths, never
// undefined behaviour in a double-to-int64 conversion.
TEST(InflatePolygonRound, NonFiniteOrHugeValuesGiveNoPaths) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Path polygon;
    double delta;
  };
  const std::vector<Case> cases{
      {"NaN delta", kSquare, nan},
      {"infinite delta", kSquare, inf},
      {"negative infinite delta", kSquare, -inf},
      {"huge delta", kSquare, 1e300},
      {"delta past the coordinate range", kSquare, 2.4e16},
      {"NaN coordinate", {{0, 0}, {nan, 0}, {10, 10}}, 1},
      {"infinite coordinate", {{0, 0}, {inf, 0}, {10, 10}}, 1},
      {"huge coordinate", {{0, 0}, {1e300, 0}, {10, 10}}, 1},
      {"coordinate past the range", {{0, 0}, {-2.4e16, 0}, {10, 10}}, 1},
      {"offset reaching past the range", {{0, 0}, {2.2e16, 0}, {10, 10}}, 1e16},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(inflate_polygon_round(c.polygon, c.delta).empty()) << c.name;
  // just inside the range
  EXPECT_EQ(inflate_polygon_round(Path{{0, 0}, {2e16, 0}, {2e16, 1e16}}, 1).size(), 1u);
}

// Zero-area input grows like Clipper2's: a segment into a stadium, a point into a circle.
TEST(InflatePolygonRound, DegeneratePolygonsGrowAsClipper2Does) {
  const Path segment{{0, 0}, {5, 5}, {10, 10}};
  const auto stadium = inflate_polygon_round(segment, 1);
  ASSERT_EQ(stadium.size(), 1u);
  EXPECT_EQ(stadium[0].size(), 52u);
  EXPECT_EQ(stadium[0].front(), (PointD{17 * 0.01, -98 * 0.01}));
  EXPECT_EQ(stadium[0].back(), (PointD{5 * 0.01, -1}));
  expect_on_offset(stadium[0], Path{{0, 0}, {10, 10}}, 1);

  const auto circle = inflate_polygon_round(Path{{7, 7}, {7, 7}, {7, 7}}, 3);
  ASSERT_EQ(circle.size(), 1u);
  EXPECT_EQ(circle[0].size(), 50u);  // ceil(49.67) steps
  for (const PointD& p : circle[0]) EXPECT_NEAR(std::hypot(p.x - 7, p.y - 7), 3, 0.0075);

  // Without an inside there is nothing to shrink: a negative delta grows it just the same.
  const auto from_negative = inflate_polygon_round(Path{{7, 7}}, -3);
  ASSERT_EQ(from_negative.size(), 1u);
  EXPECT_EQ(from_negative[0], circle[0]);
  const auto segment_from_negative = inflate_polygon_round(segment, -1);
  ASSERT_EQ(segment_from_negative.size(), 1u);
  EXPECT_EQ(segment_from_negative[0], stadium[0]);

  // A point does not grow by less than one unit (0.01).
  EXPECT_TRUE(inflate_polygon_round(Path{{7, 7}}, 0.009).empty());
  EXPECT_TRUE(inflate_polygon_round(Path{}, 3).empty());
}

// A zero delta returns the input untouched; a delta below half a unit only rounds and unions
// it, which also puts it in Clipper2's start point and direction.
TEST(InflatePolygonRound, InsignificantDeltas) {
  const Path fine{{0.123456, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_EQ(inflate_polygon_round(fine, 0), std::vector<Path>{fine});
  EXPECT_EQ(inflate_polygon_round(fine, 0.004),
            (std::vector<Path>{{{10, 10}, {0, 10}, {12 * 0.01, 0}, {10, 0}}}));
}

// The sweep on its own: a bow tie keeps only its positive lobe, cut at the crossing.
TEST(UnionPaths, SelfCrossingPathKeepsThePositiveLobe) {
  const offset::Path64 bow_tie{{0, 0}, {100, 100}, {100, 0}, {0, 100}};
  const auto out = offset::union_paths({bow_tie}, offset::FillSign::Positive, false);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].size(), 3u);
  EXPECT_GT(offset::signed_area(out[0]), 0);
  EXPECT_NE(std::find(out[0].begin(), out[0].end(), offset::Point64{50, 50}), out[0].end());
  const auto negative = offset::union_paths({bow_tie}, offset::FillSign::Negative, true);
  ASSERT_EQ(negative.size(), 1u);
  EXPECT_LT(offset::signed_area(negative[0]), 0);
}

}  // namespace
}  // namespace vorn_ocr_core
