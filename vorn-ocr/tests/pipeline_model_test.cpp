// End to end with the real standard models on committed screen-text fixtures.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/parallel.h"
#include "image/codec.h"
#include "image/ops.h"
#include "support/log_sink.h"
#include "support/paths.h"
#include "vornocr/pipeline_stages.h"
#include "vornocr/vornocr.h"

using namespace vorn_ocr;
using vorn_ocr_core::testing::fixture;
using vorn_ocr_core::testing::standard_model;

namespace {

// The engine is built once, on the first call, and then shared by the tests that need no special
// options, so the three models load a single time. It is handed out as const; a test that wants
// other options builds its own through build_with.
const OcrPipeline& engine() {
  static const OcrPipeline pipeline = [] {
    auto built =
        VORNOCRBuilder(standard_model("c0.bin"), standard_model("c1.bin"), standard_model("c2.bin"))
            .build();
    if (!built) {
      // Record the builder's error before aborting: there is no pipeline to return, and each later
      // test using this engine would need one.
      ADD_FAILURE() << built.error().structural();
      std::abort();
    }
    return std::move(built).value();
  }();
  return pipeline;
}

RgbImage load(const std::string& name) {
  auto image = vorn_ocr_core::load_png(fixture(name));
  EXPECT_TRUE(image) << name;
  return vorn_ocr_core::to_rgb8(std::move(image).value());
}

std::vector<std::string> texts_of(const OcrImageResult& r) {
  std::vector<std::string> out;
  for (const auto& region : r.regions) out.push_back(region.text ? *region.text : "<none>");
  return out;
}

// Runs a single image through the shared engine as a batch of one. A failed prediction is recorded
// and gives an empty vector, which is why callers assert a size of 1 before they index the result.
std::vector<OcrImageResult> predict_one(RgbImage image) {
  std::vector<RgbImage> batch;
  batch.push_back(std::move(image));
  auto r = engine().predict(std::move(batch));
  EXPECT_TRUE(r) << (r ? "" : r.error().structural());
  return r ? std::move(r).value() : std::vector<OcrImageResult>{};
}

}  // namespace

class ScreenFixture : public ::testing::TestWithParam<std::string> {};

// The test parameter serves twice: with ".png" added it names the image, and by itself it is the
// key into expected.json. A new fixture therefore needs both the image and an entry there. The
// list comparison checks the texts, their number and their order together.
TEST_P(ScreenFixture, ReadsEveryLineInReadingOrder) {
  std::ifstream in(fixture("expected.json"));
  const auto expected = nlohmann::json::parse(in);
  const std::string name = GetParam();
  auto results = predict_one(load(name + ".png"));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(texts_of(results[0]), expected.at(name).get<std::vector<std::string>>());
  for (const auto& region : results[0].regions) {
    EXPECT_EQ(region.polygon.size(), 4u);
    // Asserted rather than expected, because the next line dereferences the optional.
    ASSERT_TRUE(region.confidence);
    EXPECT_GT(*region.confidence, 0.5f);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ScreenFixture,
                         ::testing::Values("en_paragraph_light", "en_menu_dark", "code_dark",
                                           "zh_light", "zh_dark", "short_word", "rotated_line"));

TEST(Pipeline, TinyAndEmptyImagesGiveNoRegions) {
  // The sizes cover no pixels at all (0x0), one zero side with the other not (0x5), and images of
  // one and three pixels. Each must still succeed with one named result, not an error or a missing
  // entry.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{0, 0}, {1, 1}, {0, 5}, {3, 1}}) {
    auto results = predict_one(RgbImage(w, h));
    ASSERT_EQ(results.size(), 1u) << w << "x" << h;
    EXPECT_TRUE(results[0].regions.empty());
    EXPECT_EQ(*results[0].image_name, "image_0");
  }
}

TEST(Pipeline, EmptyImageListIsInvalidInput) {
  auto r = engine().predict({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "invalid input: Validation failed in OCR Pipeline: field 'images' expected non-empty "
            "slice, but got "
            "'empty slice'");
}

TEST(Pipeline, ResultsComeBackInInputOrderWithTheirImages) {
  std::vector<RgbImage> batch;
  batch.push_back(load("short_word.png"));
  // The page without text sits between two pages with text: if results were packed by which images
  // had regions, "zh_dark" would land in slot 1 and the checks below would fail.
  batch.push_back(RgbImage(40, 40));
  batch.push_back(load("zh_dark.png"));
  auto r = engine().predict(std::move(batch));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ(texts_of((*r)[0]), std::vector<std::string>{"Save"});
  EXPECT_TRUE((*r)[1].regions.empty());
  EXPECT_EQ((*r)[2].regions.size(), 2u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*r)[i].index, i);
    EXPECT_EQ(*(*r)[i].image_name, "image_" + std::to_string(i));
  }
  // Only the middle image was made 40 wide here, so this ties the returned image to its own slot.
  EXPECT_EQ((*r)[1].input_image->width, 40u);
}

