#include "recognition/line_assembly.h"

#include <gtest/gtest.h>

#include "recognition/recognize.h"

namespace velmora {
namespace {

RecognizedBox box(std::string text, float x0, float y0, float x1, float y1,
                  std::optional<float> score = 0.9f) {
  return RecognizedBox{std::move(text), score, x0, x1, y0, y1, 0.0f};
}

vorn_ocr::RegionResult region(const char* text, vorn_ocr_core::Polygon polygon,
                              std::optional<float> score = 0.9f) {
  vorn_ocr::RegionResult r;
  r.polygon = std::move(polygon);
  r.confidence = score;
  if (text) r.text = vorn_ocr::share_text(text);
  return r;
}

vorn_ocr_core::Polygon rect(float x0, float y0, float x1, float y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

TEST(SpaceRuleTest, GapInQuarterHeights) {
  struct Case {
    float gap;
    float height_a;
    float height_b;
    int spaces;
  };
  const Case cases[] = {
      {20, 16, 16, 5},                        // unit 4
      {2, 16, 16, 1},                         // 0.5 rounds up
      {1, 16, 16, 1},                         // 0.25 rounds to 0, raised to 1
      {200, 16, 16, 12},                      // capped
      {48, 16, 16, 12},    {52, 16, 16, 12},  // 13 capped
      {0, 16, 16, 1},                         // touching
      {-5, 16, 16, 1},                        // overlapping
      {6, 8, 16, 2},                          // unit 3
      {10, 10, 10, 4},                        // 4.0
      {11.25f, 10, 10, 5},                    // 4.5 rounds away from zero
  };
  for (const auto& c : cases) {
    RecognizedBox a = box("a", 0, 0, 10, c.height_a);
    RecognizedBox b = box("b", 10 + c.gap, 0, 30 + c.gap, c.height_b);
    EXPECT_EQ(space_count(a, b), c.spaces) << "gap " << c.gap;
    auto out = assemble_lines({a, b});
    ASSERT_EQ(out.boxes.size(), 1u) << "gap " << c.gap;
    EXPECT_EQ(out.text, "a" + std::string(size_t(c.spaces), ' ') + "b");
  }
  // Two boxes without height: a unit of 0 gives the cap.
  EXPECT_EQ(space_count(box("a", 0, 5, 10, 5), box("b", 11, 5, 20, 5)), 12);
}

TEST(LineAssemblyTest, NoBoxGivesTheNoTextMessage) {
  auto out = assemble_lines({});
  EXPECT_EQ(out.text, kNoTextFound);
  EXPECT_TRUE(out.boxes.empty());
}

TEST(LineAssemblyTest, GroupingByTheFirstBoxOfALine) {
  // Centres 5.9 apart with heights 10: limit 6.0, one line.
  auto joined = assemble_lines({box("a", 0, 0, 10, 10), box("b", 20, 5.9f, 30, 15.9f)});
  EXPECT_EQ(joined.boxes.size(), 1u);
  // 6.0 apart: two lines.
  auto split = assemble_lines({box("a", 0, 0, 10, 10), box("b", 20, 6, 30, 16)});
  ASSERT_EQ(split.boxes.size(), 2u);
  EXPECT_EQ(split.text, "a\nb");
  // A box joins by the first box only: the tall opener (0..100) takes a box near its centre,
  // far from the line's other, short box.
  auto tall =
      assemble_lines({box("T", 0, 0, 10, 100), box("s", 20, 30, 30, 40), box("m", 40, 60, 50, 70)});
  ASSERT_EQ(tall.boxes.size(), 1u);
  EXPECT_EQ(tall.text, "T s    m");
}

TEST(LineAssemblyTest, LinesOrderedByTheTopOfTheirLeftMostBox) {
  // Line A is opened at top 10 by its right box; its left box has top 16. Line B's one box
  // has top 12: by openers A would come first, by left-most boxes B does.
  auto out = assemble_lines({
      box("R", 100, 10, 140, 30),
      box("B", 0, 12, 40, 13),
      box("L", 0, 16, 40, 36),
  });
  ASSERT_EQ(out.boxes.size(), 2u);
  EXPECT_EQ(out.text, "B\nL" + std::string(12, ' ') + "R");
  EXPECT_EQ(out.boxes[1].y, 10.0f);  // the extent still covers the whole line
}

// Equal keys keep the engine's order. Short ranges sort stably even with a plain sort, so the
// cases hold more boxes than a sort handles by insertion.
TEST(LineAssemblyTest, StableOrderForEqualKeys) {
  // One line of boxes with the same top and the same left edge: the top sort and the sort
  // along the line both see only equal keys.
  std::vector<RecognizedBox> same_place;
  std::string want_line;
  for (int i = 0; i < 40; ++i) {
    same_place.push_back(box("b" + std::to_string(i), 0, 0, 10, 10));
    want_line += (i > 0 ? " " : "") + ("b" + std::to_string(i));  // overlapping: one space
  }
  EXPECT_EQ(assemble_lines(same_place).text, want_line);

  // Lines that all start at the top but are too different in height to join: the sort of the
  // lines sees only equal keys.
  std::vector<RecognizedBox> same_top;
  std::string want_lines;
  float height = 1.0f;
  for (int i = 0; i < 18; ++i, height *= 5.0f) {
    same_top.push_back(box("l" + std::to_string(i), 0, 0, 10, height));
    want_lines += (i > 0 ? "\n" : "") + ("l" + std::to_string(i));
  }
  auto out = assemble_lines(same_top);
  ASSERT_EQ(out.boxes.size(), 18u) << "the lines were joined";
  EXPECT_EQ(out.text, want_lines);
}

TEST(LineAssemblyTest, ConfidenceAndExtent) {
  auto out = assemble_lines({box("a", 10, 20, 30, 36, 0.5f), box("b", 40, 18, 60, 34, std::nullopt),
                             box("c", 70, 22, 90, 38, 1.0f)});
  ASSERT_EQ(out.boxes.size(), 1u);
  const OcrLine& line = out.boxes[0];
  ASSERT_TRUE(line.confidence.has_value());
  EXPECT_FLOAT_EQ(*line.confidence, 0.75f);  // boxes without a score are left out
  EXPECT_EQ(line.x, 10.0f);
  EXPECT_EQ(line.y, 18.0f);
  EXPECT_EQ(line.width, 80.0f);
  EXPECT_EQ(line.height, 20.0f);

  auto unscored = assemble_lines({box("z", 5, 5, 5, 5.5f, std::nullopt)});
  EXPECT_FALSE(unscored.boxes[0].confidence.has_value());
  EXPECT_EQ(unscored.boxes[0].width, 1.0f);  // zero width reported as 1
  EXPECT_EQ(unscored.boxes[0].height, 1.0f);
  EXPECT_EQ(unscored.text, "z");
}

TEST(RegionAngleTest, DominantEdge) {
  EXPECT_EQ(region_angle(rect(0, 0, 100, 20)), 0.0f);
  // A box whose long edges rise by 10 in 100: atan(0.1) degrees.
  vorn_ocr_core::Polygon tilted{{0, 10}, {100, 0}, {102, 20}, {2, 30}};
  EXPECT_NEAR(region_angle(tilted), 5.7106f, 1e-3f);
  // A square turned by 45 degrees: every edge qualifies at exactly 45.
  vorn_ocr_core::Polygon diamond{{10, 0}, {20, 10}, {10, 20}, {0, 10}};
  EXPECT_NEAR(region_angle(diamond), 45.0f, 1e-4f);
  // A single point: one edge of length 0, direction 0.
  EXPECT_EQ(region_angle({{3, 3}}), 0.0f);
}

TEST(KeepRegionTest, EmptyTextAndPointsAreDroppedWithoutTheFilter) {
  EXPECT_FALSE(keep_region(region(nullptr, rect(0, 0, 10, 10)), false));
  EXPECT_FALSE(keep_region(region(" \t\u3000 ", rect(0, 0, 10, 10)), false));
  EXPECT_FALSE(keep_region(region("x", {}), false));
  auto kept = keep_region(region("  Save \n", {{5, 7}, {25, 6}, {26, 20}, {4, 21}}), false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->text, "Save");
  EXPECT_EQ(kept->min_x, 4.0f);
  EXPECT_EQ(kept->max_x, 26.0f);
  EXPECT_EQ(kept->min_y, 6.0f);
  EXPECT_EQ(kept->max_y, 21.0f);
  // Without the filter noise stays.
  EXPECT_TRUE(keep_region(region("...", rect(0, 0, 10, 10), 0.1f), false));
}

TEST(NoiseFilterTest, Rules) {
  struct Case {
    const char* text;
    std::optional<float> score;
    float angle;
    bool dropped;
  };
  const Case cases[] = {
      {"...", 0.9f, 0, true},
      {"a.", 0.9f, 0, false},    // two characters stay
      {"a..", 0.9f, 0, true},    // 2 of 3 are symbols
      {"a.b.", 0.9f, 0, false},  // exactly half
      {"a. b", 0.9f, 0, false},  // 1 of 3 visible characters
      {"\u2022\u2022a", 0.9f, 0, true},
      {"\u25a0\u2605x", 0.9f, 0, true},  // geometric shapes and miscellaneous symbols
      {"\u00b7\u00b7", 0.9f, 0, false},  // two characters, not ASCII punctuation
      {"- -", 0.9f, 0, true},            // punctuation and white space only
      {"word", 0.44f, 0, true},
      {"word", 0.45f, 0, false},
      {"word", std::nullopt, 0, false},
      {"word", 0.9f, 12.0f, false},
      {"word", 0.9f, 12.5f, true},
      {"文字。", 0.9f, 0, false},  // a full-width stop is not ASCII punctuation
  };
  for (const auto& c : cases) {
    RecognizedBox b{c.text, c.score, 0, 10, 0, 10, c.angle};
    EXPECT_EQ(is_noise(b), c.dropped) << c.text << " " << c.angle;
  }
  // The filter applies through keep_region, on the region's own angle.
  vorn_ocr_core::Polygon steep{{0, 0}, {100, 30}, {95, 45}, {-5, 15}};
  EXPECT_TRUE(keep_region(region("word", steep), false));
  EXPECT_FALSE(keep_region(region("word", steep), true));
}

}  // namespace
}  // namespace velmora
