// The engine's answer: one OcrImageResult per input image, with its RegionResult entries.
//
// Images and texts that several records or pool threads hold are shared through atomically
// reference-counted handles; a null handle stands for an absent optional one. The records are
// plain values with no behaviour beyond ownership; one thread writes a record at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/image.h"
#include "processors/geometry/geometry.h"

namespace vorn_ocr {

// A shared, immutable text.
using SharedText = std::shared_ptr<const std::string>;

inline SharedText share_text(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

// One recognised text region.
struct RegionResult {
  // In pixels of the caller's image (mapped back when the document was turned); for general
  // text four points: top-left, top-right, bottom-right, bottom-left.
  vorn_ocr_core::Polygon polygon;
  std::optional<vorn_ocr_core::Polygon> detection_polygon;    // a copy of polygon
  std::optional<vorn_ocr_core::Polygon> recognition_polygon;  // a copy of polygon
  // One four-point box per recognised character; absent unless word boxes were requested.
  std::optional<std::vector<vorn_ocr_core::Polygon>> word_boxes;
  std::optional<float> confidence;
  std::optional<float> line_orientation_angle;  // 0 or 180, when the text-line stage ran
  SharedText text;        // null when absent; an empty text when the score fell below the threshold
  SharedText extra_text;  // null when absent; never filled by the pipeline
};

// The prediction's answer for one input image. Shares the caller's image and the rectified
// image and refers to no engine state, so it outlives the engine.
struct OcrImageResult {
  std::vector<RegionResult> regions;           // in reading order
  std::optional<float> orientation_angle;      // degrees, when document orientation gave a class
  SharedText image_name;                       // "image_" and index
  vorn_ocr_core::SharedImage input_image;      // the caller's image, exactly as passed in
  size_t index = 0;                            // position in the input list
  vorn_ocr_core::SharedImage rectified_image;  // null unless the rectifier ran
};

}  // namespace vorn_ocr