TEST(Pipeline, ResultsDoNotDependOnThePoolSize) {
  const RgbImage image = load("en_paragraph_light.png");
  // Flattens every region to its text and a list of floats, x and y of each point and then the
  // confidence, so a four-point region gives nine values. The vectors are compared with ==,
  // without tolerance: the results must match exactly, not just closely.
  auto run = [&] {
    auto results = predict_one(image);
    std::vector<std::pair<std::string, std::vector<float>>> out;
    for (const auto& region : results.at(0).regions) {
      std::vector<float> values;
      for (const auto& p : region.polygon) values.insert(values.end(), {p.x, p.y});
      values.push_back(*region.confidence);
      out.emplace_back(*region.text, values);
    }
    return out;
  };
  decltype(run()) one, many;
  {
    // The limit is held for this block only, so it has ended before the next one is set.
    vorn_ocr_core::ScopedThreadLimit limit(1);
    one = run();
  }
  {
    // hardware_concurrency() may answer 0 when the count is unknown, or 1 on a single core; the
    // floor of 2 keeps this run different from the first.
    vorn_ocr_core::ScopedThreadLimit limit(std::max(2u, std::thread::hardware_concurrency()));
    many = run();
  }
  // Two empty results would also compare equal, so the run must have found something.
  EXPECT_FALSE(one.empty());
  EXPECT_EQ(one, many);
}

TEST(Pipeline, RecognitionRunsInBatchesOfSixtyFour) {
  // 65 short words stacked: one detection, then 64 crops and 1 crop in two recogniser calls.
  const RgbImage word = load("short_word.png");
  RgbImage page(word.width, word.height * 65);
  // Row y of copy k goes to page row k * word.height + y. Copying whole rows works because the
  // page is exactly as wide as the word.
  for (uint32_t k = 0; k < 65; ++k)
    for (uint32_t y = 0; y < word.height; ++y)
      std::copy(word.pixel(0, y), word.pixel(0, y) + word.row_bytes(),
                page.pixel(0, k * word.height + y));
  // The sink must exist before the prediction, as the batch sizes are read from the events emitted
  // during it.
  vorn_ocr_core::testing::ScopedLogSink sink;
  auto results = predict_one(std::move(page));
  std::vector<std::string> forwards;
  // rfind with position 0 can match only at the start, so this is a prefix test that skips other
  // events.
  for (const auto& e : sink.events())
    if (e.message.rfind("CRNN forward: ", 0) == 0) forwards.push_back(e.message);
  EXPECT_EQ(forwards,
            (std::vector<std::string>{"CRNN forward: 64 images", "CRNN forward: 1 images"}));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].regions.size(), 65u);
}

namespace {

// Builds a separate engine from the same three models, letting the callback set options on the
// builder before build() consumes it.
vorn_ocr::OcrPipeline build_with(std::function<void(VORNOCRBuilder&)> options) {
  VORNOCRBuilder builder(standard_model("c0.bin"), standard_model("c1.bin"),
                         standard_model("c2.bin"));
  options(builder);
  auto built = std::move(builder).build();
  EXPECT_TRUE(built) << (built ? "" : built.error().structural());
  return std::move(built).value();
}

std::vector<OcrImageResult> predict_with(const OcrPipeline& pipeline, RgbImage image) {
  std::vector<RgbImage> batch;
  batch.push_back(std::move(image));
  auto r = pipeline.predict(std::move(batch));
  EXPECT_TRUE(r) << (r ? "" : r.error().structural());
  return r ? std::move(r).value() : std::vector<OcrImageResult>{};
}

// This model is looked up under the source tree's .deps/models, not through standard_model, so the
// file has to be there for the test that uses it.
std::filesystem::path line_classifier() {
  return vorn_ocr_core::testing::source_dir() / ".deps" / "models" / "cls.onnx";
}

}  // namespace

TEST(OptionalStages, UpsideDownLinesAreTurnedBeforeRecognition) {
  const OcrPipeline pipeline =
      build_with([](VORNOCRBuilder& b) { b.text_line_orientation_model_path(line_classifier()); });
  auto results = predict_with(pipeline, vorn_ocr_core::rotate180(load("en_menu_dark.png")));
  ASSERT_EQ(results.size(), 1u);
  // Upside down, the last entry comes first in reading order.
  EXPECT_EQ(texts_of(results[0]), (std::vector<std::string>{"Quit", "Preferences", "Save As",
                                                            "Open File", "New Window"}));
  // Comparing with a filled optional also fails a region that carries no angle.
  for (const auto& region : results[0].regions)
    EXPECT_EQ(region.line_orientation_angle, std::optional<float>(180));

  // Upright lines are not checked here: the shipped two-class model calls the upright word
  // "Quit" upside down. Class 0 keeping its crop is covered with a synthetic classifier.
}

