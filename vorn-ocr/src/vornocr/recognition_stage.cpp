/*
 * Turns a queue of cropped text regions into filled region slots. recognize_regions orders the
 * queue by aspect ratio, runs it through the recognition adapter batch by batch and writes each
 * answer to the slot named by the indices its crop carries, so the sorting does not affect where
 * results land. When word boxes are requested, word_boxes_for_region divides the region's bounds
 * horizontally among the characters, which needs the crop's own ratio and the largest ratio of its
 * batch. Crops are moved out of the queue as batches are built, and texts are moved out of the
 * output only after their boxes exist.
 */
#include "vornocr/recognition_stage.h"

#include <algorithm>
#include <cmath>

#include "core/numeric.h"
#include "core/utf8.h"
#include "vornocr/pipeline_stages.h"

namespace vorn_ocr {
namespace {

constexpr size_t kDefaultRegionBatch = 64;
constexpr float kMinBatchRatio = 6.6666665f;  // 320 / 48, the recogniser's narrowest batch

// max/min that answer the bound when the value is NaN.
float max_or(float a, float bound) {
  // NaN needs its own test: a < bound is false for NaN, so without it the NaN would be returned as
  // a coordinate.
  return (std::isnan(a) || a < bound) ? bound : a;
}
float min_or(float a, float bound) {
  return (std::isnan(a) || a > bound) ? bound : a;
}

// Covers ideographs only. Kana such as U+3042 gives false and is boxed like a Latin letter.
bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2B73F) ||
         (c >= 0x2B740 && c <= 0x2B81F);
}

}  // namespace

