#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "processors/decoding/ctc_decode.h"

using namespace vorn_ocr_core;

namespace {

// blank, 'a', 'b', 'c', 'd', ' '
CharTable abcd_table() {
  return build_char_table(std::vector<std::string>{"a", "b", "c", "d"}, true);
}

// One item whose step t has its best class best[t] (score values[t], others 0.01).
Array3 steps(const std::vector<std::vector<size_t>>& items, size_t classes,
             const std::vector<float>& values = {}) {
  const size_t t_len = items.empty() ? 0 : items[0].size();
  Array3 a({items.size(), t_len, classes}, 0.01f);
  for (size_t b = 0; b < items.size(); ++b) {
    for (size_t t = 0; t < t_len; ++t) a(b, t, items[b][t]) = values.empty() ? 0.9f : values[t];
  }
  return a;
}

struct DecodeCase {
  const char* name;
  std::vector<size_t> best;
  size_t classes;
  std::string text;
  std::vector<size_t> cols;
};

}  // namespace

// Guards the collapse rule: repeats merge unless a blank (or an out-of-range class) separates
// them; blanks and classes beyond the table never print.
TEST(CtcDecode, GreedyCollapse) {
  const CharTable table = abcd_table();
  const std::vector<DecodeCase> cases = {
      {"repeat split by blank, space class", {3, 3, 0, 3, 5}, 6, "cc ", {0, 3, 4}},
      {"repeat without blank", {2, 2, 2}, 6, "b", {0}},
      {"repeat with blank", {2, 0, 2}, 6, "bb", {0, 2}},
      {"all blank", {0, 0, 0}, 6, "", {}},
      {"out-of-range class prints nothing", {9}, 10, "", {}},
      {"out-of-range class separates repeats", {1, 9, 1}, 10, "aa", {0, 2}},
      {"leading blank then char", {0, 4, 4, 0}, 6, "d", {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Array3 a = steps({c.best}, c.classes);
    const CtcDecoded d = ctc_decode_with_positions(a.view(), table, 0);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.col_indices, c.cols);
    EXPECT_EQ(d.positions.size(), c.cols.size());
    EXPECT_EQ(d.step_count, c.best.size());
    EXPECT_EQ(ctc_decode(a.view(), table, 0).text, c.text);
  }
}

// Guards the score: the mean over emitted characters only, dropped repeats excluded.
TEST(CtcDecode, ScoreIsMeanOfEmittedValues) {
  const CharTable table = abcd_table();
  const Array3 a = steps({{1, 1, 2}}, 6, {0.9f, 0.8f, 0.7f});
  const CtcText d = ctc_decode(a.view(), table, 0);
  EXPECT_EQ(d.text, "ab");
  EXPECT_FLOAT_EQ(d.score, (0.9f + 0.7f) / 2.0f);

  const Array3 blank = steps({{0, 0}}, 6);
  EXPECT_EQ(ctc_decode(blank.view(), table, 0).score, 0.0f);
}

TEST(CtcDecode, PositionsAreStepOverT) {
  const CharTable table = abcd_table();
  std::vector<size_t> best(40, 0);
  best[3] = 1;
  best[10] = 2;
  const Array3 a = steps({best}, 6);
  const CtcDecoded d = ctc_decode_with_positions(a.view(), table, 0);
  EXPECT_EQ(d.text, "ab");
  EXPECT_EQ(d.col_indices, (std::vector<size_t>{3, 10}));
  EXPECT_EQ(d.positions, (std::vector<float>{3.0f / 40.0f, 10.0f / 40.0f}));
  EXPECT_EQ(d.step_count, 40u);
}

// Guards the tie rule on both the contiguous and the strided path: the last equal maximum wins.
TEST(CtcDecode, EqualMaximaPickLastClass) {
  const CharTable table = abcd_table();
  Array3 a({1, 1, 3});
  a(0, 0, 0) = 0.4f, a(0, 0, 1) = 0.4f, a(0, 0, 2) = 0.2f;
  EXPECT_EQ(ctc_decode(a.view(), table, 0).text, "a");

  // Class axis with stride 2: the same scores interleaved with padding.
  std::vector<float> storage = {0.4f, -1.0f, 0.4f, -1.0f, 0.2f, -1.0f};
  ArrayView<const float, 3> strided(storage.data(), {1, 1, 3}, {6, 6, 2});
  const CtcText d = ctc_decode(strided, table, 0);
  EXPECT_EQ(d.text, "a");
  EXPECT_FLOAT_EQ(d.score, 0.4f);
}

TEST(CtcDecode, ArgmaxLast) {
  std::vector<float> v = {0.1f, 0.5f, 0.5f, std::nanf(""), 0.2f};
  ArrayView<const float, 1> row(v.data(), {v.size()});
  EXPECT_EQ(argmax_last(row, 0, v[0]), (std::pair<size_t, float>{2, 0.5f}));
  std::vector<float> nan_late = {0.3f, std::nanf("")};
  EXPECT_EQ(argmax_last(ArrayView<const float, 1>(nan_late.data(), {2}), 0, 0.3f).first, 0u);
}

// Guards stride handling: a permuted (non-contiguous) view must decode exactly like the same
// scores laid out row-major.
TEST(CtcDecode, PermutedLayoutMatchesContiguous) {
  const CharTable table = abcd_table();
  const size_t B = 3, T = 17, C = 6;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> q(0, 4);  // coarse values so ties occur
  Array3 contiguous({B, T, C});
  std::vector<float> permuted(B * C * T);  // stored as (B, C, T)
  for (size_t b = 0; b < B; ++b)
    for (size_t t = 0; t < T; ++t)
      for (size_t c = 0; c < C; ++c) {
        const float v = static_cast<float>(q(rng)) * 0.25f;
        contiguous(b, t, c) = v;
        permuted[(b * C + c) * T + t] = v;
      }
  ArrayView<const float, 3> view(permuted.data(), {B, T, C},
                                 {static_cast<ptrdiff_t>(C * T), 1, static_cast<ptrdiff_t>(T)});
  const RecognitionOutput x = ctc_decode_batch_with_positions(table, contiguous.view());
  const RecognitionOutput y = ctc_decode_batch_with_positions(table, view);
  EXPECT_EQ(x.texts, y.texts);
  EXPECT_EQ(x.scores, y.scores);
  EXPECT_EQ(x.char_col_indices, y.char_col_indices);
}

TEST(CtcDecode, SingleClassModelGivesEmptyTexts) {
  const CharTable table = abcd_table();
  const Array3 a({2, 5, 1}, 0.7f);
  const RecognitionOutput out = ctc_decode_batch(table, a.view());
  EXPECT_EQ(out.texts, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(out.scores, (std::vector<float>{0.0f, 0.0f}));
}

// Guards "no entries at all" for an empty output, rather than B empty texts.
TEST(CtcDecode, EmptyOutputGivesNoEntries) {
  const CharTable table = abcd_table();
  for (const Dims<3>& shape : {Dims<3>{2, 0, 6}, Dims<3>{2, 5, 0}, Dims<3>{0, 5, 6}}) {
    const Array3 a(shape);
    const RecognitionOutput p = ctc_decode_batch_with_positions(table, a.view());
    const RecognitionOutput q = ctc_decode_batch(table, a.view());
    EXPECT_TRUE(p.texts.empty() && p.scores.empty() && p.step_counts.empty() &&
                p.char_positions.empty());
    EXPECT_TRUE(q.texts.empty() && q.scores.empty());
  }
}

// Guards batch order and the list shapes: results must not depend on the thread count, the
// positions lists have one entry per item with positions and none without.
TEST(CtcDecode, BatchInOrderAnyThreadCount) {
  const CharTable table = build_char_table(std::nullopt, true);  // 38 classes
  const size_t B = 64, T = 25, C = 38;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  Array3 a({B, T, C});
  for (float& v : a.storage()) v = u(rng);

  std::vector<std::string> expected;
  for (size_t b = 0; b < B; ++b) expected.push_back(ctc_decode(a.view(), table, b).text);

  RecognitionOutput one;
  {
    ScopedThreadLimit limit(1);
    one = ctc_decode_batch_with_positions(table, a.view());
  }
  const RecognitionOutput many = ctc_decode_batch_with_positions(table, a.view());
  EXPECT_EQ(one.texts, expected);
  EXPECT_EQ(many.texts, expected);
  EXPECT_EQ(one.scores, many.scores);
  EXPECT_EQ(many.step_counts, std::vector<size_t>(B, T));
  ASSERT_EQ(many.char_col_indices.size(), B);
  for (size_t b = 0; b < B; ++b)
    EXPECT_EQ(many.char_col_indices[b].size(), many.char_positions[b].size());

  const RecognitionOutput plain = ctc_decode_batch(table, a.view());
  EXPECT_EQ(plain.texts, expected);
  EXPECT_EQ(plain.scores, many.scores);
  EXPECT_TRUE(plain.char_positions.empty() && plain.char_col_indices.empty() &&
              plain.step_counts.empty());
}
