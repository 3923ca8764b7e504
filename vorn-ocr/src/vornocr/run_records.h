// The records of one prediction run, inside the engine: each image as the document stages leave
// it, the crops queued for recognition and the region slots that recognition fills. Plain
// values, like the result records they become; one thread writes a record at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/image.h"
#include "processors/geometry/geometry.h"
#include "vornocr/records.h"

namespace vorn_ocr {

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
