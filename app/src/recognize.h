// The one road from the back end to the engine: recognise one picture under the engine lock,
// drop empty (and, with the filter, noisy) regions, group them into lines and join the text.
#pragma once

#include <variant>

#include "payloads.h"
#include "states.h"

namespace velmora {

// An OcrOutput, or one of the error texts "OCR engine lock failed",
// "OCR engine is not loaded. Please check model files.", "OCR prediction failed: …".
using OcrRunResult = std::variant<OcrOutput, std::string>;

OcrRunResult run_ocr(OcrState& state, RgbFrame picture, bool filter_noise);

inline constexpr std::string_view kNoTextFound = "未在框选区域识别到任何文字内容。";

}  // namespace velmora
