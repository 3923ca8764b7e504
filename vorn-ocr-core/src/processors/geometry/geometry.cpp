/*
 * Reduces lists of points to enclosing rectangles, ordered box corners, simplified outlines and
 * perimeters. box_corners calls min_area_rect, which builds a convex hull, tries its edges as
 * rectangle sides and keeps the smallest result; box_corners then rebuilds four corners from the
 * centre, size and angle and puts them in order. approx_polygon and closed_perimeter stand apart
 * from that path. Nothing is shared between calls: each works on local copies and leaves its input
 * unchanged.
 */
#include "processors/geometry/geometry.h"
#include "core/numeric.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn_ocr_core {
namespace {

constexpr float kMaxF32 = std::numeric_limits<float>::max();
constexpr float kPi = 3.1415927f;
constexpr size_t kMaxSimplifySteps = 10000;

// Minimum / maximum that ignore a NaN operand (the other one wins).
float min_ignoring_nan(float a, float b) {
  return std::fmin(a, b);
}
float max_ignoring_nan(float a, float b) {
  return std::fmax(a, b);
}

// The ordering key of the hull sort; compared lexicographically in the float total order.
struct HullKey {
  float angle;
  float distance;
};

// Gives std::stable_sort the strict weak ordering it requires, with distance deciding between
// equal angles. Plain < on the floats would break that requirement as soon as one angle is NaN.
bool hull_key_less(const HullKey& a, const HullKey& b) {
  if (float_total_less(a.angle, b.angle)) return true;
  if (float_total_less(b.angle, a.angle)) return false;
  return float_total_less(a.distance, b.distance);
}

// Graham scan from the lowest (then leftmost) point; collinear points are dropped.
std::vector<Point> convex_hull(std::span<const Point> points) {
  // Needs at least one point, because pts[0] and pts.size() - 1 are used unconditionally;
  // min_area_rect guarantees three.
  std::vector<Point> pts(points.begin(), points.end());
  size_t pivot = 0;
  for (size_t i = 1; i < pts.size(); ++i) {
    if (pts[i].y < pts[pivot].y || (pts[i].y == pts[pivot].y && pts[i].x < pts[pivot].x)) pivot = i;
  }
  std::swap(pts[0], pts[pivot]);
  const Point p0 = pts[0];

  struct Keyed {
    HullKey key;
    Point p;
  };
  std::vector<Keyed> rest;
  rest.reserve(pts.size() - 1);
  for (size_t i = 1; i < pts.size(); ++i) {
    const float dx = pts[i].x - p0.x;
    const float dy = pts[i].y - p0.y;
    rest.push_back({{std::atan2(dy, dx), dx * dx + dy * dy}, pts[i]});
  }
  // Among points at the same angle the nearer comes first, so the farther one pops it during the
  // scan. Copies of the pivot have angle 0 and distance 0, sort to the front and are popped the
  // same way.
  std::stable_sort(rest.begin(), rest.end(),
                   [](const Keyed& a, const Keyed& b) { return hull_key_less(a.key, b.key); });

  std::vector<Point> hull;
  hull.reserve(pts.size());
  auto push = [&hull](const Point& p) {
    while (hull.size() >= 2) {
      const Point a = hull[hull.size() - 2];
      const Point b = hull.back();
      // Cross product of a->b and a->p. For a=(0,0), b=(1,0), the point p=(2,0) gives 0 and b is
      // dropped, while p=(1,1) gives 1 and b stays. The negated test below also stops on a NaN, so
      // the loop keeps b then.
      const float cross = (p.y - a.y) * (b.x - a.x) - (p.x - a.x) * (b.y - a.y);
      if (!(cross <= 0.0f)) break;
      hull.pop_back();
    }
    hull.push_back(p);
  };
  push(p0);
  for (const Keyed& k : rest) push(k.p);
  return hull;
}

}  // namespace

