// The built OCR engine: it can only run. What it runs (its models and settings) is fixed by
// VORNOCRBuilder::build and held inside the engine.
#pragma once

#include <memory>
#include <vector>

#include "core/result.h"
#include "image/image.h"
#include "vornocr/records.h"

namespace vorn_ocr {

struct PipelineStages;  // the built stages and settings; defined inside the engine

class OcrPipeline {
 public:
  // Made by VORNOCRBuilder::build; nothing outside the engine can make the stages.
  explicit OcrPipeline(PipelineStages stages);
  OcrPipeline(OcrPipeline&& other) noexcept;
  OcrPipeline& operator=(OcrPipeline&& other) noexcept;
  OcrPipeline(const OcrPipeline&) = delete;
  OcrPipeline& operator=(const OcrPipeline&) = delete;
  ~OcrPipeline();

  // One result per input image, in input order: its text regions in reading order. Fails
  // with one EngineError and no partial result; the pipeline stays usable.
  vorn_ocr_core::Result<std::vector<OcrImageResult>> predict(
      std::vector<vorn_ocr_core::RgbImage> images) const;

 private:
  friend const PipelineStages& pipeline_stages(const OcrPipeline& pipeline);
  friend PipelineStages take_pipeline_stages(OcrPipeline&& pipeline);

  std::unique_ptr<PipelineStages> stages_;  // only read while the engine is whole
};

}  // namespace vorn_ocr
