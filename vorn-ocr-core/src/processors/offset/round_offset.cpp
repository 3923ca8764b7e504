#include "processors/offset/round_offset.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "processors/offset/union_sweep.h"

namespace vorn_ocr_core::offset {

namespace {

constexpr double kPi = std::numbers::pi;
// Below half a unit an offset cannot move a rounded vertex: the polygon itself is unioned.
constexpr double kInsignificantDelta = 0.5;
// With arc tolerance 0 the allowed deviation of the arcs from true circles is this fraction
// of |delta|.
constexpr double kArcFraction = 0.002;

struct Vec {
  double x = 0;
  double y = 0;
};

Point64 rounded(double x, double y) {
  return {static_cast<int64_t>(std::round(x)), static_cast<int64_t>(std::round(y))};
}

Vec unit_normal(const Point64& a, const Point64& b) {
  if (a == b) return {};
  double dx = static_cast<double>(b.x - a.x);
  double dy = static_cast<double>(b.y - a.y);
  const double inverse_hypot = 1.0 / std::hypot(dx, dy);
  dx *= inverse_hypot;
  dy *= inverse_hypot;
  return {dy, -dx};
}

class RoundOffsetter {
 public:
  RoundOffsetter(const Path64& path, double delta) : path_(path), delta_(delta) {
    const double abs_delta = std::fabs(delta);
    const double arc_tol = abs_delta * kArcFraction;
    const double steps_per_360 =
        std::min(kPi / std::acos(1 - arc_tol / abs_delta), abs_delta * kPi);
    step_sin_ = std::sin(2 * kPi / steps_per_360);
    step_cos_ = std::cos(2 * kPi / steps_per_360);
    if (delta < 0.0) step_sin_ = -step_sin_;
    steps_per_rad_ = steps_per_360 / (2 * kPi);
  }

  // The raw outline: for every vertex the join between the offsets of its two edges.
  Path64 outline() {
    const size_t n = path_.size();
    if (n == 1) return circle();
    normals_.reserve(n);
    for (size_t i = 0; i < n; ++i) normals_.push_back(unit_normal(path_[i], path_[(i + 1) % n]));
    for (size_t j = 0, k = n - 1; j < n; k = j, ++j) join(j, k);
    return std::move(out_);
  }

 private:
  Point64 perpendicular(const Point64& pt, const Vec& normal) const {
    return rounded(static_cast<double>(pt.x) + normal.x * delta_,
                   static_cast<double>(pt.y) + normal.y * delta_);
  }

  void join(size_t j, size_t k) {
    if (path_[j] == path_[k]) return;
    const Vec& nj = normals_[j];
    const Vec& nk = normals_[k];
    const double sin_a = std::clamp(nj.y * nk.x - nk.y * nj.x, -1.0, 1.0);
    const double cos_a = nj.x * nk.x + nj.y * nk.y;
    if (cos_a > -0.999 && sin_a * delta_ < 0) {
      // Concave: the ends of both edge offsets, which cross each other, with the vertex itself
      // between them so that the union removes the loop even where the offsets are too short
      // to cross.
      out_.push_back(perpendicular(path_[j], nk));
      out_.push_back(path_[j]);
      out_.push_back(perpendicular(path_[j], nj));
    } else {
      arc(j, k, std::atan2(sin_a, cos_a));
    }
  }

  // From the offset of edge k to the offset of edge j around vertex j, one point per step.
  void arc(size_t j, size_t k, double angle) {
    const Point64& pt = path_[j];
    Vec v{normals_[k].x * delta_, normals_[k].y * delta_};
    if (j == k) v = {-v.x, -v.y};
    out_.push_back(rounded(static_cast<double>(pt.x) + v.x, static_cast<double>(pt.y) + v.y));
    const int steps = static_cast<int>(std::ceil(steps_per_rad_ * std::fabs(angle)));
    for (int i = 1; i < steps; ++i) {
      v = {v.x * step_cos_ - step_sin_ * v.y, v.x * step_sin_ + v.y * step_cos_};
      out_.push_back(rounded(static_cast<double>(pt.x) + v.x, static_cast<double>(pt.y) + v.y));
    }
    out_.push_back(perpendicular(path_[j], normals_[j]));
  }

  // A single point grows into a circle (nothing for a shrinking or sub-unit delta).
  Path64 circle() const {
    if (delta_ < 1) return {};
    const double radius = std::fabs(delta_);
    size_t steps =
        steps_per_rad_ > 0 ? static_cast<size_t>(std::ceil(steps_per_rad_ * 2 * kPi)) : 0;
    if (steps <= 2) steps = static_cast<size_t>(kPi * std::sqrt(radius));
    const double si = std::sin(2 * kPi / static_cast<double>(steps));
    const double co = std::cos(2 * kPi / static_cast<double>(steps));
    const double cx = static_cast<double>(path_[0].x);
    const double cy = static_cast<double>(path_[0].y);
    double dx = co;
    double dy = si;
    Path64 result;
    result.push_back(rounded(cx + radius, cy));
    for (size_t i = 1; i < steps; ++i) {
      result.push_back(rounded(cx + radius * dx, cy + radius * dy));
      const double x = dx * co - dy * si;
      dy = dy * co + dx * si;
      dx = x;
    }
    return result;
  }

  const Path64& path_;
  double delta_;
  double step_sin_ = 0;
  double step_cos_ = 0;
  double steps_per_rad_ = 0;
  std::vector<Vec> normals_;
  Path64 out_;
};

}  // namespace

Path64 round_outline(const Path64& path, double delta) {
  if (path.empty()) return {};
  return RoundOffsetter(path, delta).outline();
}

Paths64 offset_polygon_round(Path64 path, double delta) {
  path.erase(std::unique(path.begin(), path.end()), path.end());
  while (path.size() > 1 && path.back() == path.front()) path.pop_back();
  if (path.empty()) return {};

  // A polygon running the negative way round is offset with the delta negated, filled by
  // negative winding and given back in its own orientation. One without area has no inside to
  // shrink: it always grows (Clipper2 takes |delta| when no path has an area).
  const double area = signed_area(path);
  const bool reversed = area < 0;
  if (area == 0) delta = std::fabs(delta);
  Path64 outline = std::fabs(delta) < kInsignificantDelta
                       ? std::move(path)
                       : round_outline(path, reversed ? -delta : delta);
  if (outline.empty()) return {};
  return union_paths({std::move(outline)}, reversed ? FillSign::Negative : FillSign::Positive,
                     reversed);
}

}  // namespace vorn_ocr_core::offset
