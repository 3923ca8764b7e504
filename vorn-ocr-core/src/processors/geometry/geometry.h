// Plane geometry of text boxes, in 32-bit floats, pixel coordinates (x right, y down).
//
//   std::optional<BoxCorners> b = box_corners(contour);  // nothing for degenerate input
//   // The corners: top-left, top-right, bottom-right, bottom-left.
//   if (b && b->smaller_side >= 3.0f) use(b->corners);
//
// Every function here is pure and safe to call from any thread. None fails: degenerate input
// (too few points, collinear points, not-a-number coordinates) gives the documented fallbacks.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vorn_ocr_core {

struct Point {
  float x = 0;
  float y = 0;
  bool operator==(const Point&) const = default;
};

// A detection box (4 points: top-left, top-right, bottom-right, bottom-left) or a polygon of
// 3 or more points in the order the operation that made it produced them.
using Polygon = std::vector<Point>;

// centre ± (width/2)·u ± (height/2)·n with u = (cos angle, sin angle), n = (−sin angle, cos angle).
struct OrientedRect {
  Point center;
  float width = 0;   // extent along the direction `angle`
  float height = 0;  // extent across it (direction turned by +90 degrees)
  float angle = 0;   // degrees, -180 .. 180
};

struct BoxCorners {
  Polygon corners;         // 4 points: top-left, top-right, bottom-right, bottom-left
  float smaller_side = 0;  // min(width, height) of the rectangle
};

// Total order of floats: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN. Sorting with it is
// well defined even when a NaN slips in.
inline bool float_total_less(float a, float b) {
  auto key = [](float v) {
    auto bits = std::bit_cast<int32_t>(v);
    return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
  };
  return key(a) < key(b);
}

// Minimum-area enclosing rectangle over the convex hull's edges (first edge wins ties).
// Fewer than 3 points: the all-zero rectangle; collinear points: their axis-aligned bounds.
OrientedRect min_area_rect(std::span<const Point> points);

// The four ordered corners of min_area_rect and its smaller side; nothing for fewer than
// 3 points or a smaller side that is not positive and finite.
std::optional<BoxCorners> box_corners(std::span<const Point> points);

// Douglas-Peucker simplification of an open sequence: a subsequence of the input, in order.
std::vector<Point> approx_polygon(std::span<const Point> points, float tolerance);

// Perimeter of the closed polygon (closing segment added last); 0 for fewer than 2 points.
float closed_perimeter(std::span<const Point> points);

}  // namespace vorn_ocr_core
