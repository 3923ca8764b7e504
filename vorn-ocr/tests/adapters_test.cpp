// Task adapters and their batches: what each build takes from its builder, the failure texts
// that name the adapter, per-call configurations, and moving images out of their handles.
#include <gtest/gtest.h>

#include "support/images.h"
#include "support/paths.h"
#include "vornocr/adapters/orientation_adapters.h"
#include "vornocr/adapters/text_detection_adapter.h"
#include "vornocr/adapters/text_recognition_adapter.h"
#include "vornocr/adapters/uvdoc_rectifier_adapter.h"
#include "vornocr/builder.h"
#include "vornocr/builder_steps.h"
#include "vornocr/image_batch.h"

using namespace vorn_ocr;
using vorn_ocr_core::testing::synthetic_model;
namespace fs = std::filesystem;

using vorn_ocr_core::testing::solid_image;

namespace {

// The image is moved in through push_back; a braced initialiser list would copy its pixels.
ImageBatch one_image(RgbImage image) {
  std::vector<RgbImage> images;
  images.push_back(std::move(image));
  return make_owned_image_batch(std::move(images));
}

// The display text of the error and its source's, which must be the model's error whole.
std::pair<std::string, std::string> texts(const vorn_ocr_core::EngineError& e) {
  // The placeholder turns a missing source into a readable mismatch in the comparison instead of a
  // null dereference.
  return {e.display(), e.source() ? e.source()->display() : std::string("<no source>")};
}

// Keeps the general thresholds but clears all three limits, so that the adapter build has to
// choose the fallbacks itself.
TextDetectionConfig no_limits() {
  TextDetectionConfig c = TextDetectionConfig::for_text_type(std::nullopt);
  c.limit_side.reset();
  c.limit_mode.reset();
  c.max_side_limit.reset();
  return c;
}

}  // namespace

// Compares pixel addresses to tell a move from a copy, since the contents are equal either way.
TEST(ImageBatch, LastHandleIsMovedOutAndSharedOnesAreCopied) {
  auto shared = vorn_ocr_core::share_image(solid_image(4, 2, 9, 8, 7));
  auto alone = vorn_ocr_core::share_image(solid_image(3, 1, 1, 2, 3));
  // Both addresses are recorded up front because alone is null once its handle has been moved into
  // the batch.
  const uint8_t* shared_pixels = shared->data.data();
  const uint8_t* alone_pixels = alone->data.data();
  // The test keeps its own handle to shared but gives up alone. Temporaries of the braced list are
  // gone when this statement ends, so the batch is then the only holder of alone.
  ImageBatch batch = make_image_batch({shared, std::move(alone)});
  ASSERT_EQ(batch.image_names.size(), 2u);
  // Batches built from bare handles carry one name entry per image, each of them unset.
  EXPECT_FALSE(batch.image_names[0] || batch.image_names[1]);

  std::vector<RgbImage> owned = take_batch_images(std::move(batch));
  ASSERT_EQ(owned.size(), 2u);
  EXPECT_NE(owned[0].data.data(), shared_pixels);  // copied: another holder still sees it
  // The copy has the same bytes, and the image still held by the test is left intact.
  EXPECT_EQ(owned[0].data, shared->data);
  EXPECT_EQ(shared->width, 4u);
  EXPECT_EQ(owned[1].data.data(), alone_pixels);  // moved: nobody else held it
  EXPECT_EQ(owned[1].width, 3u);
}

