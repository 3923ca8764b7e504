// The recognition adapter over the real recogniser: a one-word crop read whole, with and
// without word-box data, and the recogniser's progress events.
#include <gtest/gtest.h>

#include "image/codec.h"
#include "support/log_sink.h"
#include "support/paths.h"
#include "vornocr/builder.h"
#include "vornocr/pipeline_stages.h"

using namespace vorn_ocr;
using vorn_ocr_core::testing::fixture;
using vorn_ocr_core::testing::standard_model;

namespace {

// Builds a whole pipeline from the three standard model files, with the argument switching
// word-box output on or off. A failed build aborts the process after reporting the error:
// ADD_FAILURE only records it, and there would be no pipeline to return.
OcrPipeline engine(bool word_boxes) {
  VORNOCRBuilder builder(standard_model("c0.bin"), standard_model("c1.bin"),
                         standard_model("c2.bin"));
  builder.return_word_box(word_boxes);
  auto built = std::move(builder).build();
  if (!built) {
    ADD_FAILURE() << built.error().structural();
    std::abort();
  }
  return std::move(built).value();
}

// Loads the fixture afresh on each call and moves it into a batch that owns its single crop, so
// each execute call gets its own input.
ImageBatch word_crop() {
  auto image = vorn_ocr_core::load_png(fixture("short_word.png"));
  EXPECT_TRUE(image);
  std::vector<RgbImage> crops;
  crops.push_back(vorn_ocr_core::to_rgb8(std::move(image).value()));
  return make_owned_image_batch(std::move(crops));
}

}  // namespace

TEST(RecognitionAdapterModel, ReadsTheWordAndLogsTheRecogniserSteps) {
  const OcrPipeline plain = engine(false);
  // Created after the engine, so the events gathered belong to the run and not to building the
  // pipeline.
  vorn_ocr_core::testing::ScopedLogSink sink;
  auto out = pipeline_stages(plain).recognition_adapter.execute(word_crop());
  ASSERT_TRUE(out) << out.error().structural();
  EXPECT_EQ(out->texts, (std::vector<std::string>{"Save"}));
  ASSERT_EQ(out->scores.size(), 1u);
  EXPECT_GT(out->scores[0], 0.5f);
  // Without word boxes every entry has empty lists and a count of 0.
  EXPECT_EQ(out->char_positions, (std::vector<std::vector<float>>{{}}));
  EXPECT_EQ(out->char_col_indices, (std::vector<std::vector<size_t>>{{}}));
  EXPECT_EQ(out->step_counts, (std::vector<size_t>{0}));

  std::vector<std::string> messages;
  // The comparison below is exact, in order and count, so events from other targets are left out
  // first.
  for (const auto& e : sink.events())
    if (e.target == "vorn_ocr_core::models::recognition::crnn") messages.push_back(e.message);
  // The crop's ratio is 42 / 24 = 1.75, under the floor of 320 / 48, so the tensor is 320 wide
  // although the word scaled to height 48 needs only 84 columns.
  EXPECT_EQ(messages, (std::vector<std::string>{"CRNN forward: 1 images", "First image size: 42x24",
                                                "CRNN preprocess output shape: [1, 3, 48, 320]",
                                                "CRNN postprocess: 1 texts, first 3: [\"Save\"]"}));
}

TEST(RecognitionAdapterModel, WordBoxDataComesFromTheRecogniser) {
  const OcrPipeline boxed = engine(true);
  auto out = pipeline_stages(boxed).recognition_adapter.execute(word_crop());
  ASSERT_TRUE(out) << out.error().structural();
  ASSERT_EQ(out->texts, (std::vector<std::string>{"Save"}));
  ASSERT_EQ(out->step_counts.size(), 1u);
  const size_t steps = out->step_counts[0];
  EXPECT_EQ(steps, 40u);  // 320 columns, one step per 8
  // One column index and one position for each of the four letters of "Save"; these asserts also
  // guard the indexing in the loop.
  ASSERT_EQ(out->char_col_indices[0].size(), 4u);
  ASSERT_EQ(out->char_positions[0].size(), 4u);
  // A position is the column as a fraction of the time steps: column 10 of 40 would give 0.25.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(out->char_positions[0][i],
              static_cast<float>(out->char_col_indices[0][i]) / static_cast<float>(steps));
    if (i) {
      // Strictly increasing, so no two letters share a time step.
      EXPECT_GT(out->char_col_indices[0][i], out->char_col_indices[0][i - 1]);
    }
  }
  // A threshold above the score empties the text and its word-box data but keeps the count.
  TextRecognitionConfig strict = pipeline_stages(boxed).recognition_adapter.config();
  // This changes a copy of the adapter's config, which is handed over for the one call below.
  strict.score_threshold = 1.0f;
  auto filtered = pipeline_stages(boxed).recognition_adapter.execute(word_crop(), &strict);
  ASSERT_TRUE(filtered);
  // The fixture's word scores just under 1, so the threshold filters it.
  ASSERT_EQ(filtered->scores.size(), 1u);
  // Filtered entries keep their real score. A score equal to the threshold would be kept, hence
  // the strict comparison.
  ASSERT_LT(filtered->scores[0], strict.score_threshold);
  EXPECT_EQ(filtered->texts, (std::vector<std::string>{""}));
  ASSERT_EQ(filtered->char_col_indices.size(), 1u);
  EXPECT_TRUE(filtered->char_col_indices[0].empty());
  EXPECT_EQ(filtered->step_counts, (std::vector<size_t>{steps}));
}
