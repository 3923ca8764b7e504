#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "support/log_sink.h"
#include "support/paths.h"
#include "vornocr/adapters/text_recognition_adapter.h"
#include "vornocr/builder.h"
#include "vornocr/pipeline_stages.h"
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
  EXPECT_EQ(spans(*boxes, 0, 5),
            (std::vector<std::pair<float, float>>{{10, 22.5f}, {47.5f, 72.5f}}));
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

// recognize_regions with the synthetic dark-column recogniser (every dark column reads "x"),
// its calls counted through the recogniser's debug events.
namespace {

// The stages of a built engine: the recognition stage runs on them.
PipelineStages recogniser_pipeline(bool word_boxes) {
  static const std::filesystem::path dict =
      vorn_ocr_core::testing::write_temp_file("recognition_stage_dict.txt", "x\n");
  VORNOCRBuilder builder(vorn_ocr_core::testing::synthetic_model("det_bright.onnx"),
                         vorn_ocr_core::testing::synthetic_model("rec_dark_columns.onnx"), dict);
  builder.return_word_box(word_boxes);
  auto built = std::move(builder).build();
  if (!built) {
    ADD_FAILURE() << built.error().structural();
    std::abort();
  }
  return take_pipeline_stages(std::move(built).value());
}

// A queue item whose crop is a black w x h image and whose polygon is tagged by `tag`.
RecognitionQueueItem item(size_t image, size_t region, uint32_t w, uint32_t h, float tag = 0) {
  RecognitionQueueItem it;
  it.image_index = image;
  it.crop.region_index = region;
  it.crop.crop = vorn_ocr_core::share_image(RgbImage(w, h));
  it.crop.aspect_ratio = crop_aspect_ratio(*it.crop.crop);
  it.crop.polygon = make_quad(tag, 0, tag + 10, 5);
  return it;
}

std::vector<std::string> events_starting(const vorn_ocr_core::testing::ScopedLogSink& sink,
                                         const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : sink.events())
    if (e.message.rfind(prefix, 0) == 0) out.push_back(e.message);
  return out;
}

}  // namespace

TEST(RecognizeRegions, SortsByAspectRatioStablyAndFillsEachItemsOwnSlot) {
  // Ratios 3, 1, 3, 2 (a, b, c, d): read as b, d, a, c, one per call here; each result must
  // still land in the slot of the item it belongs to.
  PipelineStages pipeline = recogniser_pipeline(false);
  pipeline.region_batch_size = 1;
  RecognitionQueue queue;
  queue.push_back(item(0, 0, 30, 10, 100));
  queue.push_back(item(0, 1, 10, 10, 200));
  queue.push_back(item(1, 0, 60, 20, 300));
  queue.push_back(item(1, 1, 20, 10, 400));
  queue[3].crop.line_orientation_angle = 180.0f;
  RegionSlots slots(2, ImageRegionSlots(2));
  vorn_ocr_core::testing::ScopedLogSink sink;
  ASSERT_TRUE(recognize_regions(pipeline, std::move(queue), slots));
  EXPECT_EQ(events_starting(sink, "First image size: "),
            (std::vector<std::string>{"First image size: 10x10", "First image size: 20x10",
                                      "First image size: 30x10", "First image size: 60x20"}));
  const float tags[2][2] = {{100, 200}, {300, 400}};
  for (size_t i = 0; i < 2; ++i) {
    for (size_t k = 0; k < 2; ++k) {
      ASSERT_TRUE(slots[i][k]) << i << "," << k;
      const RegionResult& r = *slots[i][k];
      EXPECT_EQ(r.polygon, make_quad(tags[i][k], 0, tags[i][k] + 10, 5));
      EXPECT_EQ(r.detection_polygon, r.polygon);
      EXPECT_EQ(r.recognition_polygon, r.polygon);
      ASSERT_TRUE(r.text);
      EXPECT_EQ(*r.text, "x");
      EXPECT_TRUE(r.confidence);
      EXPECT_FALSE(r.word_boxes);
      EXPECT_FALSE(r.extra_text);
    }
  }
  EXPECT_EQ(slots[1][1]->line_orientation_angle, std::optional<float>(180.0f));
  EXPECT_FALSE(slots[0][0]->line_orientation_angle);
}