TEST(TextDetectionAdapter, BuildFollowsTheTextTypeTests) {
  // Only the exact bytes "seal" change the fallback limits; any case of it gives polygons.
  struct Case {
    std::optional<std::string> text_type;
    uint32_t limit_side;
    vorn_ocr_core::LimitMode mode;
    vorn_ocr_core::BoxShape shape;
  };
  using vorn_ocr_core::BoxShape;
  using vorn_ocr_core::LimitMode;
  // The "SeAl" row separates the two comparisons: its limits follow the general fallback because
  // the bytes differ, while its shape follows the comparison that ignores case.
  const std::vector<Case> cases = {
      {std::nullopt, 960, LimitMode::Max, BoxShape::Quad},
      {"seal", 736, LimitMode::Min, BoxShape::Polygon},
      {"SeAl", 960, LimitMode::Max, BoxShape::Polygon},
      {"table", 960, LimitMode::Max, BoxShape::Quad},
  };
  for (const auto& c : cases) {
    TextDetectionAdapterBuilder b;
    // With the defaults left in place, the "seal" row would read the configured 960 and Max rather
    // than the fallback under test.
    b.config = no_limits();
    b.text_type = c.text_type;
    auto adapter = build_text_detection_adapter(std::move(b), synthetic_model("identity.onnx"));
    ASSERT_TRUE(adapter) << adapter.error().structural();
    const auto& model = adapter->model();
    EXPECT_EQ(model.resize.limit_side, std::optional<uint32_t>(c.limit_side))
        << c.text_type.value_or("-");
    EXPECT_EQ(model.resize.limit_mode, std::optional<LimitMode>(c.mode))
        << c.text_type.value_or("-");
    // The longest-side cap does not depend on the text type, so it has no column in the table.
    EXPECT_EQ(model.resize.max_side_limit, 4000u);
    EXPECT_EQ(model.postprocess.box_shape, c.shape) << c.text_type.value_or("-");
    EXPECT_EQ(adapter->info().task_name, "text_detection");
  }
  // Limits in the configuration win over the text type.
  TextDetectionAdapterBuilder b;
  b.config = no_limits();
  // For "seal" the fallbacks would be 736, Min and 4000. Each value set here differs from them, so
  // the checks below can pass only if the configuration wins.
  b.config.limit_side = 1280;
  b.config.limit_mode = LimitMode::Max;
  b.config.max_side_limit = 2048;
  b.text_type = "seal";
  auto adapter = build_text_detection_adapter(std::move(b), synthetic_model("identity.onnx"));
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->model().resize.limit_side, std::optional<uint32_t>(1280));
  EXPECT_EQ(adapter->model().resize.limit_mode, std::optional<LimitMode>(LimitMode::Max));
  EXPECT_EQ(adapter->model().resize.max_side_limit, 2048u);
}

// Runs one page three times: with the adapter's own configuration, with changed limits that must
// have no effect, and with a stricter threshold that must remove the box.
TEST(TextDetectionAdapter, CallConfigurationChangesOnlyTheThresholds) {
  TextDetectionAdapterBuilder b;
  b.config = TextDetectionConfig::for_text_type(std::nullopt);
  auto adapter = build_text_detection_adapter(std::move(b), synthetic_model("identity.onnx"));
  ASSERT_TRUE(adapter) << adapter.error().structural();
  // A grey square on black: the identity map reads about 0.74 inside it.
  auto page = [] {
    RgbImage img(320, 96);
    // Fills columns 80 to 239 and rows 24 to 71, a block of 160 by 48 pixels that touches no edge
    // of the page.
    for (uint32_t y = 24; y < 72; ++y)
      for (uint32_t x = 80; x < 240; ++x) std::fill_n(img.pixel(x, y), 3, uint8_t{167});
    return img;
  };
  auto run = [&](const TextDetectionConfig* config) {
    auto out = adapter->execute(one_image(page()), config);
    // The ASSERT macros cannot be used in a lambda that returns a value. On failure this records
    // the error and returns an empty list, which the size assertions after each call then catch.
    EXPECT_TRUE(out) << (out ? "" : out.error().structural());
    return out ? std::move(out).value() : std::vector<std::vector<ScoredPolygon>>{};
  };
  // A null configuration makes the adapter use the one it was built with.
  const auto plain = run(nullptr);
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_EQ(plain[0].size(), 1u);
  // The score must exceed the default box threshold of 0.6, or the box would not be there to
  // compare.
  EXPECT_GT(plain[0][0].score, 0.6f);

  // Starting from the adapter's configuration keeps the thresholds equal, so only the limits and
  // the candidate count differ from the plain run.
  TextDetectionConfig limits = adapter->config();
  limits.limit_side = 32;
  limits.limit_mode = vorn_ocr_core::LimitMode::Min;
  // A cap of 64 would shrink the 320 pixel page if it were applied. Identical polygon and score
  // show that resizing still follows the limits fixed at build time.
  limits.max_side_limit = 64;
  limits.max_candidates = 1;
  const auto same = run(&limits);
  ASSERT_EQ(same.size(), 1u);
  ASSERT_EQ(same[0].size(), 1u);
  EXPECT_EQ(same[0][0].polygon, plain[0][0].polygon);
  EXPECT_EQ(same[0][0].score, plain[0][0].score);

  TextDetectionConfig strict = adapter->config();
  // The square scores about 0.74, which passes the default 0.6 but not 0.8.
  strict.box_threshold = 0.8f;  // above the square's score
  const auto none = run(&strict);
  // The outer list still has one entry per input image; a page without text is an empty entry, not
  // a missing one.
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].empty());
}

