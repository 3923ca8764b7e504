// Prediction control flow with synthetic models whose answers are known: det_bright finds every
// white rectangle on a dark page (det_bright_single does the same but fails on a batch of more
// than one image), and rec_dark_columns reads each dark column of a crop as "x". Model calls are
// counted through the debug events the detector and the recogniser emit per call.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "core/log.h"
#include "support/log_sink.h"
#include "support/paths.h"
#include "vornocr/pipeline_stages.h"
#include "vornocr/vornocr.h"

using namespace vorn_ocr;
using vorn_ocr_core::testing::ScopedLogSink;
using vorn_ocr_core::testing::synthetic_model;

namespace {

constexpr uint32_t kCell = 38;  // grid pitch: boxes stay apart after the detector's unclip

std::filesystem::path dictionary() {
  static const std::filesystem::path path =
      vorn_ocr_core::testing::write_temp_file("pipeline_dict.txt", "x\n");
  return path;
}

OcrPipeline build(const std::string& detector, std::function<void(VORNOCRBuilder&)> options = {}) {
  VORNOCRBuilder builder(synthetic_model(detector), synthetic_model("rec_dark_columns.onnx"),
                         dictionary());
  if (options) options(builder);
  auto built = std::move(builder).build();
  if (!built) {
    ADD_FAILURE() << built.error().structural();
    std::abort();
  }
  return std::move(built).value();
}

// A built engine with its stages changed as the builder never changes them.
OcrPipeline changed(OcrPipeline built, const std::function<void(PipelineStages&)>& change) {
  PipelineStages stages = take_pipeline_stages(std::move(built));
  change(stages);
  return OcrPipeline(std::move(stages));
}

// A dark page with `count` white 16 x 8 rectangles, row by row on a grid of kCell pixels.
RgbImage page(uint32_t width, uint32_t height, size_t count, uint8_t background_red = 0) {
  RgbImage img(width, height);
  for (size_t i = 0; i < img.data.size(); i += 3) img.data[i] = background_red;
  const uint32_t columns = width / kCell;
  for (size_t k = 0; k < count; ++k) {
    const uint32_t x0 = static_cast<uint32_t>(k % columns) * kCell + 11;
    const uint32_t y0 = static_cast<uint32_t>(k / columns) * kCell + 15;
    for (uint32_t y = y0; y < y0 + 8; ++y)
      for (uint32_t x = x0; x < x0 + 16; ++x) std::fill_n(img.pixel(x, y), 3, uint8_t{255});
  }
  return img;
}

// The messages of the events that start with `prefix`, in order.
std::vector<std::string> messages(const ScopedLogSink& sink, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : sink.events())
    if (e.message.rfind(prefix, 0) == 0) out.push_back(e.message);
  return out;
}

std::vector<std::string> repeat(const std::string& message, size_t times) {
  return std::vector<std::string>(times, message);
}

std::string det_call(size_t images) {
  return "DB forward: " + std::to_string(images) + " images";
}

// Detector calls, each shortened to its image count.
std::vector<std::string> det_calls(const ScopedLogSink& sink) {
  auto out = messages(sink, "DB forward: ");
  for (auto& m : out) m = m.substr(0, m.find(" grouped"));
  return out;
}

std::vector<size_t> region_counts(const std::vector<OcrImageResult>& results) {
  std::vector<size_t> out;
  for (const auto& r : results) out.push_back(r.regions.size());
  return out;
}

std::vector<RgbImage> pages(size_t n, std::function<size_t(size_t)> boxes_of, uint32_t w = 128,
                            uint32_t h = 64) {
  std::vector<RgbImage> out;
  for (size_t k = 0; k < n; ++k) out.push_back(page(w, h, boxes_of(k)));
  return out;
}

std::vector<size_t> expected_counts(size_t n, std::function<size_t(size_t)> boxes_of) {
  std::vector<size_t> out;
  for (size_t k = 0; k < n; ++k) out.push_back(boxes_of(k));
  return out;
}

}  // namespace