TEST(RecognizeRegions, BatchesOfTheRegionBatchSize) {
  struct Case {
    std::optional<size_t> batch;
    size_t items;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 0, {}},
      {std::nullopt, 65, {"CRNN forward: 64 images", "CRNN forward: 1 images"}},
      {0, 2, {"CRNN forward: 1 images", "CRNN forward: 1 images"}},
  };
  for (const auto& c : cases) {
    PipelineStages pipeline = recogniser_pipeline(false);
    pipeline.region_batch_size = c.batch;
    RecognitionQueue queue;
    for (size_t k = 0; k < c.items; ++k) queue.push_back(item(0, k, 10, 10));
    RegionSlots slots(1, ImageRegionSlots(c.items));
    vorn_ocr_core::testing::ScopedLogSink sink;
    ASSERT_TRUE(recognize_regions(pipeline, std::move(queue), slots));
    EXPECT_EQ(events_starting(sink, "CRNN forward: "), c.calls) << c.items;
    for (const auto& slot : slots[0]) EXPECT_TRUE(slot);
  }
}

TEST(RecognizeRegions, ItemsWithoutASlotAreDropped) {
  const PipelineStages pipeline = recogniser_pipeline(false);
  RecognitionQueue queue;
  queue.push_back(item(0, 1, 10, 10));
  queue.push_back(item(0, 2, 10, 10));  // beyond the image's two slots
  queue.push_back(item(5, 0, 10, 10));  // beyond the images with slots
  RegionSlots slots(1, ImageRegionSlots(2));
  ASSERT_TRUE(recognize_regions(pipeline, std::move(queue), slots));
  ASSERT_EQ(slots.size(), 1u);
  ASSERT_EQ(slots[0].size(), 2u);
  EXPECT_FALSE(slots[0][0]);
  EXPECT_TRUE(slots[0][1]);
}

TEST(RecognizeRegions, WordBoxesUseTheLargestRatioOfTheBatch) {
  // The recogniser pads every crop to the batch's widest ratio, so a narrow crop's characters sit
  // in its own share of the time steps: the geometry must take the batch maximum (20 here), not
  // the crop's own ratio or the floor of 320 / 48.
  const PipelineStages pipeline = recogniser_pipeline(true);
  RgbImage narrow(40, 20);
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 10; x < 30; ++x)
      std::fill_n(narrow.pixel(x, y), 3, uint8_t{255});  // "x", blank, "x"
  const SharedImage narrow_crop = vorn_ocr_core::share_image(std::move(narrow));
  const SharedImage wide_crop = vorn_ocr_core::share_image(RgbImage(200, 10));

  auto direct = pipeline.recognition_adapter.execute(make_image_batch({narrow_crop, wide_crop}));
  ASSERT_TRUE(direct);
  ASSERT_EQ(direct->texts.size(), 2u);
  ASSERT_EQ(direct->texts[0], "xx");
  ASSERT_EQ(direct->char_col_indices.size(), 2u);

  RecognitionQueue queue;
  RecognitionQueueItem a = item(0, 0, 1, 1), b = item(0, 1, 1, 1);
  a.crop.crop = narrow_crop;
  a.crop.aspect_ratio = 2.0f;
  a.crop.polygon = make_quad(10, 0, 110, 20);
  b.crop.crop = wide_crop;
  b.crop.aspect_ratio = 20.0f;
  b.crop.polygon = make_quad(0, 30, 400, 50);
  queue.push_back(std::move(a));
  queue.push_back(std::move(b));
  RegionSlots slots(1, ImageRegionSlots(2));
  ASSERT_TRUE(recognize_regions(pipeline, std::move(queue), slots));
  ASSERT_TRUE(slots[0][0] && slots[0][1]);
  const auto expected = word_boxes_for_region(make_quad(10, 0, 110, 20), 2.0f, 20.0f,
                                              direct->texts[0], direct->char_positions[0],
                                              direct->char_col_indices[0], direct->step_counts[0]);
  ASSERT_TRUE(expected);
  ASSERT_EQ(expected->size(), 2u);
  EXPECT_EQ(slots[0][0]->word_boxes, expected);
  EXPECT_NE(expected, word_boxes_for_region(make_quad(10, 0, 110, 20), 2.0f, 6.6666665f,
                                            direct->texts[0], direct->char_positions[0],
                                            direct->char_col_indices[0], direct->step_counts[0]));
  EXPECT_TRUE(slots[0][1]->word_boxes);
}
