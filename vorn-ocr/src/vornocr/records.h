// The records of the OCR pipeline: the per-image answer of a prediction (OcrImageResult with
// its RegionResult entries) and the internal records of one prediction run.
//
// Images and texts that several records or pool threads hold are shared through atomically
// reference-counted handles; a null handle stands for an absent optional one. The records are
// plain values with no behaviour beyond ownership; one thread writes a record at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/image.h"
#include "processors/geometry.h"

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

// "image_" followed by the image's index in decimal.
inline SharedText image_name_for_index(size_t index) {
  return share_text("image_" + std::to_string(index));
}

// The turn that document orientation applied: the angle and the image size after the turn.
struct DocumentRotation {
  float angle = 0;  // degrees
  uint32_t width = 0;
  uint32_t height = 0;
};

// One input image as the document stages leave it; lives for the whole run.
struct PreparedImage {
  vorn_ocr_core::SharedImage input_image;  // the caller's image
  std::optional<float> orientation_angle;
  // Absent when orientation did not run or gave no class, and whenever the rectifier ran.
  std::optional<DocumentRotation> rotation;
  // What detection and cropping see: the input, the turned or the rectified image.
  vorn_ocr_core::SharedImage working_image;
  vorn_ocr_core::SharedImage rectified_image;  // null unless the rectifier ran
};

// One box whose crop succeeded.
struct RegionCrop {
  vorn_ocr_core::Polygon polygon;  // in working_image pixels
  std::optional<float> line_orientation_angle;
  vorn_ocr_core::SharedImage crop;  // possibly replaced by its half turn by the text-line stage
  size_t region_index = 0;          // position of the box in the image's sorted box list
  float aspect_ratio = 0;           // see crop_aspect_ratio
};

// Crop width / max(crop height, 1), both as f32.
inline float crop_aspect_ratio(const vorn_ocr_core::RgbImage& crop) {
  return static_cast<float>(crop.width) / static_cast<float>(crop.height > 0 ? crop.height : 1u);
}

// An entry of the recognition queue: the crop and the index of the image it came from.
struct RecognitionQueueItem {
  size_t image_index = 0;
  RegionCrop crop;
};
using RecognitionQueue = std::vector<RecognitionQueueItem>;

// One image's region slots: one per sorted box, empty until recognition fills it.
using ImageRegionSlots = std::vector<std::optional<RegionResult>>;
// The slots of every image of a run, by image index.
using RegionSlots = std::vector<ImageRegionSlots>;

}  // namespace vorn_ocr