// The model file loads normally and fails only when run, so the build succeeds and the error comes
// from execute.
TEST(TextDetectionAdapter, FailureNamesTheAdapterAndTheThresholdsUsed) {
  TextDetectionAdapterBuilder b;
  b.config = TextDetectionConfig::for_text_type(std::nullopt);
  b.task_name = "custom";
  auto adapter = build_text_detection_adapter(std::move(b), synthetic_model("reshape_fail.onnx"));
  ASSERT_TRUE(adapter) << adapter.error().structural();
  // The custom task name shows up in the adapter's info, while the failure text below still says
  // TextDetectionAdapter.
  EXPECT_EQ(adapter->info().task_name, "custom");
  auto out = adapter->execute(one_image(solid_image(64, 64, 0, 0, 0)));
  ASSERT_FALSE(out);
  ASSERT_NE(out.error().as<vorn_ocr_core::EngineError::Processing>(), nullptr);
  // Compares the adapter's message and the model's message separately, so neither may swallow or
  // repeat the other. Thresholds print in short form: 2.0 appears as 2.
  EXPECT_EQ(texts(out.error()),
            std::make_pair(
                std::string("adapter execution failed: TextDetectionAdapter: failed to "
                            "detect text (score_threshold=0.3, box_threshold=0.6, unclip_ratio=2)"),
                std::string("inference failed in model 'DB': failed to run inference on batch with "
                            "shape [1, 3, 64, 64]")));
  // The call's thresholds are the ones named.
  TextDetectionConfig call = adapter->config();
  // Only two of the three thresholds change. The message must then show 0.25 and 1.5 from the call
  // beside the unchanged 0.6.
  call.score_threshold = 0.25f;
  call.unclip_ratio = 1.5f;
  auto again = adapter->execute(one_image(solid_image(64, 64, 0, 0, 0)), &call);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(),
            "adapter execution failed: TextDetectionAdapter: failed to detect text "
            "(score_threshold=0.25, box_threshold=0.6, unclip_ratio=1.5)");
}

TEST(TextRecognitionAdapter, FailureNamesTheAdapterNotTheTaskName) {
  TextRecognitionAdapterBuilder b;
  b.task_name = "my_rec";
  // Set to a known value because the failure text reports it as return_word_box=true.
  b.return_word_box = true;
  // The identity model answers a 4-D array, which the recogniser cannot decode.
  auto adapter = build_text_recognition_adapter(std::move(b), synthetic_model("identity.onnx"));
  ASSERT_TRUE(adapter) << adapter.error().structural();
  EXPECT_EQ(adapter->info().task_name, "my_rec");
  EXPECT_EQ(adapter->info().description, "Recognizes text content from image regions");
  EXPECT_EQ(adapter->info().kind, TaskKind::TextRecognition);
  // Two crops make the batch size in the message distinguishable from the single-image call
  // further down.
  std::vector<RgbImage> crops;
  crops.push_back(solid_image(40, 20, 0, 0, 0));
  crops.push_back(solid_image(40, 20, 0, 0, 0));
  auto out = adapter->execute(make_owned_image_batch(std::move(crops)));
  ASSERT_FALSE(out);
  // The reported shape holds both crops at height 48 and width 320. A crop of 40 by 20 would be
  // only 96 wide at that height, so the width comes from the recogniser's narrowest batch.
  EXPECT_EQ(
      texts(out.error()),
      std::make_pair(
          std::string("adapter execution failed: TextRecognitionAdapter: forward "
                      "(batch_size=2, return_word_box=true)"),
          std::string("invalid input: CRNN: expected 3D output (batch, time, vocab), got shape "
                      "[2, 3, 48, 320]")));
  // The adapter stays usable.
  auto next = adapter->execute(one_image(solid_image(40, 20, 0, 0, 0)));
  // The same failure is expected again, now with batch_size=1, which shows that the message
  // describes the current call and that nothing lingers from the previous one.
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().display(),
            "adapter execution failed: TextRecognitionAdapter: forward (batch_size=1, "
            "return_word_box=true)");
}

