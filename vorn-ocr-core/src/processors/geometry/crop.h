// Region crops: one upright image per detected box.
//
//   std::vector<SharedImage> crops = crop_region(image, boxes);   // crops[i] pairs boxes[i]
//   if (!crops[i]) { /* box i could not be cut out */ }
//
// A four-point box that is an exact axis-aligned rectangle is copied straight out; any other
// four-point box is rectified by a perspective warp (rows on the shared pool) and turned a
// quarter turn counter-clockwise when it comes out at least 1.5 times taller than wide; a box
// of any other point count is cut out as its bounding rectangle. Pure and thread-safe: the
// source image is only read.
#pragma once

#include <span>
#include <vector>

#include "core/result.h"
#include "image/image.h"
#include "processors/geometry/geometry.h"

namespace vorn_ocr_core {

// One entry per box, in box order; nullptr where that box's crop failed. Never fails whole.
std::vector<SharedImage> crop_region(const RgbImage& image, std::span<const Polygon> boxes);

// A four-point box: the direct copy when axis-aligned with a non-empty region, else crop_quad.
Result<RgbImage> crop_quad_box(const RgbImage& image, std::span<const Point> box);

// The axis-aligned bounding rectangle of at least one point, never warped or rotated.
Result<RgbImage> crop_polygon_bounds(const RgbImage& image, std::span<const Point> points);

// The perspective crop of a four-point box.
Result<RgbImage> crop_quad(const RgbImage& image, std::span<const Point> box);

// Stable insertion sort, ascending by x; a NaN x never moves.
void sort_points_by_x(std::span<Point> points);

}  // namespace vorn_ocr_core
