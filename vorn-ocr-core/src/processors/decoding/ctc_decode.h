// Greedy CTC decoding of a recognition model's (batch, time, class) scores over a CharTable.
//
//   RecognitionOutput out = ctc_decode_batch_with_positions(table, logits.view());
//   out.texts[0], out.scores[0], out.char_col_indices[0] ...
//
// Decoding cannot fail. Elements are read through the view's strides, so any layout works.
// The view and table are only read; items of a batch are decoded on the shared pool and the
// results are always in batch order.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/ndarray.h"
#include "processors/decoding/char_table.h"

namespace vorn_ocr_core {

// One recognition batch. Without positions the last three lists have no entries at all.
struct RecognitionOutput {
  std::vector<std::string> texts;
  std::vector<float> scores;
  std::vector<std::vector<float>> char_positions;     // per item: step / T of each character
  std::vector<std::vector<size_t>> char_col_indices;  // per item: step of each character
  std::vector<size_t> step_counts;                    // per item: T
};

struct CtcText {
  std::string text;
  float score = 0;  // mean of the emitted steps' best values; 0 when nothing was emitted
};

struct CtcDecoded {
  std::string text;
  std::vector<float> positions;
  std::vector<size_t> col_indices;
  float score = 0;
  size_t step_count = 0;
};

// Item b of the view (an item b >= B decodes as empty).
CtcText ctc_decode(ArrayView<const float, 3> scores, const CharTable& table, size_t b);
CtcDecoded ctc_decode_with_positions(ArrayView<const float, 3> scores, const CharTable& table,
                                     size_t b);

// All items with positions; no entries at all when B x T x C = 0.
RecognitionOutput ctc_decode_batch_with_positions(const CharTable& table,
                                                  ArrayView<const float, 3> scores);
// All items, texts and scores only; no entries at all when B x T x C = 0.
RecognitionOutput ctc_decode_batch(const CharTable& table, ArrayView<const float, 3> scores);

// Index and value of the largest element of `row` from `start_index` on (whose value is
// `start_value`); each later element >= the best so far replaces it, so the last of equal
// maxima wins and NaN never does.
std::pair<size_t, float> argmax_last(ArrayView<const float, 1> row, size_t start_index,
                                     float start_value);

}  // namespace vorn_ocr_core
