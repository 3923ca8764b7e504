// The recogniser's input tensor: batch width, per-crop width, plane order and padding.
#include <gtest/gtest.h>

#include "models/recognition/crnn.h"
#include "support/log_sink.h"
#include "support/paths.h"

using namespace vorn_ocr_core;
using vorn_ocr_core::testing::synthetic_model;

namespace {

CrnnModel model() {
  auto m = build_crnn_model(CrnnConfig{}, synthetic_model("identity.onnx"));
  EXPECT_TRUE(m) << (m ? "" : m.error().structural());
  return std::move(m).value();
}

RgbImage solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  RgbImage img(w, h);
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    img.data[i * 3] = r;
    img.data[i * 3 + 1] = g;
    img.data[i * 3 + 2] = b;
  }
  return img;
}

// Width of the non-padded part of a crop's first row in plane 0.
size_t content_width(const Array4& t, size_t n) {
  size_t w = 0;
  while (w < t.dim(3) && t(n, 0, 0, w) != 0.0f) ++w;
  return w;
}

}  // namespace

TEST(CrnnPreprocess, BatchWidthFollowsTheWidestCrop) {
  const CrnnModel m = model();
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> crops;
    size_t batch_width;
    std::vector<size_t> content;
  };
  const std::vector<Case> cases = {
      {{{100, 20}, {300, 30}}, 480, {240, 480}},
      {{{30, 60}}, 320, {24}},          // taller than wide: the default ratio wins
      {{{701, 100}}, 336, {336}},       // truncated batch width caps the crop's own 337
      {{{10000, 20}}, 3200, {3200}},    // capped at the maximum width
  };
  for (const auto& c : cases) {
    std::vector<RgbImage> crops;
    for (auto [w, h] : c.crops) crops.push_back(solid(w, h, 255, 255, 255));
    auto t = crnn_preprocess(m, std::move(crops));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->shape(), (Dims<4>{c.crops.size(), 3, 48, c.batch_width}));
    for (size_t n = 0; n < c.content.size(); ++n) EXPECT_EQ(content_width(*t, n), c.content[n]) << n;
  }
}

TEST(CrnnPreprocess, PlanesAreBlueGreenRedWithZeroPadding) {
  std::vector<RgbImage> crops;
  crops.push_back(solid(48, 48, 255, 0, 0));
  auto t = crnn_preprocess(model(), std::move(crops));
  ASSERT_TRUE(t);
  ASSERT_EQ(t->dim(3), 320u);
  EXPECT_EQ((*t)(0, 2, 10, 5), 1.0f);   // red plane last
  EXPECT_EQ((*t)(0, 0, 10, 5), -1.0f);  // blue
  EXPECT_EQ((*t)(0, 1, 10, 5), -1.0f);  // green
  EXPECT_EQ((*t)(0, 2, 10, 100), 0.0f); // padding on the right
}

TEST(CrnnPreprocess, EmptyListGivesAnEmptyTensor) {
  auto t = crnn_preprocess(model(), {});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->shape(), (Dims<4>{0, 0, 0, 0}));
}

TEST(CrnnForward, NonThreeDimensionalOutputIsReported) {
  // The identity model answers the 4-D input itself, which the recogniser cannot decode.
  vorn_ocr_core::testing::ScopedLogSink sink;
  std::vector<RgbImage> crops;
  crops.push_back(solid(40, 20, 1, 2, 3));
  auto out = crnn_forward(model(), std::move(crops), false);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(),
            "invalid input: CRNN: expected 3D output (batch, time, vocab), got shape [1, 3, 48, 320]");
  std::vector<std::string> messages;
  for (const auto& e : sink.events()) messages.push_back(e.message);
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[0], "CRNN forward: 1 images");
  EXPECT_EQ(messages[1], "First image size: 40x20");
  EXPECT_EQ(messages[2], "CRNN preprocess output shape: [1, 3, 48, 320]");
}
