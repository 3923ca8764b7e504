// Offsetting of one closed polygon with round joins, giving the same outlines as Clipper2's
// InflatePaths(paths, delta, JoinType::Round, EndType::Polygon, miter_limit 2.0, precision 2,
// arc_tolerance 0): coordinates and delta scaled by 100 and rounded to integers, round joins
// with steps_per_360 = min(pi / acos(1 - arc_tol / |delta|), |delta| * pi) where
// arc_tol = 0.002 * |delta| (scaled units), the union of the outline, scaled back by 0.01.
#pragma once

#include <span>
#include <vector>

namespace vorn_ocr_core {

struct PointD {
  double x = 0;
  double y = 0;
  bool operator==(const PointD&) const = default;
};

// The result paths (usually one), in Clipper2's output order and orientation. A non-finite
// or unrepresentably large delta or coordinate gives no paths.
std::vector<std::vector<PointD>> inflate_polygon_round(std::span<const PointD> polygon, double delta);

}  // namespace vorn_ocr_core
