#include <gtest/gtest.h>

#include <cmath>

#include "vornocr/adapters/text_recognition_adapter.h"
#include "vornocr/recognition_stage.h"

using namespace vorn_ocr;

namespace {

// The x spans of a list of boxes; every box must span the full height given.
std::vector<std::pair<float, float>> spans(const std::vector<Polygon>& boxes, float y0, float y1) {
  std::vector<std::pair<float, float>> out;
  for (const auto& b : boxes) {
    EXPECT_EQ(b.size(), 4u);
    EXPECT_EQ(b[0].y, y0);
    EXPECT_EQ(b[2].y, y1);
    out.emplace_back(b[0].x, b[1].x);
  }
  return out;
}

const Polygon kBox0to100 = {{0, 0}, {100, 0}, {100, 20}, {0, 20}};

}  // namespace

TEST(MakeQuad, PointsRunClockwiseFromTopLeft) {
  EXPECT_EQ(make_quad(1, 2, 3, 4), (Polygon{{1, 2}, {3, 2}, {3, 4}, {1, 4}}));
}

TEST(WordBoxes, ColumnMethodSplitsLatinHalfwayAndBoxesCjkByWidth) {
  const float m = 6.6666665f;
  auto latin = word_boxes_for_region(kBox0to100, m, m, "ab", {}, {2, 6}, 10);
  ASSERT_TRUE(latin);
  EXPECT_EQ(spans(*latin, 0, 20), (std::vector<std::pair<float, float>>{{0, 45}, {45, 100}}));
  auto cjk = word_boxes_for_region(kBox0to100, m, m, "\xE4\xB8\xAD\xE6\x96\x87", {}, {2, 6}, 10);
  ASSERT_TRUE(cjk);
  EXPECT_EQ(spans(*cjk, 0, 20), (std::vector<std::pair<float, float>>{{0, 50}, {40, 90}}));
}

TEST(WordBoxes, ColumnMethodEdgeCases) {
  const float m = 6.6666665f;
  // More columns than characters: the extra column is boxed as '?', a non-CJK character.
  auto extra = word_boxes_for_region(kBox0to100, m, m, "\xE4\xB8\xAD", {}, {2, 6}, 10);
  ASSERT_TRUE(extra);
  ASSERT_EQ(extra->size(), 2u);
  EXPECT_EQ((*extra)[1][1].x, 100);
  // An empty text or a crop covering no time steps: an empty list, not an absent one.
  auto empty_text = word_boxes_for_region(kBox0to100, m, m, "", {}, {2}, 10);
  ASSERT_TRUE(empty_text);
  EXPECT_TRUE(empty_text->empty());
  auto no_steps = word_boxes_for_region(kBox0to100, 0.0f, m, "a", {}, {2}, 10);
  ASSERT_TRUE(no_steps);
  EXPECT_TRUE(no_steps->empty());
}

TEST(WordBoxes, PositionMethod) {
  const Polygon box = {{10, 0}, {110, 0}, {110, 5}, {10, 5}};
  auto boxes = word_boxes_for_region(box, 1, 6.6666665f, "abcd", {0.0f, 0.5f}, {}, 0);
  ASSERT_TRUE(boxes);
  EXPECT_EQ(spans(*boxes, 0, 5), (std::vector<std::pair<float, float>>{{10, 22.5f}, {47.5f, 72.5f}}));
  // No positions: no word boxes at all.
  EXPECT_FALSE(word_boxes_for_region(box, 1, 6.6666665f, "abcd", {}, {}, 0));
}

TEST(RecognitionFilter, TextsBelowTheThresholdComeBackEmptyWithTheirScore) {
  RecognitionOutput out;
  out.texts = {"keep", "drop", "nan", ""};
  out.scores = {0.5f, 0.49f, std::nanf(""), 0.0f};
  auto kept = filter_recognition_output(out, 0.5f);
  EXPECT_EQ(kept.texts, (std::vector<std::string>{"keep", "", "", ""}));
  ASSERT_EQ(kept.scores.size(), 4u);
  EXPECT_EQ(kept.scores[1], 0.49f);
  EXPECT_TRUE(std::isnan(kept.scores[2]));
  // Without word boxes every entry has empty positions and indices and a count of 0.
  EXPECT_EQ(kept.char_positions.size(), 4u);
  EXPECT_EQ(kept.step_counts, (std::vector<size_t>{0, 0, 0, 0}));

  // With the default threshold 0 an empty text scored 0 is kept as it is.
  auto all = filter_recognition_output(out, 0.0f);
  EXPECT_EQ(all.texts, (std::vector<std::string>{"keep", "drop", "", ""}));
}

TEST(RecognitionFilter, WordBoxDataStaysWithKeptTextsOnly) {
  RecognitionOutput out;
  out.texts = {"ab", "cd"};
  out.scores = {0.9f, 0.1f};
  out.char_positions = {{0.1f, 0.6f}, {0.2f, 0.7f}};
  out.char_col_indices = {{1, 5}, {2, 6}};
  out.step_counts = {10, 12};
  auto kept = filter_recognition_output(out, 0.5f);
  EXPECT_EQ(kept.char_positions[0], (std::vector<float>{0.1f, 0.6f}));
  EXPECT_TRUE(kept.char_positions[1].empty());
  EXPECT_TRUE(kept.char_col_indices[1].empty());
  EXPECT_EQ(kept.step_counts, (std::vector<size_t>{10, 12}));
}
