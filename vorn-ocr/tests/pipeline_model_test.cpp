// End to end with the real standard models on committed screen-text fixtures.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/parallel.h"
#include "image/codec.h"
#include "support/log_sink.h"
#include "support/paths.h"
#include "vornocr/vornocr.h"

using namespace vorn_ocr;
using vorn_ocr_core::testing::fixture;
using vorn_ocr_core::testing::standard_model;

namespace {

const OcrPipeline& engine() {
  static const OcrPipeline pipeline = [] {
    auto built = VORNOCRBuilder(standard_model("c0.bin"), standard_model("c1.bin"), standard_model("c2.bin")).build();
    if (!built) {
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

std::vector<OcrImageResult> predict_one(RgbImage image) {
  std::vector<RgbImage> batch;
  batch.push_back(std::move(image));
  auto r = engine().predict(std::move(batch));
  EXPECT_TRUE(r) << (r ? "" : r.error().structural());
  return r ? std::move(r).value() : std::vector<OcrImageResult>{};
}

}  // namespace

class ScreenFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(ScreenFixture, ReadsEveryLineInReadingOrder) {
  std::ifstream in(fixture("expected.json"));
  const auto expected = nlohmann::json::parse(in);
  const std::string name = GetParam();
  auto results = predict_one(load(name + ".png"));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(texts_of(results[0]), expected.at(name).get<std::vector<std::string>>());
  for (const auto& region : results[0].regions) {
    EXPECT_EQ(region.polygon.size(), 4u);
    ASSERT_TRUE(region.confidence);
    EXPECT_GT(*region.confidence, 0.5f);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ScreenFixture,
                         ::testing::Values("en_paragraph_light", "en_menu_dark", "code_dark", "zh_light", "zh_dark",
                                           "short_word", "rotated_line"));

TEST(Pipeline, TinyAndEmptyImagesGiveNoRegions) {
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
            "invalid input: Validation failed in OCR Pipeline: field 'images' expected non-empty slice, but got "
            "'empty slice'");
}

TEST(Pipeline, ResultsComeBackInInputOrderWithTheirImages) {
  std::vector<RgbImage> batch;
  batch.push_back(load("short_word.png"));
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
  EXPECT_EQ((*r)[1].input_image->width, 40u);
}

TEST(Pipeline, ResultsDoNotDependOnThePoolSize) {
  const RgbImage image = load("en_paragraph_light.png");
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
    vorn_ocr_core::ScopedThreadLimit limit(1);
    one = run();
  }
  {
    vorn_ocr_core::ScopedThreadLimit limit(std::max(2u, std::thread::hardware_concurrency()));
    many = run();
  }
  EXPECT_FALSE(one.empty());
  EXPECT_EQ(one, many);
}

TEST(Pipeline, RecognitionRunsInBatchesOfSixtyFour) {
  // 65 short words stacked: one detection, then 64 crops and 1 crop in two recogniser calls.
  const RgbImage word = load("short_word.png");
  RgbImage page(word.width, word.height * 65);
  for (uint32_t k = 0; k < 65; ++k)
    for (uint32_t y = 0; y < word.height; ++y)
      std::copy(word.pixel(0, y), word.pixel(0, y) + word.row_bytes(), page.pixel(0, k * word.height + y));
  vorn_ocr_core::testing::ScopedLogSink sink;
  auto results = predict_one(std::move(page));
  std::vector<std::string> forwards;
  for (const auto& e : sink.events())
    if (e.message.rfind("CRNN forward: ", 0) == 0) forwards.push_back(e.message);
  EXPECT_EQ(forwards, (std::vector<std::string>{"CRNN forward: 64 images", "CRNN forward: 1 images"}));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].regions.size(), 65u);
}
