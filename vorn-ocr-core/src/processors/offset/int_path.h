// Integer plane geometry shared by the round offsetter and its union sweep.
#pragma once

#include <cstdint>
#include <vector>

namespace vorn_ocr_core::offset {

struct Point64 {
  int64_t x = 0;
  int64_t y = 0;
  bool operator==(const Point64&) const = default;
};

using Path64 = std::vector<Point64>;
using Paths64 = std::vector<Path64>;

// Largest magnitude a scaled coordinate may have: differences and sums of two coordinates,
// and a coordinate plus an offset of the same bound, then still fit in 64 bits.
inline constexpr int64_t kMaxCoord = INT64_MAX >> 2;

// Twice the signed area (shoelace over (prev.y + cur.y) * (prev.x - cur.x)); positive for a
// path running clockwise on screen (x right, y down). Zero for fewer than 3 points.
double signed_area(const Path64& path);

// Exact collinearity of three points (128-bit cross products).
bool collinear(const Point64& a, const Point64& shared, const Point64& b);

// The cross product (b - a) x (c - b), in doubles.
inline double cross(const Point64& a, const Point64& b, const Point64& c) {
  return static_cast<double>(b.x - a.x) * static_cast<double>(c.y - b.y) -
         static_cast<double>(b.y - a.y) * static_cast<double>(c.x - b.x);
}

}  // namespace vorn_ocr_core::offset
