// Reading order of one image's detected boxes: top to bottom and, for boxes on nearly the
// same line, left to right; seal text (polygon boxes) top to bottom only.
//
//   std::vector<Polygon> sorted = sort_reading_order(pipeline.text_type, boxes);
//
// Every operation answers a new list holding a copy of each input box exactly once and leaves
// its input unchanged. A box's keys are its smallest y (top) and smallest x (left); NaN
// coordinates are passed over, a box without points has top = left = 0.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "processors/geometry/geometry.h"

namespace vorn_ocr {

// Boxes whose tops differ by less than this many pixels count as one line.
inline constexpr float kSameLineTolerance = 10.0f;

// Top-only order when the text type lower-cases to "seal", else the top-left order.
std::vector<vorn_ocr_core::Polygon> sort_reading_order(
    const std::optional<std::string>& text_type, std::span<const vorn_ocr_core::Polygon> boxes);

// Stable by top; equal tops keep their input order.
std::vector<vorn_ocr_core::Polygon> sort_polygons_by_top(
    std::span<const vorn_ocr_core::Polygon> boxes);

// Stable by (top, left), then the neighbour pass that moves a box leftward past each
// neighbour on nearly the same line that starts further right.
std::vector<vorn_ocr_core::Polygon> sort_boxes_top_left(
    std::span<const vorn_ocr_core::Polygon> boxes);

}  // namespace vorn_ocr
