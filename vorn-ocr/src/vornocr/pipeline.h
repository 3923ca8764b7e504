// The built OCR engine and its prediction call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "image/image.h"
#include "vornocr/adapters/orientation_adapters.h"
#include "vornocr/adapters/text_detection_adapter.h"
#include "vornocr/adapters/text_recognition_adapter.h"
#include "vornocr/adapters/uvdoc_rectifier_adapter.h"
#include "vornocr/records.h"

namespace vorn_ocr {

class OcrPipeline {
 public:
  OcrPipeline(TextRecognitionAdapter recognition, TextDetectionAdapter detection)
      : recognition_adapter(std::move(recognition)), detection_adapter(std::move(detection)) {}

  // One result per input image, in input order: its text regions in reading order. Fails
  // with one EngineError and no partial result; the pipeline stays usable.
  vorn_ocr_core::Result<std::vector<OcrImageResult>> predict(std::vector<RgbImage> images) const;

  TextRecognitionAdapter recognition_adapter;
  TextDetectionAdapter detection_adapter;
  std::optional<UVDocRectifierAdapter> rectifier_adapter;
  std::optional<DocumentOrientationAdapter> document_orientation_adapter;
  std::optional<TextLineOrientationAdapter> line_orientation_adapter;
  std::optional<size_t> image_batch_size;   // absent: 8; 0 counts as 1
  std::optional<size_t> region_batch_size;  // absent: 64; 0 counts as 1
  std::optional<std::string> text_type;
  bool return_word_box = false;
};

// The polygons of one image's detections, in order; the scores are dropped.
std::vector<Polygon> boxes_from_detection(std::vector<ScoredPolygon> detections);

// Per box, in order, a handle to its crop or nothing when the crop failed.
std::vector<SharedImage> crop_boxes(SharedImage image, std::vector<Polygon> boxes);

}  // namespace vorn_ocr