// Each build gets a path that does not exist. A configuration error in place of a load error
// therefore shows that validation comes first.
TEST(TaskAdapters, InvalidConfigurationIsReportedBeforeTheModelFile) {
  const fs::path missing = "/nonexistent/vorn/model.onnx";
  TextRecognitionAdapterBuilder rec;
  rec.config.score_threshold = 1.5f;
  auto r = build_text_recognition_adapter(std::move(rec), missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "configuration: invalid configuration: score_threshold must be between 0 and 1");

  DocumentOrientationAdapterBuilder doc;
  doc.config = OrientationConfig::document_orientation();
  // The defaults are valid, so topk is the only rule broken and the message must name it.
  doc.config.topk = 0;
  auto d = build_document_orientation_adapter(std::move(doc), missing);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().display(), "configuration: invalid configuration: topk must be at least 1");

  // A valid configuration with the missing file: the model's load error, not wrapped.
  TextRecognitionAdapterBuilder ok;
  auto m = build_text_recognition_adapter(std::move(ok), missing);
  ASSERT_FALSE(m);
  // The lookup is made on the returned error itself, so it passes only if the load failure is the
  // outermost error.
  EXPECT_NE(m.error().as<vorn_ocr_core::EngineError::ModelLoad>(), nullptr)
      << m.error().structural();
}

TEST(OrientationAdapters, InfoAndCallTopK) {
  auto doc_stage =
      build_document_orientation_stage(synthetic_model("colour_classifier_4.onnx"), std::nullopt);
  // Two layers are checked: the build must have succeeded, and it must have produced a stage.
  ASSERT_TRUE(doc_stage && *doc_stage) << (doc_stage ? "" : doc_stage.error().structural());
  // This refers into doc_stage, which has to stay alive for as long as doc is used.
  const DocumentOrientationAdapter& doc = **doc_stage;
  EXPECT_EQ(doc.info().task_name, "document_orientation");
  EXPECT_EQ(doc.info().description,
            "Classifies document image orientation (0\u00b0, 90\u00b0, 180\u00b0, 270\u00b0)");
  EXPECT_EQ(doc.info().kind, TaskKind::DocumentOrientation);

  // Green is class 2 ("180"); with topk 4 from the stage every class comes back, best first.
  auto all = doc.execute(one_image(solid_image(64, 64, 0, 255, 0)));
  ASSERT_TRUE(all) << all.error().structural();
  ASSERT_EQ(all->size(), 1u);
  // One inner list per image, one entry per class: the model has four classes and topk is 4.
  ASSERT_EQ((*all)[0].size(), 4u);
  EXPECT_EQ((*all)[0][0].label, "180");
  EXPECT_EQ((*all)[0][0].class_id, 2u);

  OrientationConfig call = doc.config();
  // Asking for two classes must return the first two entries of the full answer, unchanged and in
  // the same order.
  call.topk = 2;
  call.score_threshold = 0.999f;  // not read
  auto two = doc.execute(one_image(solid_image(64, 64, 0, 255, 0)), &call);
  ASSERT_TRUE(two);
  ASSERT_EQ((*two)[0].size(), 2u);
  EXPECT_EQ((*two)[0][0], (*all)[0][0]);
  EXPECT_EQ((*two)[0][1], (*all)[0][1]);

  auto line_stage =
      build_text_line_orientation_stage(synthetic_model("colour_classifier_2.onnx"), std::nullopt);
  ASSERT_TRUE(line_stage && *line_stage);
  EXPECT_EQ((*line_stage)->info().task_name, "text_line_orientation");
  EXPECT_EQ((*line_stage)->info().description,
            "Classifies text line orientation (0\u00b0 or 180\u00b0)");
  EXPECT_EQ((*line_stage)->info().kind, TaskKind::TextLineOrientation);
  auto red = (*line_stage)->execute(one_image(solid_image(160, 40, 255, 0, 0)));
  ASSERT_TRUE(red);
  // Both classes come back without a call configuration, so the stage's default topk does not cut
  // the list to one.
  ASSERT_EQ((*red)[0].size(), 2u);
  EXPECT_EQ((*red)[0][0].label, "180");
}

