// Stand-in round-join offset, linked only while the full offsetter is absent (weak symbol):
// no union of self-overlaps, so concave corners may leave small loops.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "processors/polygon_offset.h"

namespace vorn_ocr_core {

__attribute__((weak)) std::vector<std::vector<PointD>> inflate_polygon_round(std::span<const PointD> polygon,
                                                                            double delta) {
  constexpr double kLimit = 1e15;
  if (!std::isfinite(delta) || std::fabs(delta) > kLimit) return {};
  std::vector<PointD> pts;
  for (const PointD& p : polygon) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > kLimit || std::fabs(p.y) > kLimit) return {};
    // Rounds to whole hundredths, so 1.001 and 1.004 both become 100. Equal neighbours, last and
    // first included, must go because normal() divides by the edge length.
    const PointD q{std::round(p.x * 100.0), std::round(p.y * 100.0)};
    if (pts.empty() || !(q == pts.back())) pts.push_back(q);
  }
  while (pts.size() > 1 && pts.front() == pts.back()) pts.pop_back();
  if (pts.size() < 3) return {};

  const size_t n = pts.size();
  double area2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const PointD& a = pts[i];
    const PointD& b = pts[(i + 1) % n];
    area2 += a.x * b.y - b.x * a.y;
  }
  // Zero, as for points on one line, leaves no sign to tell outside from inside.
  if (area2 == 0) return {};
  const double orient = area2 > 0 ? 1.0 : -1.0;
  const double d = delta * 100.0;
  const double abs_d = std::fabs(d);
  // About 49.7 steps per full circle; the cap takes over for small offsets, so abs_d = 1 gives
  // 3.14.
  double steps_per_360 = std::numbers::pi / std::acos(1.0 - 0.002);
  if (steps_per_360 > abs_d * std::numbers::pi) steps_per_360 = abs_d * std::numbers::pi;

  // Outward unit normal of the edge a -> b.
  auto normal = [orient](const PointD& a, const PointD& b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len = std::hypot(dx, dy);
    return PointD{orient * dy / len, -orient * dx / len};
  };
  std::vector<PointD> out;
  for (size_t i = 0; i < n; ++i) {
    const PointD& v = pts[i];
    const PointD n1 = normal(pts[(i + n - 1) % n], v);
    const PointD n2 = normal(v, pts[(i + 1) % n]);
    double sweep = std::atan2(n2.y, n2.x) - std::atan2(n1.y, n1.x);
    // Wraps the turn into (-pi, pi], since the difference of two atan2 values can reach almost a
    // full circle.
    if (sweep > std::numbers::pi) sweep -= 2 * std::numbers::pi;
    if (sweep <= -std::numbers::pi) sweep += 2 * std::numbers::pi;
    if (std::fabs(sweep) < 1e-12) {
      out.push_back({v.x + n1.x * d, v.y + n1.y * d});
      continue;
    }
    // The offset edges part, leaving a gap for an arc, at convex corners when growing and at
    // reflex ones when shrinking.
    const bool convex = sweep * orient * (d > 0 ? -1.0 : 1.0) < 0;
    if (!convex) {
      out.push_back({v.x + n1.x * d, v.y + n1.y * d});
      // Here the offset edges cross, so the path goes back through the corner itself to stay
      // connected.
      out.push_back(v);
      out.push_back({v.x + n2.x * d, v.y + n2.y * d});
      continue;
    }
    // A quarter turn takes ceil(12.4) = 13 steps, hence 14 points with both ends.
    const auto steps =
        static_cast<int>(std::ceil(steps_per_360 * std::fabs(sweep) / (2 * std::numbers::pi)));
    // At least one step, which keeps the division below valid when delta is 0.
    for (int s = 0; s <= std::max(steps, 1); ++s) {
      const double a = sweep * s / std::max(steps, 1);
      const double ux = n1.x * std::cos(a) - n1.y * std::sin(a);
      const double uy = n1.x * std::sin(a) + n1.y * std::cos(a);
      out.push_back({v.x + ux * d, v.y + uy * d});
    }
  }
  for (PointD& p : out) p = {p.x * 0.01, p.y * 0.01};
  return {std::move(out)};
}

}  // namespace vorn_ocr_core
