/*
 * Turns the engine's regions into lines of text. A region first passes keep_region, which trims
 * its text, takes the upright bounds of its polygon and, on request, asks is_noise whether to drop
 * it. The boxes that survive go together to assemble_lines, which groups them by vertical
 * closeness, orders them and joins neighbours with the number of spaces space_count gives. No
 * state is kept between calls.
 */
#include "recognition/line_assembly.h"

#include <algorithm>
#include <cmath>

#include "common/unicode_text.h"
#include "recognition/recognize.h"

namespace velmora {

namespace {

bool is_ascii_punctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

bool is_symbol(char32_t c) {
  return is_ascii_punctuation(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F) ||
         (c >= 0x25A0 && c <= 0x25FF) || (c >= 0x2600 && c <= 0x26FF) || c == 0x00B7 || c == 0x2022;
}

float centre_y(const RecognizedBox& b) {
  return (b.min_y + b.max_y) * 0.5f;
}
float height_of(const RecognizedBox& b) {
  return b.max_y - b.min_y;
}

}  // namespace

float region_angle(const vorn_ocr_core::Polygon& polygon) {
  float best_length = -1.0f;
  float angle = 0.0f;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const auto& a = polygon[i];
    const auto& b = polygon[(i + 1) % polygon.size()];
    float dx = b.x - a.x;
    float dy = b.y - a.y;
    // Folding into -90 to 90 makes an edge's drawing direction irrelevant: the bottom edge of an
    // upright box, drawn right to left, comes out at 180 and folds to 0.
    float direction = std::atan2(dy, dx) * 57.29578f;
    while (direction > 90.0f) direction -= 180.0f;
    while (direction < -90.0f) direction += 180.0f;
    // Written as a negation so that a NaN direction is skipped too. The sides of an upright box,
    // at 90 degrees, never compete on length, however tall the box.
    if (!(std::fabs(direction) <= 45.0f)) continue;
    float length = std::sqrt(dx * dx + dy * dy);
    if (length > best_length) {
      best_length = length;
      angle = std::fabs(direction);
    }
  }
  return angle;
}

bool is_noise(const RecognizedBox& box) {
  if (box.angle > 12.0f) return true;
  // A box without a score is not judged unsure; only a score that is present and low drops it.
  if (box.score && *box.score < 0.45f) return true;
  auto chars = vorn_ocr_core::decode_utf8_lossy(box.text);
  bool all_punctuation = std::all_of(chars.begin(), chars.end(), [](char32_t c) {
    return is_white_space(c) || is_ascii_punctuation(c);
  });
  if (all_punctuation) return true;
  // Shorter texts skip the ratio test. White space counts towards the three characters but not the
  // ratio: "a •••" has 4 visible and 3 symbols, 0.75, and is noise, while "ab••" at exactly 0.5
  // stays.
  if (chars.size() >= 3) {
    int visible = 0;
    int symbols = 0;
    for (char32_t c : chars) {
      if (is_white_space(c)) continue;
      ++visible;
      if (is_symbol(c)) ++symbols;
    }
    if (visible > 0 && float(symbols) / float(visible) > 0.5f) return true;
  }
  return false;
}

std::optional<RecognizedBox> keep_region(const vorn_ocr::RegionResult& region, bool filter_noise) {
  if (!region.text || region.polygon.empty()) return std::nullopt;
  std::string text = trim_white_space(*region.text);
  if (text.empty()) return std::nullopt;
  RecognizedBox box;
  box.text = std::move(text);
  box.score = region.confidence;
  // Bounds start from a real point, not zero, or a region away from the origin would stretch to
  // it.
  box.min_x = box.max_x = region.polygon[0].x;
  box.min_y = box.max_y = region.polygon[0].y;
  for (const auto& p : region.polygon) {
    box.min_x = std::min(box.min_x, p.x);
    box.max_x = std::max(box.max_x, p.x);
    box.min_y = std::min(box.min_y, p.y);
    box.max_y = std::max(box.max_y, p.y);
  }
  box.angle = region_angle(region.polygon);
  if (filter_noise && is_noise(box)) return std::nullopt;
  return box;
}

int space_count(const RecognizedBox& previous, const RecognizedBox& next) {
  float gap = next.min_x - previous.max_x;
  if (!(gap > 0.0f)) return 1;
  // Two boxes 20 high give a unit of 5, so a gap of 12 is 2.4 units and becomes 2 spaces.
  float unit = (height_of(previous) + height_of(next)) * 0.5f * 0.25f;
  if (unit == 0.0f) return 12;
  float n = std::round(gap / unit);
  if (!(n >= 1.0f)) return 1;  // also a NaN quotient
  // Capping before the cast also keeps a huge or infinite quotient out of the int conversion.
  if (n > 12.0f) return 12;
  return int(n);
}

OcrOutput assemble_lines(std::vector<RecognizedBox> boxes) {
  if (boxes.empty()) return OcrOutput{std::string(kNoTextFound), {}};

  // Grouping relies on this order: the box that opens a line is its topmost, and ties keep the
  // engine's order.
  std::stable_sort(boxes.begin(), boxes.end(), [](const RecognizedBox& a, const RecognizedBox& b) {
    return a.min_y < b.min_y;
  });

  std::vector<std::vector<RecognizedBox>> lines;
  for (auto& box : boxes) {
    float cy = centre_y(box);
    float h = height_of(box);
    // Each box is measured against the line's first box only, so a line cannot drift downwards box
    // by box. With both heights 20 the limit is about 12: centres 10 apart share a line, 14 apart
    // do not.
    auto line = std::find_if(lines.begin(), lines.end(), [&](const auto& l) {
      const RecognizedBox& first = l.front();
      return std::fabs(cy - centre_y(first)) < (height_of(first) + h) * 0.5f * 0.6f;
    });
    if (line != lines.end()) {
      line->push_back(std::move(box));
    } else {
      lines.push_back({std::move(box)});
    }
  }
  // Sorting by x has to wait until grouping is done, since it changes which box is at the front.
  for (auto& line : lines) {
    std::stable_sort(line.begin(), line.end(), [](const RecognizedBox& a, const RecognizedBox& b) {
      return a.min_x < b.min_x;
    });
  }
  // The front is now the leftmost box, so its top decides the line's place.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const auto& a, const auto& b) { return a.front().min_y < b.front().min_y; });

  OcrOutput output;
  for (const auto& line : lines) {
    OcrLine out;
    float sum = 0.0f;
    int scored = 0;
    float min_x = line.front().min_x;
    float min_y = line.front().min_y;
    float max_x = line.front().max_x;
    float max_y = line.front().max_y;
    for (size_t i = 0; i < line.size(); ++i) {
      const auto& box = line[i];
      if (i > 0) out.text.append(size_t(space_count(line[i - 1], box)), ' ');
      out.text += box.text;
      if (box.score) {
        sum += *box.score;
        ++scored;
      }
      min_x = std::min(min_x, box.min_x);
      min_y = std::min(min_y, box.min_y);
      max_x = std::max(max_x, box.max_x);
      max_y = std::max(max_y, box.max_y);
    }
    // The mean covers scored boxes only; with none, confidence stays absent.
    if (scored > 0) out.confidence = sum / float(scored);
    out.x = min_x;
    out.y = min_y;
    out.width = max_x - min_x;
    out.height = max_y - min_y;
    if (out.width < 1.0f) out.width = 1.0f;
    if (out.height < 1.0f) out.height = 1.0f;
    if (!output.boxes.empty()) output.text.push_back('\n');
    output.text += out.text;
    output.boxes.push_back(std::move(out));
  }
  return output;
}

}  // namespace velmora
