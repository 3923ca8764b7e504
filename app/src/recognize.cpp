/*
 * Runs one picture through the engine and turns the regions found into text lines, or returns an
 * error text.
 */
#include "recognize.h"

#include "line_assembly.h"

namespace velmora {

OcrRunResult run_ocr(OcrState& state, RgbFrame picture, bool filter_noise) {
  // The guard lives until the function returns, so filtering and line assembly run under the lock
  // as well as the prediction.
  auto guard = state.engine.lock();
  if (!guard) return std::string("OCR engine lock failed");
  const std::optional<vorn_ocr::OcrPipeline>& engine = **guard;
  if (!engine) return std::string("OCR engine is not loaded. Please check model files.");
  std::vector<vorn_ocr_core::RgbImage> pictures;
  pictures.push_back(std::move(picture));
  auto results = engine->predict(std::move(pictures));
  if (!results) return "OCR prediction failed: " + results.error().structural();

  std::vector<RecognizedBox> boxes;
  // One picture went in, so only the first result is read; no result leads to the no-text message.
  if (!results.value().empty()) {
    for (const auto& region : results.value().front().regions) {
      if (auto box = keep_region(region, filter_noise)) boxes.push_back(std::move(*box));
    }
  }
  return assemble_lines(std::move(boxes));
}

}  // namespace velmora
