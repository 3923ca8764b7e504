// Velmora OCR engine: text regions out of RGB images, with PaddleOCR-family ONNX models.
//
//   auto engine =
//       vorn_ocr::VORNOCRBuilder("models/c0.bin", "models/c1.bin", "models/c2.bin").build();
//   if (!engine) {
//     std::cerr << engine.error().structural();
//     return;
//   }
//   auto results = engine->predict({std::move(rgb_image)});
//   for (const auto& region : results.value()[0].regions)
//     use(region.polygon, *region.text, *region.confidence);
//
// This header is the engine's front door: the builder (with its settings), the built engine,
// which can only run, the result records and the error. Everything else is inside the engine.
//
// Thread safety: a built OcrPipeline is immutable; predict may be called from several threads
// at once (each model session serialises its own runs), and results own everything they hold.
//
// Failures: VORNOCRBuilder::build and OcrPipeline::predict answer an EngineError value
// (display() for a message, structural() for the full form with its cause chain); nothing
// throws across this boundary and bad input never ends the process.
#pragma once

#include "core/inference/error.h"
#include "core/inference/session_config.h"
#include "core/result.h"
#include "core/utf8.h"  // UTF-8: the one decoder (strict and lossy) and the encoder
#include "image/image.h"
#include "processors/geometry/geometry.h"
#include "vornocr/builder.h"
#include "vornocr/pipeline.h"
#include "vornocr/records.h"
#include "vornocr/task_config.h"
