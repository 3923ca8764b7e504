// From the engine's regions to lines of text: which regions are kept (non-empty text, and with
// the noise filter, no tilted, unsure or symbol-only ones), how they group into lines, and the
// spaces between neighbours. All arithmetic is in 32-bit floats.
#pragma once

#include <string_view>

#include <optional>
#include <string>
#include <vector>

#include "recognition/payloads.h"
#include "vornocr/vornocr.h"

namespace velmora {

// The text of a recognition that kept no region.
inline constexpr std::string_view kNoTextFound = "未在框选区域识别到任何文字内容。";

struct RecognizedBox {
  std::string text;  // trimmed, never empty
  std::optional<float> score;
  float min_x = 0;
  float max_x = 0;
  float min_y = 0;
  float max_y = 0;
  float angle = 0;  // degrees, 0 to 45
};

// The inclination of the polygon's longest edge within 45 degrees of horizontal; 0 when none.
float region_angle(const vorn_ocr_core::Polygon& polygon);

// Whether a kept box looks like noise (tilted, unsure, punctuation or mostly symbols).
bool is_noise(const RecognizedBox& box);

// The box for a region, or nothing when it has no text, only white space, no points, or
// (with `filter_noise`) looks like noise.
std::optional<RecognizedBox> keep_region(const vorn_ocr::RegionResult& region, bool filter_noise);

// Spaces between two neighbours of a line: the gap in units of a quarter of their mean height,
// rounded, 1 to 12; 1 when they touch or overlap.
int space_count(const RecognizedBox& previous, const RecognizedBox& next);

// Lines from the kept boxes (in the engine's order); the no-text message when none.
OcrOutput assemble_lines(std::vector<RecognizedBox> boxes);

}  // namespace velmora
