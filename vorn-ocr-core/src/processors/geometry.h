// Plane geometry of text boxes, in 32-bit floats, pixel coordinates (x right, y down).
#pragma once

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

struct OrientedRect {
  Point center;
  float width = 0;   // extent along the direction `angle`
  float height = 0;  // extent across it (direction turned by +90 degrees)
  float angle = 0;   // degrees, -180 .. 180
};

}  // namespace vorn_ocr_core
