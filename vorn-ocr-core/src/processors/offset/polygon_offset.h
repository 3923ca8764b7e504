// Offsetting of one closed polygon with round joins, giving the same outlines as Clipper2's
// InflatePaths(paths, delta, JoinType::Round, EndType::Polygon, miter_limit 2.0, precision 2,
// arc_tolerance 0): coordinates and delta scaled by 100 and rounded to integers, round joins
// with steps_per_360 = min(pi / acos(1 - arc_tol / |delta|), |delta| * pi) where
// arc_tol = 0.002 * |delta| (scaled units), the union of the outline, scaled back by 0.01.
//
// The union is a sweep of its own (processors/offset/union_sweep.h) that follows Clipper2's
// Vatti sweep for one subject path: convex and concave polygons give Clipper2's vertices in
// its order. Its one known gap (horizontal-segment joins) needs a region touching itself along
// a horizontal line, which growing a polygon produces only by exact coincidence.
#pragma once

#include <span>
#include <vector>

namespace vorn_ocr_core {

struct PointD {
  double x = 0;
  double y = 0;
  bool operator==(const PointD&) const = default;
};

// The result paths (usually one), in Clipper2's output order and orientation: outer paths run
// the way the input does, and a polygon grows for a positive delta whichever way its points
// run. A delta of exactly 0 gives the input back unchanged, and one of less than 0.005 the
// union of the input rounded to 0.01, as Clipper2 does. A non-finite delta or coordinate, or one
// so large that the scaled values could overflow 64-bit integers, gives no paths.
std::vector<std::vector<PointD>> inflate_polygon_round(std::span<const PointD> polygon,
                                                       double delta);

}  // namespace vorn_ocr_core
