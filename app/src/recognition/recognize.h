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

// A picture as the engine takes it: inside its border, with the picture's own size, to which
// the regions found are mapped back. An empty picture, or an empty border, goes as it is.
struct FramedPicture {
  vorn_ocr_core::RgbImage picture;
  RegionBorder border;
  uint32_t width = 0;
  uint32_t height = 0;
};
// border_for's border unless `border` names another. The picture itself is left as it was,
// for a caller that keeps it. `storage` may lend the framed copy its memory (add_border).
FramedPicture frame_picture(const RgbFrame& picture,
                            std::optional<RegionBorder> border = std::nullopt,
                            std::vector<uint8_t> storage = {});

// run_ocr for a picture framed beforehand, outside the engine lock.
OcrRunResult run_ocr(OcrState& state, FramedPicture picture, bool filter_noise);

// run_ocr's work once the engine is in hand: the picture goes to the engine inside a border
// (border_for's, unless `border` names another; benchmarks and tests compare with none), and
// the regions come back in the picture's own pixels before they are filtered and assembled.
OcrRunResult recognize_picture(const vorn_ocr::OcrPipeline& engine, RgbFrame picture,
                               bool filter_noise,
                               std::optional<RegionBorder> border = std::nullopt);
OcrRunResult recognize_framed(const vorn_ocr::OcrPipeline& engine, FramedPicture picture,
                              bool filter_noise);

}  // namespace velmora
