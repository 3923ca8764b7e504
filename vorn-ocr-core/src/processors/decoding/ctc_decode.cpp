/*
 * Turns per-step class scores into text by taking the best class of each time step, merging
 * repeats and dropping blanks. One shared walk does this for a single batch item, and a callback
 * lets the variant with positions record where each character came from. The batch functions
 * decode items in parallel into separate results, then move them into parallel lists in batch
 * order.
 */
#include "processors/decoding/ctc_decode.h"

#include <cmath>
#include <limits>

#include "core/parallel.h"
#include "processors/kernels/kernels.h"

namespace vorn_ocr_core {
namespace {

struct StepBest {
  size_t cls;
  float value;
};

// A row without classes answers the blank, so that step emits nothing. Contiguous rows find the
// maximum first and its index second; strided rows use argmax_last.
StepBest best_class(ArrayView<const float, 1> row, size_t blank) {
  const size_t c = row.dim(0);
  if (c == 0) return {blank, 0.0f};
  if (row.strides()[0] == 1 || c < 2) {
    const float* p = row.data();
    const float max = max_f32(std::span<const float>(p, c));
    // Scanning from the end makes the last of equal maxima win, as in argmax_last: 0.1, 0.4, 0.4
    // gives class 2.
    for (size_t j = c; j-- > 0;) {
      if (p[j] >= max) return {j, max};
    }
    return {0, max};
  }
  auto [idx, value] = argmax_last(row, 0, row(0));
  return {idx, value};
}

// The shared walk: `on_emit(t, value)` is called for each emitted step, after its character
// has been appended to `text`. Answers the score.
template <class OnEmit>
float decode_item(ArrayView<const float, 3> scores, const CharTable& table, size_t b,
                  std::string& text, OnEmit&& on_emit) {
  if (b >= scores.dim(0)) return 0.0f;
  const ArrayView<const float, 2> item = scores.index_axis0(b);
  const size_t steps = item.dim(0);
  const size_t blank = table.blank_index;
  size_t prev = blank;
  float sum = 0.0f;
  size_t count = 0;
  for (size_t t = 0; t < steps; ++t) {
    const StepBest best = best_class(item.index_axis0(t), blank);
    // The append comes last because it changes the text. A class beyond the table fails it, and so
    // adds neither to the score nor to the positions.
    if (best.cls != prev && best.cls != blank && table.append_utf8(best.cls, text)) {
      sum += best.value;
      ++count;
      on_emit(t, best.value);
    }
    // Updated on blanks and failed appends too. A blank therefore separates true doubles: classes
    // 5, 5, 0, 5 emit two characters, while 5, 5, 5 emit one.
    prev = best.cls;
  }
  return count == 0 ? 0.0f : sum / static_cast<float>(count);
}

bool batch_is_empty(ArrayView<const float, 3> scores) {
  return scores.dim(0) == 0 || scores.dim(1) == 0 || scores.dim(2) == 0;
}

}  // namespace

std::pair<size_t, float> argmax_last(ArrayView<const float, 1> row, size_t start_index,
                                     float start_value) {
  // If the start value is NaN, each comparison with it is false and the start index is returned.
  size_t best_index = start_index;
  float best = start_value;
  for (size_t j = start_index + 1; j < row.dim(0); ++j) {
    const float v = row(j);
    if (v >= best) {
      best = v;
      best_index = j;
    }
  }
  return {best_index, best};
}

CtcText ctc_decode(ArrayView<const float, 3> scores, const CharTable& table, size_t b) {
  CtcText out;
  out.score = decode_item(scores, table, b, out.text, [](size_t, float) {});
  return out;
}

CtcDecoded ctc_decode_with_positions(ArrayView<const float, 3> scores, const CharTable& table,
                                     size_t b) {
  CtcDecoded out;
  const size_t steps = scores.dim(1);
  out.step_count = steps;
  out.score = decode_item(scores, table, b, out.text, [&](size_t t, float) {
    out.col_indices.push_back(t);
    // Step 3 of 40 gives 0.075. The callback runs only inside the step loop, so the divisor is not
    // zero here.
    out.positions.push_back(static_cast<float>(t) / static_cast<float>(steps));
  });
  return out;
}

RecognitionOutput ctc_decode_batch_with_positions(const CharTable& table,
                                                  ArrayView<const float, 3> scores) {
  RecognitionOutput out;
  if (batch_is_empty(scores)) return out;
  const size_t n = scores.dim(0);
  std::vector<CtcDecoded> items = parallel_map<CtcDecoded>(
      n, [&](size_t b) { return ctc_decode_with_positions(scores, table, b); });
  out.texts.reserve(n);
  out.scores.reserve(n);
  out.char_positions.reserve(n);
  out.char_col_indices.reserve(n);
  out.step_counts.reserve(n);
  for (CtcDecoded& item : items) {
    out.texts.push_back(std::move(item.text));
    out.scores.push_back(item.score);
    out.char_positions.push_back(std::move(item.positions));
    out.char_col_indices.push_back(std::move(item.col_indices));
    out.step_counts.push_back(item.step_count);
  }
  return out;
}

RecognitionOutput ctc_decode_batch(const CharTable& table, ArrayView<const float, 3> scores) {
  RecognitionOutput out;
  if (batch_is_empty(scores)) return out;
  const size_t n = scores.dim(0);
  std::vector<CtcText> items =
      parallel_map<CtcText>(n, [&](size_t b) { return ctc_decode(scores, table, b); });
  out.texts.reserve(n);
  out.scores.reserve(n);
  for (CtcText& item : items) {
    out.texts.push_back(std::move(item.text));
    out.scores.push_back(item.score);
  }
  return out;
}

}  // namespace vorn_ocr_core
