#include "processors/geometry/geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

using namespace vorn_ocr_core;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::string describe(const std::vector<Point>& pts) {
  std::string s;
  for (const Point& p : pts) s += "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ") ";
  return s;
}

}  // namespace

struct RectCase {
  const char* name;
  std::vector<Point> points;
  OrientedRect expected;
};

// Exact results from the degenerate fallbacks and from exactly representable inputs.
TEST(MinAreaRect, ExactCases) {
  const std::vector<RectCase> cases = {
      {"no points", {}, {}},
      {"one point", {{3, 4}}, {}},
      {"two points", {{0, 0}, {5, 5}}, {}},
      {"collinear horizontal", {{0, 0}, {5, 0}, {9, 0}}, {{4.5f, 0}, 9, 0, 0}},
      {"collinear diagonal", {{0, 0}, {1, 1}, {2, 2}}, {{1, 1}, 2, 2, 0}},
      {"equal points", {{2, 3}, {2, 3}, {2, 3}, {2, 3}}, {{2, 3}, 0, 0, 0}},
      {"rectangle", {{0, 0}, {10, 0}, {10, 4}, {0, 4}}, {{5, 2}, 10, 4, 0}},
      {"rectangle, other start", {{10, 4}, {0, 4}, {0, 0}, {10, 0}}, {{5, 2}, 10, 4, 0}},
      // All four edges give area 16: the first edge from the pivot (+x) must win, not a later
      // vertical one (angle 90 or -90).
      {"square", {{4, 4}, {0, 4}, {4, 0}, {0, 0}}, {{2, 2}, 4, 4, 0}},
      // Points on the first ray from the pivot, the far one first: nearer must sort first or
      // the scan drops the far corner and the box shrinks.
      {"far point first on a ray",
       {{10, 0}, {5, 0}, {0, 0}, {10, 4}, {0, 4}, {0, 2}},
       {{5, 2}, 10, 4, 0}},
      {"interior points",
       {{0, 0}, {3, 1}, {10, 0}, {5, 2}, {10, 4}, {0, 4}, {7, 3}},
       {{5, 2}, 10, 4, 0}},
      // NaN coordinates never win an edge and never crash.
      {"all NaN", {{kNaN, kNaN}, {kNaN, kNaN}, {kNaN, kNaN}}, {}},
  };
  for (const RectCase& c : cases) {
    SCOPED_TRACE(c.name);
    const OrientedRect r = min_area_rect(c.points);
    EXPECT_EQ(r.center.x, c.expected.center.x);
    EXPECT_EQ(r.center.y, c.expected.center.y);
    EXPECT_EQ(r.width, c.expected.width);
    EXPECT_EQ(r.height, c.expected.height);
    EXPECT_EQ(r.angle, c.expected.angle);
  }
}

TEST(BoxCorners, AxisAlignedRectangle) {
  const std::vector<Point> pts = {{0, 4}, {10, 0}, {0, 0}, {10, 4}};
  const std::optional<BoxCorners> b = box_corners(pts);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->corners, (Polygon{{0, 0}, {10, 0}, {10, 4}, {0, 4}}));
  EXPECT_EQ(b->smaller_side, 4.0f);
}

// A degenerate rectangle must give no box rather than a zero-height one.
TEST(BoxCorners, NothingForDegenerateInput) {
  const std::vector<std::vector<Point>> cases = {
      {},
      {{1, 1}, {2, 2}},
      {{0, 0}, {5, 0}, {9, 0}},
      {{3, 3}, {3, 3}, {3, 3}},
      {{kNaN, 0}, {kNaN, 1}, {kNaN, 2}},
  };
  for (const auto& pts : cases) EXPECT_FALSE(box_corners(pts).has_value()) << describe(pts);
}

