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
  EXPECT_EQ(out.error().display(),
            "inference failed in model 'DB': failed to run inference on batch with shape [1, 3, 32, 32]");
  ASSERT_NE(out.error().source(), nullptr);
}

TEST(BuildDbModel, MissingFileIsAModelLoadError) {
  auto model = build_db_model(DBModelConfig{}, "/nonexistent/det.onnx");
  ASSERT_FALSE(model);
  EXPECT_NE(model.error().as<EngineError::ModelLoad>(), nullptr);
}