TEST(PredictDetection, BatchesOfEightByDefaultAndZeroCountsAsOne) {
  // Guards against results that follow the batching instead of the input order, and against a
  // batch size of 0 looping forever or skipping images.
  const auto boxes_of = [](size_t k) { return k % 3; };
  struct Case {
    std::optional<size_t> batch;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {det_call(8), det_call(2)}},
      {0, repeat(det_call(1), 10)},
      {4, {det_call(4), det_call(4), det_call(2)}},
  };
  for (const auto& c : cases) {
    const OcrPipeline pipeline =
        changed(build("det_bright.onnx"), [&](PipelineStages& s) { s.image_batch_size = c.batch; });
    ScopedLogSink sink;
    auto results = pipeline.predict(pages(10, boxes_of));
    ASSERT_TRUE(results) << results.error().structural();
    EXPECT_EQ(det_calls(sink), c.calls);
    EXPECT_EQ(region_counts(*results), expected_counts(10, boxes_of));
    for (size_t i = 0; i < results->size(); ++i) {
      EXPECT_EQ((*results)[i].index, i);
      EXPECT_EQ(*(*results)[i].image_name, "image_" + std::to_string(i));
    }
  }
}

TEST(PredictDetection, FailedBatchIsRetriedImageByImage) {
  // A batch that fails must warn once and then give each image the boxes of its own call.
  const OcrPipeline pipeline = build("det_bright_single.onnx");
  const auto boxes_of = [](size_t k) { return (k * 2) % 4; };
  ScopedLogSink sink;
  auto results = pipeline.predict(pages(10, boxes_of));
  ASSERT_TRUE(results) << results.error().structural();
  EXPECT_EQ(region_counts(*results), expected_counts(10, boxes_of));

  std::vector<std::string> expected_calls = {det_call(8)};
  for (int i = 0; i < 8; ++i) expected_calls.push_back(det_call(1));
  expected_calls.insert(expected_calls.end(), {det_call(2), det_call(1), det_call(1)});
  EXPECT_EQ(det_calls(sink), expected_calls);

  std::vector<vorn_ocr_core::log::Event> warnings;
  for (const auto& e : sink.events())
    if (e.level == vorn_ocr_core::log::Level::Warn && e.target == "ocr") warnings.push_back(e);
  ASSERT_EQ(warnings.size(), 2u);
  const std::vector<std::pair<std::string, std::string>> ranges = {{"0", "8"}, {"8", "10"}};
  for (size_t w = 0; w < warnings.size(); ++w) {
    EXPECT_EQ(warnings[w].message,
              "Batched text detection failed; falling back to per-image detection");
    ASSERT_EQ(warnings[w].fields.size(), 3u);
    EXPECT_EQ(warnings[w].fields[0].name, "error");
    EXPECT_EQ(
        warnings[w].fields[0].value.rfind("adapter execution failed: TextDetectionAdapter: ", 0),
        0u)
        << warnings[w].fields[0].value;
    EXPECT_EQ(warnings[w].fields[1].name, "batch_start");
    EXPECT_EQ(warnings[w].fields[1].value, ranges[w].first);
    EXPECT_EQ(warnings[w].fields[2].name, "batch_end");
    EXPECT_EQ(warnings[w].fields[2].value, ranges[w].second);
  }
}

TEST(PredictDetection, FailedRetryEndsTheRun) {
  // A detector that fails on every input: one image is tried as a batch and then alone, and the
  // run answers the retry's error without going on to recognition.
  const OcrPipeline pipeline = build("reshape_fail.onnx");
  ScopedLogSink sink;
  std::vector<RgbImage> one;
  one.push_back(page(128, 64, 1));
  auto results = pipeline.predict(std::move(one));
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().display().rfind("adapter execution failed: TextDetectionAdapter: ", 0),
            0u)
      << results.error().display();
  EXPECT_EQ(det_calls(sink), repeat(det_call(1), 2));
  EXPECT_TRUE(messages(sink, "CRNN forward: ").empty());
  // The pipeline stays usable.
  EXPECT_FALSE(pipeline.predict({}));
}