// The same rectangle rotated: the box must come back whole and in the order top-left,
// top-right, bottom-right, bottom-left, whatever the hull's start edge.
TEST(BoxCorners, RotatedRectangles) {
  const double cx = 50, cy = 40, half_w = 10, half_h = 4;
  for (double deg : {0.0, 15.0, 45.0, 89.0, 90.0, -30.0}) {
    SCOPED_TRACE("angle " + std::to_string(deg));
    const double t = deg * std::numbers::pi / 180.0;
    const double ux = std::cos(t), uy = std::sin(t), nx = -uy, ny = ux;
    auto at = [&](double s, double r) {
      return Point{static_cast<float>(cx + s * ux + r * nx),
                   static_cast<float>(cy + s * uy + r * ny)};
    };
    const std::vector<Point> truth = {at(-half_w, -half_h), at(half_w, -half_h), at(half_w, half_h),
                                      at(-half_w, half_h)};
    // A contour-like input: the corners, points along the edges and one inside.
    std::vector<Point> pts;
    for (int i = 0; i < 4; ++i) {
      pts.push_back(truth[i]);
      const Point& n = truth[(i + 1) % 4];
      pts.push_back({(truth[i].x + n.x) / 2, (truth[i].y + n.y) / 2});
    }
    pts.push_back(at(1, 1));

    const OrientedRect r = min_area_rect(pts);
    EXPECT_NEAR(r.center.x, cx, 1e-3);
    EXPECT_NEAR(r.center.y, cy, 1e-3);
    EXPECT_NEAR(std::min(r.width, r.height), 2 * half_h, 1e-3);
    EXPECT_NEAR(std::max(r.width, r.height), 2 * half_w, 1e-3);
    const double turn = std::fmod(std::fabs(r.angle - deg), 90.0);
    EXPECT_TRUE(turn < 1e-2 || turn > 90 - 1e-2) << "angle " << r.angle;

    const std::optional<BoxCorners> b = box_corners(pts);
    ASSERT_TRUE(b.has_value());
    EXPECT_NEAR(b->smaller_side, 2 * half_h, 1e-3);
    const Polygon& c = b->corners;
    for (const Point& p : c) {
      const bool matches = std::any_of(truth.begin(), truth.end(), [&](const Point& q) {
        return std::fabs(p.x - q.x) < 1e-3 && std::fabs(p.y - q.y) < 1e-3;
      });
      EXPECT_TRUE(matches) << describe(c);
    }
    // Left pair (top-left, bottom-left) holds the two smallest x; top above bottom.
    std::vector<float> xs = {c[0].x, c[1].x, c[2].x, c[3].x};
    std::sort(xs.begin(), xs.end());
    EXPECT_LE(std::max(c[0].x, c[3].x), xs[1] + 1e-3f) << describe(c);
    EXPECT_LT(c[0].y, c[3].y) << describe(c);
    EXPECT_LT(c[1].y, c[2].y) << describe(c);
  }
}

// With the two corners of a pair at one y, the later of them in x order is the top one.
TEST(BoxCorners, EqualYInPairPutsSecondOnTop) {
  // A thin 45-degree sliver far down the image: across it the corners differ by less than
  // the spacing of floats near y = 2^20, so each pair's two corners share one y, while x
  // (near 0) still tells them apart.
  const float y = 1048576.0f;
  const std::vector<Point> pts = {{0, y}, {0.01f, y}, {8.01f, y + 8}, {8, y + 8}};
  const std::optional<BoxCorners> b = box_corners(pts);
  ASSERT_TRUE(b.has_value());
  const Polygon& c = b->corners;
  ASSERT_EQ(c[0].y, c[3].y) << "fixture no longer ties: " << describe(c);
  ASSERT_EQ(c[1].y, c[2].y) << "fixture no longer ties: " << describe(c);
  EXPECT_GT(c[0].x, c[3].x) << describe(c);  // top-left is the second of the left pair
  EXPECT_GT(c[1].x, c[2].x) << describe(c);  // top-right is the second of the right pair
  EXPECT_LT(std::max(c[0].x, c[3].x), std::min(c[1].x, c[2].x)) << describe(c);
}

struct ApproxCase {
  const char* name;
  std::vector<Point> points;
  float tolerance;
  std::vector<Point> expected;
};