OrientedRect min_area_rect(std::span<const Point> points) {
  if (points.size() < 3) return {};
  const std::vector<Point> hull = convex_hull(points);

  if (hull.size() < 3) {
    float min_x = std::numeric_limits<float>::infinity();
    float min_y = min_x;
    float max_x = -min_x;
    float max_y = -min_x;
    for (const Point& p : points) {
      min_x = min_ignoring_nan(min_x, p.x);
      min_y = min_ignoring_nan(min_y, p.y);
      max_x = max_ignoring_nan(max_x, p.x);
      max_y = max_ignoring_nan(max_y, p.y);
    }
    // If every x is NaN, min_x is still infinite here and there are no bounds to report.
    if (!std::isfinite(min_x)) return {};
    return {{(max_x + min_x) * 0.5f, (max_y + min_y) * 0.5f}, max_x - min_x, max_y - min_y, 0.0f};
  }

  OrientedRect best{};
  float best_area = kMaxF32;
  const size_t k = hull.size();
  // A smallest enclosing rectangle has one side along a hull edge, so trying each edge is enough.
  // For the hull (0,0), (4,0), (4,2), (0,2), the first edge gives s in 0..4, t in 0..2, area 8 and
  // centre (2,1).
  for (size_t i = 0; i < k; ++i) {
    const Point h = hull[i];
    const Point next = hull[(i + 1) % k];
    const float ex = next.x - h.x;
    const float ey = next.y - h.y;
    const float len2 = ex * ex + ey * ey;
    // A near-zero edge has no usable direction, and its inverse length would blow up.
    if (len2 < kF32Epsilon) continue;
    const float inv = 1.0f / std::sqrt(len2);
    const float ux = ex * inv;
    const float uy = ey * inv;

    float s_min = kMaxF32, s_max = -kMaxF32, t_min = kMaxF32, t_max = -kMaxF32;
    for (const Point& q : hull) {
      const float dx = q.x - h.x;
      const float dy = q.y - h.y;
      // s measures along the edge and t across it, both from h, so the centre must be mapped back
      // through h, u and n below.
      const float s = dx * ux + dy * uy;
      const float t = dy * ux - dx * uy;
      s_min = min_ignoring_nan(s_min, s);
      s_max = max_ignoring_nan(s_max, s);
      t_min = min_ignoring_nan(t_min, t);
      t_max = max_ignoring_nan(t_max, t);
    }
    const float area = (s_max - s_min) * (t_max - t_min);
    // Written so that a NaN area is skipped too; an equal area does not replace the earlier edge.
    if (!(best_area > area)) continue;
    best_area = area;
    const float ms = (s_min + s_max) * 0.5f;
    const float mt = (t_min + t_max) * 0.5f;
    // n = (-u.y, u.x)
    best.center = {h.x + ms * ux + mt * -uy, h.y + ms * uy + mt * ux};
    best.width = s_max - s_min;
    best.height = t_max - t_min;
    best.angle = std::atan2(uy, ux) * 180.0f / kPi;
  }
  return best;
}