TEST(PredictQueue, FullQueueIsRecognisedAtEachFourThousandNinetySixthCrop) {
  // Guards the queue bound: a run never recognises more than 4096 crops at once, one image's
  // crops may be split over two runs, and an exactly full queue is not recognised twice. With
  // 100 crops per batch the split shows in the batch sizes (4096 = 40 x 100 + 96).
  struct Case {
    size_t total;
    std::vector<std::string> calls;
  };
  const auto calls = [](std::vector<std::pair<size_t, size_t>> runs) {
    std::vector<std::string> out;
    for (auto [full, rest] : runs) {
      auto more = repeat("CRNN forward: 100 images", full);
      out.insert(out.end(), more.begin(), more.end());
      if (rest) out.push_back("CRNN forward: " + std::to_string(rest) + " images");
    }
    return out;
  };
  const std::vector<Case> cases = {{5000, calls({{40, 96}, {9, 4}})}, {4096, calls({{40, 96}})}};
  const OcrPipeline pipeline =
      changed(build("det_bright.onnx"), [](PipelineStages& s) { s.region_batch_size = 100; });
  for (const auto& c : cases) {
    const size_t per_page = (960 / kCell) * (960 / kCell);  // 625
    const size_t n = (c.total + per_page - 1) / per_page;
    const auto boxes_of = [&](size_t k) { return std::min(per_page, c.total - k * per_page); };
    ScopedLogSink sink;
    auto results = pipeline.predict(pages(n, boxes_of, 960, 960));
    ASSERT_TRUE(results) << results.error().structural();
    EXPECT_EQ(messages(sink, "CRNN forward: "), c.calls) << c.total;
    EXPECT_EQ(region_counts(*results), expected_counts(n, boxes_of)) << c.total;
  }
}

TEST(PredictQueue, RegionBatchSizeZeroCountsAsOne) {
  const OcrPipeline pipeline =
      changed(build("det_bright.onnx"), [](PipelineStages& s) { s.region_batch_size = 0; });
  ScopedLogSink sink;
  std::vector<RgbImage> one;
  one.push_back(page(128, 64, 3));
  auto results = pipeline.predict(std::move(one));
  ASSERT_TRUE(results) << results.error().structural();
  EXPECT_EQ(messages(sink, "CRNN forward: "), repeat("CRNN forward: 1 images", 3));
  EXPECT_EQ(region_counts(*results), std::vector<size_t>{3});
}

TEST(PredictEngine, AMovedFromEngineAnswersAnErrorAndTheNewOwnerRuns) {
  OcrPipeline first = build("det_bright.onnx");
  const OcrPipeline second = std::move(first);
  std::vector<RgbImage> one;
  one.push_back(page(128, 64, 3));
  auto refused = first.predict(one);  // NOLINT: use after move is the case under test
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "invalid input: OCR Pipeline: the engine has been moved away");
  auto results = second.predict(std::move(one));
  ASSERT_TRUE(results) << results.error().structural();
  EXPECT_EQ(region_counts(*results), std::vector<size_t>{3});
}

TEST(PredictAssembly, RegionsCarryTheirTextAndBothPolygonCopies) {
  const OcrPipeline pipeline = build("det_bright.onnx");
  std::vector<RgbImage> one;
  one.push_back(page(128, 64, 3));
  auto results = pipeline.predict(std::move(one));
  ASSERT_TRUE(results) << results.error().structural();
  ASSERT_EQ(results->size(), 1u);
  const auto& regions = (*results)[0].regions;
  ASSERT_EQ(regions.size(), 3u);
  float last_left = -1;
  for (const auto& region : regions) {
    ASSERT_EQ(region.polygon.size(), 4u);
    EXPECT_GT(region.polygon[0].x, last_left);  // left to right along the one line
    last_left = region.polygon[0].x;
    EXPECT_EQ(region.detection_polygon, region.polygon);
    EXPECT_EQ(region.recognition_polygon, region.polygon);
    ASSERT_TRUE(region.text);
    EXPECT_EQ(*region.text, "x");  // every column of the crop is mostly dark
    EXPECT_TRUE(region.confidence);
    EXPECT_FALSE(region.word_boxes);
    EXPECT_FALSE(region.line_orientation_angle);
    EXPECT_FALSE(region.extra_text);
  }
  EXPECT_FALSE((*results)[0].orientation_angle);
  EXPECT_FALSE((*results)[0].rectified_image);
}