TEST(ApproxPolygon, Cases) {
  const std::vector<ApproxCase> cases = {
      {"two points", {{0, 0}, {3, 4}}, 1.0f, {{0, 0}, {3, 4}}},
      {"straight line", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, 0.0f, {{0, 0}, {4, 4}}},
      {"closed loop, any tolerance",
       {{0, 0}, {5, 0}, {5, 5}, {0, 5}, {0, 0}},
       0.0f,
       {{0, 0}, {0, 0}}},
      {"zero tolerance keeps every turn",
       {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {3, 3}},
       0.0f,
       {{0, 0}, {2, 0}, {2, 2}, {3, 3}}},
      {"small bumps dropped", {{0, 0}, {1, 0.2f}, {2, -0.2f}, {3, 0}}, 0.5f, {{0, 0}, {3, 0}}},
      // (1,1) and (3,1) are equally far from the chord: the first one must be the split, or
      // the result becomes (0,0), (3,1), (4,0).
      {"first of equal maxima", {{0, 0}, {1, 1}, {3, 1}, {4, 0}}, 0.7f, {{0, 0}, {1, 1}, {4, 0}}},
      {"NaN tolerance keeps the ends only", {{0, 0}, {5, 5}, {10, 0}}, kNaN, {{0, 0}, {10, 0}}},
  };
  for (const ApproxCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(approx_polygon(c.points, c.tolerance), c.expected)
        << describe(approx_polygon(c.points, c.tolerance));
  }
}

// Past 10000 steps the simplification stops: the range in hand is kept whole and the ranges
// still waiting are abandoned. Here a spike splits the input first; the long right zigzag
// (processed first) uses up the steps, so the short left zigzag, which would otherwise be
// kept point by point, loses all its inner points.
TEST(ApproxPolygon, StepCapAbandonsWaitingRanges) {
  auto zigzag = [](std::vector<Point>& pts, size_t n) {
    for (size_t i = 0; i < n; ++i)
      pts.push_back({static_cast<float>(pts.size()), (i % 2) ? 1.0f : 0.0f});
  };
  std::vector<Point> short_input;
  zigzag(short_input, 50);
  short_input.push_back({static_cast<float>(short_input.size()), 100.0f});
  zigzag(short_input, 50);
  EXPECT_EQ(approx_polygon(short_input, 0.1f).size(), short_input.size());

  std::vector<Point> pts;
  zigzag(pts, 50);
  const float spike_x = static_cast<float>(pts.size());
  pts.push_back({spike_x, 100.0f});
  zigzag(pts, 15000);
  const std::vector<Point> out = approx_polygon(pts, 0.1f);
  EXPECT_EQ(out.front(), pts.front());
  EXPECT_EQ(out.back(), pts.back());
  const auto left_inner = std::count_if(out.begin(), out.end(),
                                        [&](const Point& p) { return p.x > 0 && p.x < spike_x; });
  EXPECT_EQ(left_inner, 0);
  EXPECT_TRUE(std::count(out.begin(), out.end(), Point{spike_x, 100.0f}) == 1);
  EXPECT_TRUE(std::is_sorted(out.begin(), out.end(),
                             [](const Point& a, const Point& b) { return a.x < b.x; }));
}

TEST(ClosedPerimeter, Cases) {
  EXPECT_EQ(closed_perimeter(std::vector<Point>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}), 4.0f);
  EXPECT_EQ(closed_perimeter(std::vector<Point>{{0, 0}, {3, 0}, {3, 4}}),
            12.0f);  // closing edge counted
  EXPECT_EQ(closed_perimeter(std::vector<Point>{{7, 7}}), 0.0f);
  EXPECT_EQ(closed_perimeter(std::vector<Point>{}), 0.0f);
}

TEST(FloatTotalOrder, OrdersSpecialValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> ascending = {-kNaN, -inf, -1.0f, -0.0f, 0.0f, 1e-30f, 1.0f, inf, kNaN};
  for (size_t i = 0; i < ascending.size(); ++i)
    for (size_t j = 0; j < ascending.size(); ++j)
      EXPECT_EQ(float_total_less(ascending[i], ascending[j]), i < j) << i << " " << j;
}
