// What a built engine runs: its task adapters and the settings a prediction reads. Inside the
// engine only; VORNOCRBuilder fills it and OcrPipeline holds it, unchanged, for its lifetime.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "vornocr/adapters/orientation_adapters.h"
#include "vornocr/adapters/text_detection_adapter.h"
#include "vornocr/adapters/text_recognition_adapter.h"
#include "vornocr/adapters/uvdoc_rectifier_adapter.h"
#include "vornocr/pipeline.h"

namespace vorn_ocr {

struct PipelineStages {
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

// The stages a built engine runs, to read (the engine's own tests look at what was built).
const PipelineStages& pipeline_stages(const OcrPipeline& pipeline);

// Takes a built engine apart again into its stages, which can be changed and assembled anew.
PipelineStages take_pipeline_stages(OcrPipeline&& pipeline);

}  // namespace vorn_ocr
