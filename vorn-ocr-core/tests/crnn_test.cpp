// The recogniser's input tensor: batch width, per-crop width, plane order and padding.
#include <gtest/gtest.h>

#include "models/recognition/crnn.h"
#include "support/images.h"
#include "support/log_sink.h"
#include "support/paths.h"

using namespace vorn_ocr_core;
using vorn_ocr_core::testing::synthetic_model;

using vorn_ocr_core::testing::solid_image;

namespace {

// Builds the recogniser with the default config around the synthetic identity network, which
// returns its input unchanged. The check is EXPECT rather than ASSERT because ASSERT's bare return
// does not compile in a function that returns a value.
CrnnModel model() {
  auto m = build_crnn_model(CrnnConfig{}, synthetic_model("identity.onnx"));
  EXPECT_TRUE(m) << (m ? "" : m.error().structural());
  return std::move(m).value();
}

// Width of the non-padded part of a crop's first row in plane 0.
size_t content_width(const Array4& t, size_t n) {
  // Zero can mark padding because no byte normalises to it: (v / 255 - 0.5) * 2 would need v =
  // 127.5. The dim(3) bound stops the scan when a crop fills the whole batch width.
  size_t w = 0;
  while (w < t.dim(3) && t(n, 0, 0, w) != 0.0f) ++w;
  return w;
}

}  // namespace

// Widths follow from the 48-pixel height times the crop's aspect ratio. In the first case 300x30
// has ratio 10 and sets the batch to 480, while 100x20 has ratio 5 and fills 240 of it. For
// 701x100, 7.01 * 48 = 336.48 truncates to 336.
TEST(CrnnPreprocess, BatchWidthFollowsTheWidestCrop) {
  const CrnnModel m = model();
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> crops;
    size_t batch_width;
    std::vector<size_t> content;
  };
  const std::vector<Case> cases = {
      {{{100, 20}, {300, 30}}, 480, {240, 480}},
      {{{30, 60}}, 320, {24}},        // taller than wide: the default ratio wins
      {{{701, 100}}, 336, {336}},     // truncated batch width caps the crop's own 337
      {{{10000, 20}}, 3200, {3200}},  // capped at the maximum width
  };
  for (const auto& c : cases) {
    std::vector<RgbImage> crops;
    for (auto [w, h] : c.crops) crops.push_back(solid_image(w, h, 255, 255, 255));
    auto t = crnn_preprocess(m, std::move(crops));
    ASSERT_TRUE(t);
    // The count comes from c.crops because the local vector has been moved from.
    EXPECT_EQ(t->shape(), (Dims<4>{c.crops.size(), 3, 48, c.batch_width}));
    for (size_t n = 0; n < c.content.size(); ++n)
      EXPECT_EQ(content_width(*t, n), c.content[n]) << n;
  }
}

TEST(CrnnPreprocess, PlanesAreBlueGreenRedWithZeroPadding) {
  std::vector<RgbImage> crops;
  // A square crop scales to 48 columns, so column 5 below is image and column 100 is padding.
  crops.push_back(solid_image(48, 48, 255, 0, 0));
  auto t = crnn_preprocess(model(), std::move(crops));
  ASSERT_TRUE(t);
  ASSERT_EQ(t->dim(3), 320u);
  // Full red maps to 1 and absent green and blue to -1, so black content stays distinct from the
  // zero padding.
  EXPECT_EQ((*t)(0, 2, 10, 5), 1.0f);    // red plane last
  EXPECT_EQ((*t)(0, 0, 10, 5), -1.0f);   // blue
  EXPECT_EQ((*t)(0, 1, 10, 5), -1.0f);   // green
  EXPECT_EQ((*t)(0, 2, 10, 100), 0.0f);  // padding on the right
}

TEST(CrnnPreprocess, EmptyListGivesAnEmptyTensor) {
  // No crops is a success, and all four dimensions are 0, including the channel count and height.
  auto t = crnn_preprocess(model(), {});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->shape(), (Dims<4>{0, 0, 0, 0}));
}

TEST(CrnnForward, NonThreeDimensionalOutputIsReported) {
  // The identity model answers the 4-D input itself, which the recogniser cannot decode.
  vorn_ocr_core::testing::ScopedLogSink sink;
  std::vector<RgbImage> crops;
  // Ratio 2 needs only 96 columns, so the default 320 appears in the shapes below.
  crops.push_back(solid_image(40, 20, 1, 2, 3));
  auto out = crnn_forward(model(), std::move(crops), false);
  ASSERT_FALSE(out);
  EXPECT_EQ(
      out.error().display(),
      "invalid input: CRNN: expected 3D output (batch, time, vocab), got shape [1, 3, 48, 320]");
  std::vector<std::string> messages;
  for (const auto& e : sink.events()) messages.push_back(e.message);
  // The sink is already active while the model is built, so anything logged before the forward
  // call would shift these indices.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[0], "CRNN forward: 1 images");
  EXPECT_EQ(messages[1], "First image size: 40x20");
  EXPECT_EQ(messages[2], "CRNN preprocess output shape: [1, 3, 48, 320]");
}