// The first failure must report the topk of 4 that the stage was built with, the second the topk
// of 1 passed with the call.
TEST(OrientationAdapters, FailureNamesTheAdapterAndTheTopK) {
  auto doc = build_document_orientation_stage(synthetic_model("reshape_fail.onnx"), std::nullopt);
  ASSERT_TRUE(doc && *doc) << (doc ? "" : doc.error().structural());
  auto out = (*doc)->execute(one_image(solid_image(64, 64, 0, 0, 0)));
  ASSERT_FALSE(out);
  // The model's own error must remain attached beneath the adapter's message.
  ASSERT_NE(out.error().source(), nullptr);
  EXPECT_EQ(out.error().display(),
            "adapter execution failed: DocumentOrientationAdapter: failed to classify document "
            "orientation (topk=4)");

  auto line = build_text_line_orientation_stage(synthetic_model("reshape_fail.onnx"), std::nullopt);
  ASSERT_TRUE(line && *line);
  OrientationConfig call = (*line)->config();
  // Differs from the stage's own topk, so the number in the message reveals which configuration
  // was used.
  call.topk = 1;
  auto failed = (*line)->execute(one_image(solid_image(64, 64, 0, 0, 0)), &call);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            "adapter execution failed: TextLineOrientationAdapter: failed to classify text line "
            "orientation (topk=1)");
}

TEST(UVDocRectifierAdapter, InfoAndFailureText) {
  auto stage = build_rectifier_stage(synthetic_model("uvdoc_identity.onnx"), std::nullopt);
  ASSERT_TRUE(stage && *stage) << (stage ? "" : stage.error().structural());
  EXPECT_EQ((*stage)->info().task_name, "uvdoc_rectifier");
  EXPECT_EQ((*stage)->info().description, "Corrects geometric distortions in document images");
  EXPECT_EQ((*stage)->info().kind, TaskKind::DocumentRectification);
  // Without a configuration the shape is three channels with height and width both zero, the unset
  // form that UVDocRectifierConfig::validate accepts.
  EXPECT_EQ((*stage)->config().rec_image_shape, (ImageShape{3, 0, 0}));

  auto failing = build_rectifier_stage(synthetic_model("reshape_fail.onnx"), std::nullopt);
  ASSERT_TRUE(failing && *failing) << (failing ? "" : failing.error().structural());
  // Three equal pages are enough, because only their number matters: it must appear as
  // batch_size=3.
  std::vector<RgbImage> pages;
  pages.push_back(solid_image(32, 32, 1, 2, 3));
  pages.push_back(solid_image(32, 32, 1, 2, 3));
  pages.push_back(solid_image(32, 32, 1, 2, 3));
  // The build above succeeded, so the failure has to arise here, when the model runs.
  auto out = (*failing)->execute(make_owned_image_batch(std::move(pages)));
  ASSERT_FALSE(out);
  ASSERT_NE(out.error().source(), nullptr);
  EXPECT_EQ(out.error().display(),
            "adapter execution failed: UVDocRectifierAdapter: model forward (batch_size=3)");
}