std::optional<BoxCorners> box_corners(std::span<const Point> points) {
  if (points.size() < 3) return std::nullopt;
  const OrientedRect r = min_area_rect(points);
  // A NaN width falls through to the height.
  const float smaller = r.width < r.height ? r.width : r.height;
  // The negated comparison also rejects NaN, so no corner is computed from an unusable side.
  if (!(smaller > 0.0f) || !std::isfinite(smaller)) return std::nullopt;

  const float theta = r.angle * kPi / 180.0f;
  const float s = std::sin(theta);
  const float c = std::cos(theta);
  const float a = r.width * 0.5f;
  const float b = r.height * 0.5f;
  const Point C = r.center;
  Point p[4] = {
      {C.x - a * c + b * s, C.y - a * s - b * c},
      {C.x + a * c + b * s, C.y + a * s - b * c},
      {C.x + a * c - b * s, C.y + a * s + b * c},
      {C.x - a * c - b * s, C.y - a * s + b * c},
  };
  // Stable insertion sort by x: a point moves forward only past a strictly larger x.
  for (int i = 1; i < 4; ++i) {
    // Afterwards p[0] and p[1] are the left pair and p[2] and p[3] the right pair. Within each
    // pair the smaller y is the top, as y grows downwards. An unrotated 4 x 2 box centred on (2,1)
    // sorts to (0,0), (0,2), (4,0), (4,2).
    for (int j = i; j > 0 && p[j].x < p[j - 1].x; --j) std::swap(p[j], p[j - 1]);
  }
  const bool left_first_on_top = p[1].y > p[0].y;
  const Point top_left = left_first_on_top ? p[0] : p[1];
  const Point bottom_left = left_first_on_top ? p[1] : p[0];
  const bool right_first_on_top = p[3].y > p[2].y;
  const Point top_right = right_first_on_top ? p[2] : p[3];
  const Point bottom_right = right_first_on_top ? p[3] : p[2];
  return BoxCorners{{top_left, top_right, bottom_right, bottom_left}, smaller};
}

std::vector<Point> approx_polygon(std::span<const Point> points, float tolerance) {
  const size_t n = points.size();
  if (n < 3) return {points.begin(), points.end()};

  // Flags rather than an output list, so ranges can be processed in any order and the result still
  // follows the input.
  std::vector<bool> keep(n, false);
  keep[0] = keep[n - 1] = true;
  struct Range {
    size_t s, e;
  };
  std::vector<Range> stack{{0, n - 1}};
  size_t steps = 0;
  while (!stack.empty()) {
    const Range r = stack.back();
    if (++steps > kMaxSimplifySteps) {
      // Pathological input: keep the current range whole rather than loop on.
      for (size_t i = r.s; i <= r.e; ++i) keep[i] = true;
      break;
    }
    stack.pop_back();
    if (r.e - r.s < 2) continue;

    const Point ps = points[r.s];
    const Point pe = points[r.e];
    // Line through both ends as Ax + By + C = 0. For (0,0) and (4,0), A=0, B=-4 and C=0, so (2,3)
    // lies |-12| / 4 = 3 away.
    const float A = pe.y - ps.y;
    const float B = ps.x - pe.x;
    const float C = pe.x * ps.y - ps.x * pe.y;
    const float L2 = A * A + B * B;
    size_t far = r.s + 1;
    float max_dist = 0.0f;
    // Coinciding ends define no line; max_dist then stays 0, and a non-negative tolerance drops
    // the points between them.
    if (L2 != 0.0f) {
      const float len = std::sqrt(L2);
      max_dist = std::fabs(A * points[far].x + B * points[far].y + C) / len;
      for (size_t k = r.s + 2; k < r.e; ++k) {
        const float d = std::fabs(A * points[k].x + B * points[k].y + C) / len;
        if (d > max_dist) {
          max_dist = d;
          far = k;
        }
      }
    }
    if (!(max_dist > tolerance)) continue;

    keep[far] = true;
    // Both halves share the point far, and a half is pushed only if it has points between its
    // ends.
    if (far - r.s > 1) stack.push_back({r.s, far});
    if (r.e - far >= 2) stack.push_back({far, r.e});
  }

  std::vector<Point> out;
  for (size_t i = 0; i < n; ++i)
    if (keep[i]) out.push_back(points[i]);
  return out;
}

float closed_perimeter(std::span<const Point> points) {
  const size_t n = points.size();
  if (n < 2) return 0.0f;
  auto seg = [](Point a, Point b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    return std::sqrt(dx * dx + dy * dy);
  };
  float total = 0.0f;
  for (size_t i = 0; i + 1 < n; ++i) total += seg(points[i], points[i + 1]);
  // Two points count their segment twice: (0,0) and (3,4) give 5 + 5 = 10.
  return total + seg(points[n - 1], points[0]);
}

}  // namespace vorn_ocr_core
