// DB post-processing: turns the text detector's probability maps into boxes in source-image
// coordinates, each with a score.
//
//   Result<DBPostProcessOutput> r = boxes_from_prediction(config, maps, std::move(shapes),
//                                                         DBThresholds{0.3f, 0.6f, 1.5f});
//   if (!r) return r.error();
//   r->boxes[k], r->scores[k];   // image k's boxes (in contour order) and their scores
//
// Per image: strict threshold into a bitmap, optional 3 × 3 dilation, border following, and
// per border a candidate that is scored, unclipped, size-filtered, scaled and clamped. A
// candidate that fails a test is dropped silently. Row work fans out to the shared pool for
// large maps and scoring rectangles; no result depends on the thread count. Only malformed
// map arrays are errors (InvalidInput).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/ndarray.h"
#include "core/result.h"
#include "processors/detection/resize_detection.h"
#include "processors/geometry/geometry.h"

namespace vorn_ocr_core {

// Where a Quad candidate is scored.
enum class ScoreRegion : uint8_t {
  Box = 0,      // inside the candidate's 4-point box
  Contour = 1,  // inside the traced contour itself
};

enum class BoxShape : uint8_t {
  Quad = 0,     // 4-point boxes
  Polygon = 1,  // simplified, unclipped polygons (text type "seal")
};

struct DBPostProcessConfig {
  uint64_t max_candidates = 1000;  // borders examined per image, the first ones found
  float score_threshold = 0.3f;    // a map value strictly above it is text
  float box_threshold = 0.6f;      // candidates scoring below it are dropped
  float unclip_ratio = 1.5f;       // expansion factor of the polygon offset
  float min_box_side = 3.0f;       // smaller side before unclipping; after it, min_box_side + 2
  ScoreRegion score_region = ScoreRegion::Box;
  BoxShape box_shape = BoxShape::Quad;
  bool dilate = false;
};

// Replaces the configuration's three thresholds for one call.
struct DBThresholds {
  float score_threshold = 0;
  float box_threshold = 0;
  float unclip_ratio = 0;
};

// One entry per shape record, in input order; scores parallel the boxes.
struct DBPostProcessOutput {
  std::vector<std::vector<Polygon>> boxes;
  std::vector<std::vector<float>> scores;
};

// Probability maps as (batch, channels, H, W), any strides; channel 0 of entry k is image k's
// map. Fails with InvalidInput when the batch is shorter than `shapes`, a map has no channel,
// or H or W is 0 (and there is at least one shape record).
Result<DBPostProcessOutput> boxes_from_prediction(
    const DBPostProcessConfig& config, ArrayView<const float, 4> maps,
    std::vector<DetShapeInfo> shapes,
    std::optional<DBThresholds> override_thresholds = std::nullopt);
Result<DBPostProcessOutput> boxes_from_prediction(
    const DBPostProcessConfig& config, const Array4& maps, std::vector<DetShapeInfo> shapes,
    std::optional<DBThresholds> override_thresholds = std::nullopt);

// H × W bytes, row-major: 255 for text, 0 elsewhere.
struct Bitmap {
  std::vector<uint8_t> pixels;
  size_t width = 0;
  size_t height = 0;
};

// Row y of the bitmap: 255 where map(y, x) > threshold (NaN is background). `row` holds W bytes.
void threshold_rows(ArrayView<const float, 2> map, float threshold, size_t y,
                    std::span<uint8_t> row);

// The whole bitmap; rows go to the pool when the map has 64 rows or more.
Bitmap threshold_map(ArrayView<const float, 2> map, float threshold);

// Dilation with a 3 × 3 square (neighbours outside the image are ignored).
Bitmap dilate_bitmap(const Bitmap& bitmap);

// Mean map value inside `polygon` over rows y0..y1 and columns x0..x1 (ends exclusive),
// 0 when no pixel is inside. Rows go to the pool when the rectangle exceeds 7999 pixels.
float box_score(ArrayView<const float, 2> map, std::span<const Point> polygon, size_t y0, size_t y1,
                size_t x0, size_t x1);

struct RowScore {
  uint64_t count = 0;
  float sum = 0;
};

// Scan-line fill of `polygon` at height y on map row trunc(y), limited to columns x0..x1.
// `scratch` holds the crossings (cleared first).
RowScore row_score(std::vector<float>& scratch, float y, std::span<const Point> polygon, size_t x0,
                   size_t x1, ArrayView<const float, 2> map);

// Expands a polygon by delta = area × ratio / perimeter with round joins. Empty when there
// is no usable result (zero area, a non-finite or out-of-range delta or coordinate, an offset
// that is not one path of 3 or more points). Two points or fewer are returned as they are.
std::vector<Point> unclip_polygon(std::span<const Point> points, float unclip_ratio);

}  // namespace vorn_ocr_core