Polygon make_quad(float x0, float y0, float x1, float y1) {
  return Polygon{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// nullopt means there was nothing to place characters by: no columns with a step count, and no
// positions. An empty list means such data existed but the text was empty or the crop covered no
// time steps. Columns without a step count fall through to the positions.
std::optional<std::vector<Polygon>> word_boxes_for_region(const Polygon& polygon,
                                                          float aspect_ratio, float batch_max_ratio,
                                                          const std::string& text,
                                                          const std::vector<float>& positions,
                                                          const std::vector<size_t>& col_indices,
                                                          size_t step_count) {
  float x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  // The first usable coordinate seeds each bound; starting from 0 would stretch the box to the
  // image origin. NaN coordinates are skipped, and an axis without usable values stays at 0.
  bool have_x = false, have_y = false;
  for (const auto& p : polygon) {
    if (!std::isnan(p.x)) {
      x_min = have_x ? std::min(x_min, p.x) : p.x;
      x_max = have_x ? std::max(x_max, p.x) : p.x;
      have_x = true;
    }
    if (!std::isnan(p.y)) {
      y_min = have_y ? std::min(y_min, p.y) : p.y;
      y_max = have_y ? std::max(y_max, p.y) : p.y;
      have_y = true;
    }
  }
  const float w = x_max - x_min;
  const auto chars = vorn_ocr_core::decode_utf8_lossy(text);
  const size_t n = chars.size();

  if (!col_indices.empty() && step_count > 0) {
    std::vector<Polygon> boxes;
    if (text.empty()) return boxes;
    // The number of time steps this crop fills in its batch. With ratio 5 in a batch whose largest
    // is 10 and 40 steps, e is 20; a region 200 pixels wide then has cells of 10, and column 3 is
    // centred 35 pixels right of x_min.
    const float e = aspect_ratio / batch_max_ratio * static_cast<float>(step_count);
    if (e <= vorn_ocr_core::kF32Epsilon) return boxes;
    const float cell = w / std::max(e, vorn_ocr_core::kF32Epsilon);
    std::vector<float> centres(col_indices.size());
    for (size_t j = 0; j < col_indices.size(); ++j)
      centres[j] = (static_cast<float>(col_indices[j]) + 0.5f) * cell + x_min;
    const float half = w / static_cast<float>(std::max<size_t>(n, 1)) * 0.5f;
    for (size_t j = 0; j < col_indices.size(); ++j) {
      // There may be more columns than decoded characters; a surplus column still gets a box,
      // placed by the non-ideograph rule.
      const char32_t ch = j < n ? chars[j] : U'?';
      float x0, x1;
      // An ideograph gets an even share of the width, w / n, around its own centre, whatever the
      // distance to its neighbours.
      if (is_cjk(ch)) {
        x0 = max_or(centres[j] - half, x_min);
        x1 = min_or(centres[j] + half, x_max);
      } else {
        // Other characters reach to the midpoint between neighbouring centres, so 35 and 55 meet
        // at 45. The first and last extend to the region's edges.
        x0 = j == 0 ? x_min : max_or((centres[j - 1] + centres[j]) * 0.5f, x_min);
        x1 = j + 1 == col_indices.size() ? x_max
                                         : min_or((centres[j] + centres[j + 1]) * 0.5f, x_max);
      }
      boxes.push_back(make_quad(x0, y_min, x1, y_max));
    }
    return boxes;
  }

  if (positions.empty()) return std::nullopt;
  std::vector<Polygon> boxes;
  if (n == 0) return boxes;
  // Positions are fractions of the width. With w = 200 and four characters, half is 25, so
  // position 0.25 gives a box from 25 to 75 pixels right of x_min.
  const float half = w / static_cast<float>(n) * 0.5f;
  for (float p : positions) {
    const float c = p * w + x_min;
    boxes.push_back(make_quad(max_or(c - half, x_min), y_min, min_or(c + half, x_max), y_max));
  }
  return boxes;
}

vorn_ocr_core::Result<void> recognize_regions(const PipelineStages& stages, RecognitionQueue queue,
                                              RegionSlots& slots) {
  if (queue.empty()) return {};
  if (queue.size() > 1) {
    // Crops of similar shape land in the same batch, which keeps m close to each crop's own ratio.
    std::stable_sort(queue.begin(), queue.end(),
                     [](const RecognitionQueueItem& a, const RecognitionQueueItem& b) {
                       return a.crop.aspect_ratio < b.crop.aspect_ratio;
                     });
  }
  size_t batch_size = stages.region_batch_size.value_or(kDefaultRegionBatch);
  // A step of 0 would keep the batch loop from ever advancing.
  if (batch_size == 0) batch_size = 1;

  for (size_t start = 0; start < queue.size(); start += batch_size) {
    const size_t end = std::min(start + batch_size, queue.size());
    // m starts at the floor, so a batch holding only ratios 2 and 3 still uses 6.67, and the crop
    // of ratio 2 counts as filling about 30% of the steps.
    float m = kMinBatchRatio;
    std::vector<SharedImage> crops;
    crops.reserve(end - start);
    for (size_t i = start; i < end; ++i) {
      m = std::max(m, queue[i].crop.aspect_ratio);
      crops.push_back(
          std::move(queue[i].crop.crop));  // the item needs only its geometry from here on
    }
    VORN_TRY(RecognitionOutput out,
             stages.recognition_adapter.execute(make_image_batch(std::move(crops))));

    // If fewer texts than crops come back, the slots of the remaining crops stay empty.
    const size_t count = std::min(end - start, out.texts.size());
    for (size_t j = 0; j < count; ++j) {
      const size_t image_index = queue[start + j].image_index;
      const RegionCrop& crop = queue[start + j].crop;
      // Named empty vectors let the conditionals below bind a reference; a temporary in their
      // place would force a copy of the chosen vector.
      static const std::vector<float> kNoPositions;
      static const std::vector<size_t> kNoCols;
      const float score = j < out.scores.size() ? out.scores[j] : 0.0f;
      const auto& positions = j < out.char_positions.size() ? out.char_positions[j] : kNoPositions;
      const auto& cols = j < out.char_col_indices.size() ? out.char_col_indices[j] : kNoCols;
      const size_t steps = j < out.step_counts.size() ? out.step_counts[j] : 0;

      RegionResult result;
      result.polygon = crop.polygon;
      result.detection_polygon = crop.polygon;
      result.recognition_polygon = crop.polygon;
      if (stages.return_word_box) {
        // Must run before the text is moved into the result below, since it reads the same string.
        result.word_boxes = word_boxes_for_region(crop.polygon, crop.aspect_ratio, m, out.texts[j],
                                                  positions, cols, steps);
      }
      result.confidence = score;
      result.line_orientation_angle = crop.line_orientation_angle;
      result.text = std::make_shared<const std::string>(std::move(out.texts[j]));

      // A result whose indices lie outside the slots is dropped instead of written past the end.
      if (image_index < slots.size() && crop.region_index < slots[image_index].size()) {
        slots[image_index][crop.region_index] = std::move(result);
      }
    }
  }
  return {};
}

}  // namespace vorn_ocr
