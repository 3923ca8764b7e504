// The DB detector's glue: grouping by resized size, output order, and its error texts.
// The synthetic identity model stands in for the detector (its map is the input's channel 0).
#include <gtest/gtest.h>

#include "models/detection/db.h"
#include "support/log_sink.h"
#include "support/paths.h"

using namespace vorn_ocr_core;
using vorn_ocr_core::testing::synthetic_model;

namespace {

DBModel identity_detector() {
  auto model = build_db_model(DBModelConfig{}, synthetic_model("identity.onnx"));
  EXPECT_TRUE(model) << (model ? "" : model.error().structural());
  return std::move(model).value();
}

}  // namespace

TEST(DbPredict, EmptyListAnswersAtOnce) {
  vorn_ocr_core::testing::ScopedLogSink sink;
  auto out = db_predict(identity_detector(), {}, 0.3f, 0.6f, 2.0f);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->boxes.empty());
  EXPECT_TRUE(out->scores.empty());
  EXPECT_TRUE(sink.events().empty());
}

TEST(DbPredict, GroupsImagesBySizeAndAnswersInInputOrder) {
  const DBModel model = identity_detector();
  // A white square on black: after normalisation channel 0 is high inside the square.
  auto square = [](uint32_t w, uint32_t h) {
    RgbImage img(w, h);
    for (uint32_t y = h / 4; y < 3 * h / 4; ++y)
      for (uint32_t x = w / 4; x < 3 * w / 4; ++x) std::fill_n(img.pixel(x, y), 3, uint8_t{255});
    return img;
  };
  std::vector<RgbImage> images;
  images.push_back(square(320, 96));
  images.push_back(RgbImage(64, 64));  // no text
  images.push_back(square(320, 96));
  vorn_ocr_core::testing::ScopedLogSink sink;
  auto out = db_predict(model, std::move(images), 0.3f, 0.6f, 1.5f);
  ASSERT_TRUE(out) << out.error().structural();
  ASSERT_EQ(out->boxes.size(), 3u);
  ASSERT_EQ(out->scores.size(), 3u);
  EXPECT_EQ(out->boxes[0].size(), 1u);
  EXPECT_TRUE(out->boxes[1].empty());
  EXPECT_EQ(out->boxes[2], out->boxes[0]);
  bool seen = false;
  for (const auto& e : sink.events())
    if (e.message == "DB forward: 3 images grouped into 2 shape batch(es)") seen = true;
  EXPECT_TRUE(seen);
}

TEST(DbForward, RunFailureNamesTheBatchShape) {
  auto model = build_db_model(DBModelConfig{}, synthetic_model("reshape_fail.onnx"));
  ASSERT_TRUE(model) << model.error().structural();
  const Array4 input = Array4::zeros({1, 3, 32, 32});
  auto out = db_forward(*model, input);
  ASSERT_FALSE(out);
  EXPECT_EQ(
      out.error().display(),
      "inference failed in model 'DB': failed to run inference on batch with shape [1, 3, 32, 32]");
  ASSERT_NE(out.error().source(), nullptr);
}

TEST(BuildDbModel, MissingFileIsAModelLoadError) {
  auto model = build_db_model(DBModelConfig{}, "/nonexistent/det.onnx");
  ASSERT_FALSE(model);
  EXPECT_NE(model.error().as<EngineError::ModelLoad>(), nullptr);
}

TEST(DbPredict, CallThresholdsReplaceTheConfiguredOnes) {
  // Blue 150 inside the square: after normalisation the identity map reads about 0.45 there
  // and about -1.8 around it, so each threshold decides on its own whether the square is found.
  DBModelConfig config;
  config.score_threshold = 0.9f;  // would find nothing
  config.box_threshold = 0.9f;    // would drop everything
  config.unclip_ratio = 1.5f;
  auto model = build_db_model(config, synthetic_model("identity.onnx"));
  ASSERT_TRUE(model) << model.error().structural();
  auto image = [] {
    RgbImage img(128, 64);
    for (uint32_t y = 16; y < 48; ++y)
      for (uint32_t x = 32; x < 96; ++x) img.pixel(x, y)[2] = 150;
    return img;
  };
  struct Case {
    float score_threshold, box_threshold, unclip_ratio;
    size_t boxes;
  };
  const std::vector<Case> cases = {
      {0.3f, 0.4f, 1.5f, 1},
      {0.5f, 0.4f, 1.5f, 0},  // the map never exceeds the score threshold
      {0.3f, 0.5f, 1.5f, 0},  // the square scores below the box threshold
  };
  for (const auto& c : cases) {
    std::vector<RgbImage> images;
    images.push_back(image());
    auto out =
        db_predict(*model, std::move(images), c.score_threshold, c.box_threshold, c.unclip_ratio);
    ASSERT_TRUE(out) << out.error().structural();
    ASSERT_EQ(out->boxes.size(), 1u);
    EXPECT_EQ(out->boxes[0].size(), c.boxes) << c.score_threshold << " " << c.box_threshold;
    EXPECT_EQ(out->scores[0].size(), c.boxes);
  }
  // The unclip ratio of the call is the one that widens the box.
  auto width = [&](float ratio) {
    std::vector<RgbImage> images;
    images.push_back(image());
    auto out = db_predict(*model, std::move(images), 0.3f, 0.4f, ratio);
    EXPECT_TRUE(out && out->boxes[0].size() == 1u);
    if (!out || out->boxes[0].empty()) return 0.0f;
    float lo = 1e9f, hi = -1e9f;
    for (const auto& p : out->boxes[0][0]) lo = std::min(lo, p.x), hi = std::max(hi, p.x);
    return hi - lo;
  };
  EXPECT_GT(width(3.0f), width(1.0f) + 4.0f);
}

TEST(BuildDbModel, SettingsFromTheConfiguration) {
  const auto path = synthetic_model("identity.onnx");
  {
    auto m = build_db_model(DBModelConfig{}, path);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->resize.limit_side, std::optional<uint32_t>(960));
    EXPECT_EQ(m->resize.mode, DetResizeMode(DetResizeMode::LimitSide{}));
    EXPECT_EQ(m->resize.max_side_limit, 4000u);
    // The resize's own default mode is Min; the detector's is Max.
    EXPECT_EQ(m->resize.limit_mode, std::optional<LimitMode>(LimitMode::Max));
    EXPECT_EQ(m->postprocess.min_box_side, 3.0f);
  }
  {
    DBModelConfig c;
    c.limit_side = 736;
    c.max_side_limit = 2000;
    c.long_side = 640;
    c.limit_mode = LimitMode::Min;
    c.max_candidates = 7;
    c.dilate = true;
    c.score_region = ScoreRegion::Contour;
    c.box_shape = BoxShape::Polygon;
    auto m = build_db_model(c, path);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->resize.limit_side, std::optional<uint32_t>(736));
    EXPECT_EQ(m->resize.mode, DetResizeMode(DetResizeMode::LongSide{640}));
    EXPECT_EQ(m->resize.max_side_limit, 2000u);
    EXPECT_EQ(m->resize.limit_mode, std::optional<LimitMode>(LimitMode::Min));
    EXPECT_EQ(m->postprocess.max_candidates, 7u);
    EXPECT_TRUE(m->postprocess.dilate);
    EXPECT_EQ(m->postprocess.score_region, ScoreRegion::Contour);
    EXPECT_EQ(m->postprocess.box_shape, BoxShape::Polygon);
  }
}