TEST(PredictAssembly, TurnedPageMapsPolygonsAndWordBoxesBack) {
  // The page is dark red, which the synthetic document classifier calls class 1 (turned a quarter
  // counter-clockwise before detection). Every polygon, and every word box with it, must come
  // back in the caller's coordinates: inside the white rectangle's neighbourhood, a wide box.
  const OcrPipeline pipeline = build("det_bright.onnx", [](VORNOCRBuilder& b) {
    b.document_orientation_model_path(synthetic_model("colour_classifier_4.onnx"));
    b.return_word_box(true);
  });
  std::vector<RgbImage> one;
  one.push_back(page(200, 100, 1, 160));  // white rectangle x 11..26, y 15..22
  auto results = pipeline.predict(std::move(one));
  ASSERT_TRUE(results) << results.error().structural();
  ASSERT_EQ(results->size(), 1u);
  EXPECT_EQ((*results)[0].orientation_angle, std::optional<float>(90));
  EXPECT_EQ((*results)[0].input_image->width, 200u);
  ASSERT_EQ((*results)[0].regions.size(), 1u);
  const RegionResult& region = (*results)[0].regions[0];
  float x_min = 1e9f, x_max = -1e9f, y_min = 1e9f, y_max = -1e9f;
  for (const auto& p : region.polygon) {
    x_min = std::min(x_min, p.x), x_max = std::max(x_max, p.x);
    y_min = std::min(y_min, p.y), y_max = std::max(y_max, p.y);
  }
  EXPECT_LT(x_min, 11.0f);
  EXPECT_GT(x_max, 27.0f);
  EXPECT_LT(y_min, 15.0f);
  EXPECT_GT(y_max, 23.0f);
  EXPECT_LT(y_max, 40.0f);
  EXPECT_EQ(region.detection_polygon, region.polygon);
  EXPECT_EQ(region.recognition_polygon, region.polygon);
  ASSERT_TRUE(region.word_boxes);
  ASSERT_FALSE(region.word_boxes->empty());
  for (const auto& box : *region.word_boxes) {
    for (const auto& p : box) {
      EXPECT_GE(p.x, x_min - 0.01f);
      EXPECT_LE(p.x, x_max + 0.01f);
      EXPECT_GE(p.y, y_min - 0.01f);
      EXPECT_LE(p.y, y_max + 0.01f);
    }
  }
}

TEST(PredictStages, FailingOptionalStageEndsTheRun) {
  // reshape_fail loads but fails on every run: each optional stage's failure must end the run
  // with that adapter's error, the document stages before any detection.
  struct Case {
    std::function<void(VORNOCRBuilder&)> option;
    std::string adapter;
    bool detects;
  };
  const auto model = synthetic_model("reshape_fail.onnx");
  const std::vector<Case> cases = {
      {[&](VORNOCRBuilder& b) { b.document_orientation_model_path(model); },
       "DocumentOrientationAdapter", false},
      {[&](VORNOCRBuilder& b) { b.rectification_model_path(model); }, "UVDocRectifierAdapter",
       false},
      {[&](VORNOCRBuilder& b) { b.text_line_orientation_model_path(model); },
       "TextLineOrientationAdapter", true},
  };
  for (const auto& c : cases) {
    const OcrPipeline pipeline = build("det_bright.onnx", c.option);
    ScopedLogSink sink;
    std::vector<RgbImage> two;
    two.push_back(page(128, 64, 1));
    two.push_back(page(128, 64, 1));
    auto results = pipeline.predict(std::move(two));
    ASSERT_FALSE(results) << c.adapter;
    EXPECT_EQ(results.error().display().rfind("adapter execution failed: " + c.adapter + ": ", 0),
              0u)
        << results.error().display();
    EXPECT_EQ(det_calls(sink).empty(), !c.detects) << c.adapter;
    EXPECT_TRUE(messages(sink, "CRNN forward: ").empty()) << c.adapter;
  }
}
