// The one road from the back end to the engine: recognise one picture under the engine lock,
// drop empty (and, with the filter, noisy) regions, group them into lines and join the text.
#pragma once

#include <optional>
#include <variant>

#include "recognition/payloads.h"
#include "recognition/region_border.h"
#include "startup/states.h"

namespace velmora {

// An OcrOutput, or one of the error texts "OCR engine lock failed",
// "OCR engine is not loaded. Please check model files.", "OCR prediction failed: …".
using OcrRunResult = std::variant<OcrOutput, std::string>;

OcrRunResult run_ocr(OcrState& state, RgbFrame picture, bool filter_noise);

// run_ocr's work once the engine is in hand: the picture goes to the engine inside a border
// (border_for's, unless `border` names another; benchmarks and tests compare with none), and
// the regions come back in the picture's own pixels before they are filtered and assembled.
OcrRunResult recognize_picture(const vorn_ocr::OcrPipeline& engine, RgbFrame picture,
                               bool filter_noise,
                               std::optional<RegionBorder> border = std::nullopt);

}  // namespace velmora