TEST(CrnnPreprocess, CropAtItsTargetSizeKeepsItsExactPixels) {
  // 96 x 48 needs no resize: every value is (byte / 255 - 0.5) * 2 of its own pixel.
  RgbImage crop(96, 48);
  // A step of 37 shares no factor with 256, so values repeat only after 256 bytes and a pixel's
  // three channels always differ, which exposes swapped planes.
  for (size_t i = 0; i < crop.data.size(); ++i) crop.data[i] = static_cast<uint8_t>((i * 37) % 256);
  // The expected values need their own copy, since the crop is moved into the call.
  const RgbImage copy = crop;
  std::vector<RgbImage> crops;
  crops.push_back(std::move(crop));
  auto t = crnn_preprocess(model(), std::move(crops));
  ASSERT_TRUE(t);
  // Exact equality works because this repeats the same float operations in the same order.
  auto expected = [&](uint32_t x, uint32_t y, size_t channel) {
    const float v = static_cast<float>(copy.pixel(x, y)[channel]) / 255.0f;
    return (v - 0.5f) * 2.0f;
  };
  // First, inner and last rows and columns, to catch shifts at the borders.
  for (uint32_t y : {0u, 17u, 47u})
    for (uint32_t x : {0u, 50u, 95u}) {
      EXPECT_EQ((*t)(0, 0, y, x), expected(x, y, 2)) << x << "," << y;
      EXPECT_EQ((*t)(0, 1, y, x), expected(x, y, 1)) << x << "," << y;
      EXPECT_EQ((*t)(0, 2, y, x), expected(x, y, 0)) << x << "," << y;
    }
}

// Decoding merges repeats and drops blanks: 1 1 0 2 keeps steps 0 and 3. A position is the kept
// step over the step count, so 3 / 4 = 0.75.
TEST(CrnnPostprocess, WordBoxDataOnlyWhenAsked) {
  auto built =
      build_crnn_model(CrnnConfig{{3, 48, 320}, std::nullopt, std::vector<std::string>{"a", "b"}},
                       synthetic_model("identity.onnx"));
  ASSERT_TRUE(built);
  // Table: blank, 'a', 'b', ' '. Item 0 reads 1 1 0 2 ("ab"), item 1 reads 0 3 0 0 (" ").
  Array3 scores = Array3::zeros({2, 4, 4});
  // The best class index at each time step; all other scores stay 0, so the maximum is
  // unambiguous.
  const size_t best[2][4] = {{1, 1, 0, 2}, {0, 3, 0, 0}};
  for (size_t b = 0; b < 2; ++b)
    for (size_t t = 0; t < 4; ++t) scores(b, t, best[b][t]) = 0.5f;
  const RecognitionOutput plain = crnn_postprocess(*built, scores.view(), false);
  EXPECT_EQ(plain.texts, (std::vector<std::string>{"ab", " "}));
  EXPECT_EQ(plain.scores, (std::vector<float>{0.5f, 0.5f}));
  EXPECT_TRUE(plain.char_positions.empty());
  EXPECT_TRUE(plain.char_col_indices.empty());
  EXPECT_TRUE(plain.step_counts.empty());

  const RecognitionOutput boxed = crnn_postprocess(*built, scores.view(), true);
  EXPECT_EQ(boxed.texts, plain.texts);
  EXPECT_EQ(boxed.char_col_indices, (std::vector<std::vector<size_t>>{{0, 3}, {1}}));
  EXPECT_EQ(boxed.char_positions, (std::vector<std::vector<float>>{{0.0f, 0.75f}, {0.25f}}));
  // Counts all time steps, blanks and repeats included, not decoded characters.
  EXPECT_EQ(boxed.step_counts, (std::vector<size_t>{4, 4}));

  // An empty output gives no entries at all.
  const Array3 empty = Array3::zeros({2, 0, 4});
  EXPECT_TRUE(crnn_postprocess(*built, empty.view(), false).texts.empty());
}

TEST(CrnnForward, EmptyListLogsNoFirstImage) {
  vorn_ocr_core::testing::ScopedLogSink sink;
  (void)crnn_forward(model(), {},
                     false);  // the session's answer to the empty tensor does not matter here
  std::vector<std::string> messages;
  // Filtering by target keeps messages from other modules from shifting the indices below.
  for (const auto& e : sink.events())
    if (e.target == "vorn_ocr_core::models::recognition::crnn") messages.push_back(e.message);
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0], "CRNN forward: 0 images");
  // The shape directly following the count shows that no first-image line came between them.
  EXPECT_EQ(messages[1], "CRNN preprocess output shape: [0, 0, 0, 0]");
}