TEST(OptionalStages, TurnedPageIsReadUprightAndMappedBack) {
  // A red page classifies as class 1 with the synthetic document classifier: it is turned a
  // quarter counter-clockwise before detection. Give it turned a quarter clockwise.
  RgbImage upright = load("short_word.png");
  // Steps over whole RGB pixels and clears green and blue where red is above 200: (255, 255, 255)
  // becomes (255, 0, 0), while a dark (30, 30, 30) stays, so the word remains readable on red.
  for (size_t i = 0; i < upright.data.size(); i += 3) {
    if (upright.data[i] > 200) upright.data[i + 1] = upright.data[i + 2] = 0;  // white to red
  }
  const uint32_t w = upright.width, h = upright.height;
  const OcrPipeline pipeline = build_with([](VORNOCRBuilder& b) {
    b.document_orientation_model_path(
        vorn_ocr_core::testing::synthetic_model("colour_classifier_4.onnx"));
  });
  auto results = predict_with(pipeline, vorn_ocr_core::rotate90(upright));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].orientation_angle, std::optional<float>(90));
  // Asserted, since the first region is indexed next.
  ASSERT_EQ(texts_of(results[0]), std::vector<std::string>{"Save"});
  // The box lies in the caller's (turned, h wide and w high) image: tall, not wide.
  const auto& poly = results[0].regions[0].polygon;
  float min_x = 1e9f, max_x = -1e9f, min_y = 1e9f, max_y = -1e9f;
  for (const auto& p : poly) {
    min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
  }
  EXPECT_GE(min_x, 0.0f);
  EXPECT_LE(max_x, static_cast<float>(h));
  EXPECT_LE(max_y, static_cast<float>(w));
  // A box left in the upright frame would still be wide, as "Save" is, and would fail here.
  EXPECT_GT(max_y - min_y, max_x - min_x);
}

TEST(TextTypes, SealGivesPolygonOutlinesAndTableOnlyChangesTheBoxThreshold) {
  const OcrPipeline seal = build_with([](VORNOCRBuilder& b) { b.text_type("seal"); });
  auto results = predict_with(seal, load("en_menu_dark.png"));
  ASSERT_EQ(results.size(), 1u);
  ASSERT_FALSE(results[0].regions.empty());
  float last_top = -1;
  for (const auto& region : results[0].regions) {
    EXPECT_GT(region.polygon.size(), 4u);  // the offset outline, not a four-point box
    float top = 1e9f;
    for (const auto& p : region.polygon) top = std::min(top, p.y);
    EXPECT_GE(top, last_top);  // ordered by top alone
    last_top = top;
  }

  const OcrPipeline table = build_with([](VORNOCRBuilder& b) { b.text_type("table"); });
  // Starting from the default configuration and changing one field means that any other difference
  // made by "table" breaks the equality.
  TextDetectionConfig expected = TextDetectionConfig::for_text_type(std::nullopt);
  expected.box_threshold = 0.4f;
  EXPECT_EQ(pipeline_stages(table).detection_adapter.config(), expected);
  EXPECT_EQ(pipeline_stages(engine()).detection_adapter.config(),
            TextDetectionConfig::for_text_type(std::nullopt));
}

TEST(WordBoxes, OneBoxPerCharacterInsideTheRegion) {
  const OcrPipeline pipeline = build_with([](VORNOCRBuilder& b) { b.return_word_box(true); });
  for (const std::string name : {"short_word.png", "zh_dark.png"}) {
    auto results = predict_with(pipeline, load(name));
    ASSERT_EQ(results.size(), 1u);
    for (const auto& region : results[0].regions) {
      ASSERT_TRUE(region.word_boxes) << name;
      size_t chars = 0;
      // Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. For the
      // bytes E4 B8 AD, E4 & C0 is C0 and counts, while B8 and AD both give 80 and do not: one
      // character, so one box is expected.
      for (unsigned char c : *region.text) chars += (c & 0xC0) != 0x80;
      EXPECT_EQ(region.word_boxes->size(), chars) << name << ": " << *region.text;
      float x_min = 1e9f, x_max = -1e9f;
      for (const auto& p : region.polygon)
        x_min = std::min(x_min, p.x), x_max = std::max(x_max, p.x);
      for (const auto& box : *region.word_boxes) {
        // Point 0 is taken as the box's left edge and point 1 as its right edge, so this check
        // relies on the corner order.
        EXPECT_GE(box[0].x, x_min);
        EXPECT_LE(box[1].x, x_max);
      }
    }
  }
  // Off by default: no word boxes at all.
  const auto plain = predict_one(load("short_word.png"));
  ASSERT_EQ(plain.size(), 1u);
  for (const auto& region : plain[0].regions) EXPECT_FALSE(region.word_boxes);
}
