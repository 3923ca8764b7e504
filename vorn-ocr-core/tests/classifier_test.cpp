/*
 * Checks the image classifier stage by stage: resizing to the input window, ranking scores, naming
 * classes, building a model, and whole runs from images to predictions. The resize tests compare
 * pixels with a plain resize followed by a crop, and the ranking tests compare with hand-written
 * orders or with the ordering rule itself. The whole runs load small synthetic models whose answer
 * follows from a solid colour or whose failure is known, so a fault in preprocessing or batching
 * shows as a wrong class or error text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/ops.h"
#include "image/resize.h"
#include "models/classification/pplcnet.h"
#include "support/images.h"
#include "support/paths.h"

using namespace vorn_ocr_core;
using vorn_ocr_core::testing::synthetic_model;

using vorn_ocr_core::testing::random_image;
using vorn_ocr_core::testing::solid_image;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// For tests in which building is not the point: a model that fails to load throws, and gtest
// reports that as a failure of the calling test, with the model name in the message.
PPLCNetModel open_classifier(const std::string& name,
                             ClassifierPreprocessConfig pre = classifier_preprocess_defaults()) {
  ClassifierConfig config;
  config.preprocess = std::move(pre);
  Result<PPLCNetModel> r = build_classifier_model(std::move(config), synthetic_model(name));
  if (!r) throw std::runtime_error(name + ": " + r.error().structural());
  return std::move(r).value();
}

// Null when the error is of another kind, so callers assert on the pointer before reading its
// fields.
const EngineError::Inference* inference_of(const EngineError& e) {
  return e.as<EngineError::Inference>();
}

}  // namespace

// The smaller-side resize: wrong scale, rounding, the minimum of the input size or the window
// position would each give other pixels than the library's resize followed by the centred crop.
TEST(ClassifierResize, SmallerSideThenCentredWindow) {
  // Source size, requested smaller side and input size, then the expected whole resize (nw x nh)
  // and window corner. For 300x200 with side 256 the width becomes 300 * 256 / 200 = 384, and the
  // centred 224x224 window starts at (384 - 224) / 2 = 80 and (256 - 224) / 2 = 16.
  struct Case {
    uint32_t w, h, side, iw, ih;
    uint32_t nw, nh, x0, y0;
  };
  const Case cases[] = {
      {300, 200, 256, 224, 224, 384, 256, 80, 16},
      {100, 50, 256, 224, 224, 512, 256, 144, 16},
      {1000, 100, 64, 224, 224, 640, 224, 208, 0},  // short axis stretched to the input
      {300, 200, 0, 224, 224, 224, 224, 0, 0},      // side 0: straight to the input size
      {224, 224, 256, 224, 224, 256, 256, 16, 16},
      {7, 3, 5, 4, 6, 12, 6, 4, 0},  // 11.67 rounds to 12; height stretched to 6
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " side " +
                 std::to_string(c.side));
    const RgbImage image = random_image(c.w, c.h, rng);
    // The height goes before the width here, while resize and crop below take the width first. The
    // non-square 4x6 case would expose a mix-up.
    std::optional<RgbImage> out =
        resize_and_center_crop(image, c.side, c.ih, c.iw, FilterType::Triangle);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, c.iw);
    EXPECT_EQ(out->height, c.ih);
    const RgbImage expected = crop(resize(image, c.nw, c.nh), c.x0, c.y0, c.iw, c.ih);
    EXPECT_TRUE(*out == expected);
  }
}

TEST(ClassifierResize, StraightResizeIgnoresAspectRatio) {
  std::mt19937 rng(3);
  const RgbImage line = random_image(500, 40, rng);
  // 80 is the height and 160 the width. A 500x40 line is thus squeezed across and stretched down,
  // with nothing cut off.
  std::optional<RgbImage> out = resize_to_input(line, 80, 160, FilterType::Triangle);
  ASSERT_TRUE(out);
  EXPECT_TRUE(*out == resize(line, 160, 80));
}

TEST(ClassifierResize, ZeroSidedImagesGiveNothing) {
  // One image per empty axis, as a check on only the width or only the height would miss the
  // other.
  for (const RgbImage& image : {RgbImage(0, 5), RgbImage(5, 0)}) {
    EXPECT_FALSE(resize_and_center_crop(image, 256, 224, 224, FilterType::Triangle));
    EXPECT_FALSE(resize_to_input(image, 80, 160, FilterType::Triangle));
  }
}

// The window must be bit-identical to resizing whole and cropping, including axes that keep
// their length (skipped passes), downscales, upscales and windows clipped at the far edges.
TEST(ClassifierWindowResize, MatchesResizeThenCrop) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<uint32_t> side(1, 40);
  // The fixed seed makes every run draw the same cases, so the sizes printed on a failure are
  // enough to reproduce it.
  for (int trial = 0; trial < 400; ++trial) {
    const uint32_t sw = side(rng), sh = side(rng);
    const RgbImage image = random_image(sw, sh, rng);
    std::uniform_int_distribution<uint32_t> target(1, 90);
    // Every fifth trial keeps the width and every seventh the height; trials 0, 35, 70 and so on
    // keep both, so that neither axis needs resampling.
    const uint32_t tw = trial % 5 == 0 ? sw : target(rng);
    const uint32_t th = trial % 7 == 0 ? sh : target(rng);
    // Going 2 past the target lets a window start beyond the resized image, run over its edge or
    // have zero width or height. In each case resize_window has to return just what crop returns.
    std::uniform_int_distribution<uint32_t> pos_x(0, tw + 2), pos_y(0, th + 2);
    const uint32_t x0 = pos_x(rng), y0 = pos_y(rng);
    const uint32_t w = pos_x(rng), h = pos_y(rng);
    const RgbImage expected = crop(resize(image, tw, th), x0, y0, w, h);
    const RgbImage got = resize_window(image, tw, th, x0, y0, w, h);
    ASSERT_TRUE(got == expected) << sw << "x" << sh << " -> " << tw << "x" << th << " window ("
                                 << x0 << ", " << y0 << ", " << w << ", " << h << ")";
  }
}

// A 1-pixel strip scaled so that its short side reaches 256 would be billions of bytes resized
// whole; only the window may be computed.
TEST(ClassifierResize, ThinStripDoesNotNeedTheWholeResizedImage) {
  // Scaling width 1 to 256 makes the height 40000 * 256 = 10,240,000, about 7.9 billion bytes at 3
  // per pixel. The single colour makes the expected window known without computing that image.
  const RgbImage strip = solid_image(1, 40000, 10, 200, 30);
  std::optional<RgbImage> out = resize_and_center_crop(strip, 256, 224, 224, FilterType::Triangle);
  ASSERT_TRUE(out);
  EXPECT_TRUE(*out == solid_image(224, 224, 10, 200, 30));
}

TEST(ClassifierTopK, OrdersBestFirstAndKeepsTiesInIndexOrder) {
  struct Case {
    const char* name;
    std::vector<float> row;
    uint64_t k;
    std::vector<uint64_t> ids;
  };
  // Five scores, each shared by five classes, so equal values lie far apart and an unstable sort
  // would be likely to mix them up.
  std::vector<float> long_row(25);
  for (size_t i = 0; i < long_row.size(); ++i) long_row[i] = static_cast<float>(i % 5);
  std::vector<uint64_t> long_ids;
  // Lists classes by falling score and, within one score, by rising index: 4, 9, 14, 19, 24, then
  // 3, 8 and so on. The decrement sits in the condition because v is unsigned and v >= 0 would
  // always hold.
  for (uint64_t v = 5; v-- > 0;)
    for (uint64_t i = 0; i < 25; ++i)
      if (i % 5 == v) long_ids.push_back(i);
  // A k above the class count returns all classes instead of failing. In "nan first", 0.2 stays
  // behind the NaN, then 0.8 moves past 0.2 but stops at the NaN, which gives 0, 2, 1.
  const Case cases[] = {
      {"ties k2", {0.1f, 0.7f, 0.7f, 0.2f}, 2, {1, 2}},
      {"k beyond classes", {0.1f, 0.7f, 0.7f, 0.2f}, 10, {1, 2, 3, 0}},
      {"one class", {0.3f}, 5, {0}},
      {"all equal", {0.5f, 0.5f, 0.5f}, 3, {0, 1, 2}},
      {"ascending", {0.1f, 0.2f, 0.3f, 0.4f}, 4, {3, 2, 1, 0}},
      // A NaN compares equal: insertion stops at it, nothing moves past it.
      {"nan blocks", {0.1f, kNaN, 0.9f}, 3, {0, 1, 2}},
      {"nan first", {kNaN, 0.2f, 0.8f}, 3, {0, 2, 1}},
      // More than 20 classes: the merge sort must be stable too.
      {"25 classes", long_row, 25, long_ids},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A batch of one row without a name map, which is why names must be absent below.
    Result<TopKResult> r = top_k(std::nullopt, {c.row}, c.k);
    ASSERT_TRUE(r) << r.error().structural();
    ASSERT_EQ(r->class_ids.size(), 1u);
    EXPECT_EQ(r->class_ids[0], c.ids);
    ASSERT_EQ(r->scores[0].size(), c.ids.size());
    for (size_t i = 0; i < c.ids.size(); ++i) {
      // Scores must travel with their ids: each is looked up in the original row by the class id
      // returned beside it.
      const float want = c.row[c.ids[i]];
      // NaN is unequal even to itself, so an equality check would fail on a correct result.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(r->scores[0][i]));
      } else {
        EXPECT_EQ(r->scores[0][i], want);
      }
    }
    EXPECT_FALSE(r->names);
  }
}

// Rows longer than 20 classes take the merge sort: it must keep the same rule (best first, equal
// scores in ascending class order) on rows full of ties.
TEST(ClassifierTopK, MergeSortAgreesWithInsertionOnRandomRows) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> level(0, 6);
  for (int trial = 0; trial < 50; ++trial) {
    // Lengths run from 21, the shortest row that takes the merge sort, to 70.
    std::vector<float> row(21 + trial);
    // Seven levels for at least 21 classes force ties. Multiples of 0.25 are exact in float, so
    // equal levels compare equal.
    for (float& v : row) v = static_cast<float>(level(rng)) / 4.0f;
    Result<TopKResult> r = top_k(std::nullopt, {row}, row.size());
    ASSERT_TRUE(r);
    const std::vector<uint64_t>& ids = r->class_ids[0];
    for (size_t i = 1; i < ids.size(); ++i) {
      const float a = row[ids[i - 1]], b = row[ids[i]];
      // Checking neighbours is enough, since the rule is transitive. The strict id comparison also
      // rejects a class listed twice in a row.
      ASSERT_TRUE(a > b || (a == b && ids[i - 1] < ids[i])) << "trial " << trial << " at " << i;
    }
  }
}

TEST(ClassifierTopK, ErrorsAndEmptyInput) {
  Result<TopKResult> zero = top_k(std::nullopt, {{1.0f}}, 0);
  ASSERT_FALSE(zero);
  ASSERT_NE(zero.error().as<EngineError::InvalidInput>(), nullptr);
  EXPECT_EQ(zero.error().as<EngineError::InvalidInput>()->message, "k must be greater than 0");
  // k = 0 is checked before anything else, even with no rows.
  EXPECT_FALSE(top_k(std::nullopt, {}, 0));

  // One empty row fails the whole call, even though the row before it is valid.
  Result<TopKResult> empty_row = top_k(std::nullopt, {{1.0f}, {}}, 1);
  ASSERT_FALSE(empty_row);
  EXPECT_EQ(empty_row.error().as<EngineError::InvalidInput>()->message, "Empty prediction vector");

  Result<TopKResult> none = top_k(ClassNames{}, {}, 3);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->class_ids.empty());
  EXPECT_FALSE(none->names);  // absent without rows, even with a map
}

TEST(ClassifierTopK, NamesFromTheMapOrUnknown) {
  // The two best classes are 1 (0.9) and 2 (0.5). Only class 1 is in the map, so class 2 gets the
  // fallback name, which carries its index.
  Result<TopKResult> r = top_k(ClassNames{{1, "one"}}, {{0.2f, 0.9f, 0.5f}}, 2);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->names);
  EXPECT_EQ((*r->names)[0], (std::vector<std::string>{"one", "Unknown(2)"}));
}

TEST(ClassifierLabels, LabelOrClassIndexName) {
  const std::vector<std::string> labels{"0", "180"};
  EXPECT_EQ(class_labels(std::vector<uint64_t>{1, 0}, labels),
            (std::vector<std::string>{"180", "0"}));
  // An id past the end of the labels falls back to "class_5", a different form from the
  // "Unknown(2)" that top_k gives.
  EXPECT_EQ(class_labels(std::vector<uint64_t>{5, 1}, labels),
            (std::vector<std::string>{"class_5", "180"}));
  EXPECT_EQ(class_labels(std::vector<uint64_t>{7}, {}), (std::vector<std::string>{"class_7"}));
}

TEST(ClassifierResults, WalksTheListsToTheShortest) {
  // Two limits apply. The names cover only two images, so the third is dropped; the second image
  // has one score for two ids, so it keeps one prediction.
  ClassificationOutput out;
  out.class_ids = {{1, 0}, {0, 1}, {1}};
  out.scores = {{0.9f, 0.1f}, {0.6f}, {0.5f}};
  out.label_names = std::vector<std::vector<std::string>>{{"180", "0"}, {"0", "180"}};
  const auto results = classification_to_image_results(std::move(out));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], (std::vector<ClassPrediction>{{"180", 1, 0.9f}, {"0", 0, 0.1f}}));
  EXPECT_EQ(results[1], (std::vector<ClassPrediction>{{"0", 0, 0.6f}}));

  // Without label_names there is nothing to pair the ids with, so the result is empty and not a
  // list of unnamed predictions.
  ClassificationOutput unnamed;
  unnamed.class_ids = {{0}};
  unnamed.scores = {{1.0f}};
  EXPECT_TRUE(classification_to_image_results(std::move(unnamed)).empty());
}

TEST(ClassifierConfigTest, DefaultsAndSessionReplacement) {
  const ClassifierPreprocessConfig d = classifier_preprocess_defaults();
  EXPECT_EQ(d.mean, (std::vector<float>{0.485f, 0.456f, 0.406f}));
  EXPECT_EQ(d.std_dev, (std::vector<float>{0.229f, 0.224f, 0.225f}));
  EXPECT_EQ(d.smaller_side, std::optional<uint32_t>(256));
  EXPECT_EQ(d.input_size, (ClassifierInputSize{224, 224}));
  // This factor brings a full 8-bit channel, 255, to 1, the range that the mean and deviation
  // above are meant for.
  EXPECT_EQ(d.scale, 0.003921569f);
  EXPECT_FALSE(d.channels_last);

  // Two different thread counts show which session survives: the one passed in replaces the one
  // already in the config.
  SessionConfig first, second;
  first.intra_threads = 1;
  second.intra_threads = 2;
  ClassifierConfig c = classifier_config_with_session(ClassifierConfig{first, d}, second);
  ASSERT_TRUE(c.session_config);
  EXPECT_EQ(c.session_config->intra_threads, std::optional<uint64_t>(2));
}

TEST(ClassifierBuild, ModelErrorsComeBeforeNormaliserErrors) {
  ClassifierConfig bad;
  // Two means for three colour channels. The same config serves both builds: with a missing file
  // the load error must win, and only with a model that loads does the bad mean surface.
  bad.preprocess.mean = {0.5f, 0.5f};
  Result<PPLCNetModel> missing = build_classifier_model(bad, synthetic_model("missing.onnx"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().as<EngineError::ModelLoad>(), nullptr) << missing.error().structural();

  Result<PPLCNetModel> bad_mean =
      build_classifier_model(bad, synthetic_model("colour_classifier_4.onnx"));
  ASSERT_FALSE(bad_mean);
  EXPECT_NE(bad_mean.error().as<EngineError::ConfigError>(), nullptr)
      << bad_mean.error().structural();
}

TEST(ClassifierBuild, ModelFieldsAndSessionConfig) {
  ClassifierConfig config;
  // No smaller side selects the straight resize, and the built model must report it as absent, not
  // as 0.
  config.preprocess.smaller_side.reset();
  config.preprocess.input_size = {80, 160};
  config = classifier_config_with_session(std::move(config), SessionConfig{});
  Result<PPLCNetModel> r =
      build_classifier_model(std::move(config), synthetic_model("colour_classifier_2.onnx"));
  ASSERT_TRUE(r) << r.error().structural();
  EXPECT_EQ(r->session().input_name(), "x");
  EXPECT_FALSE(r->smaller_side());
  EXPECT_EQ(r->input_height(), 80u);
  EXPECT_EQ(r->input_width(), 160u);
  EXPECT_FALSE(r->class_names());
  EXPECT_FALSE(r->normalizer().swap_rb());
}

// The synthetic classifier answers class 0 for black, 1 red, 2 green, 3 blue: a swapped channel
// order, a lost image or a wrong row order shows up as a wrong class.
TEST(ClassifierClassify, EachImageGetsItsOwnClassInInputOrder) {
  const PPLCNetModel model = open_classifier("colour_classifier_4.onnx");
  std::vector<RgbImage> images;
  // Every image has another size and colour, so an answer given to the wrong image cannot pass
  // unnoticed.
  images.push_back(solid_image(300, 200, 0, 0, 255));
  images.push_back(RgbImage(0, 40));  // dropped without a message
  images.push_back(solid_image(50, 90, 255, 0, 0));
  images.push_back(solid_image(64, 64, 0, 0, 0));
  images.push_back(solid_image(10, 500, 0, 255, 0));
  const ClassificationOptions options{{"0", "90", "180", "270"}, 2};
  Result<ClassificationOutput> r = classify_images(model, std::move(images), options);
  ASSERT_TRUE(r) << r.error().structural();
  // Five images went in and the empty one has no placeholder, so results after it move up by one:
  // index 1 is the red image, third in the input.
  ASSERT_EQ(r->class_ids.size(), 4u);
  const uint64_t best[] = {3, 1, 0, 2};
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(r->class_ids[i].size(), 2u);
    EXPECT_EQ(r->class_ids[i][0], best[i]) << "image " << i;
  }
  // Scores are the model's values: a full blue channel is (1 - 0.406) / 0.225.
  EXPECT_NEAR(r->scores[0][0], (1.0f - 0.406f) / 0.225f, 1e-3f);
  // Labels are indexed by class id: blue is class 3 and reads "270", while black is class 0 and
  // reads "0".
  ASSERT_TRUE(r->label_names);
  EXPECT_EQ((*r->label_names)[0][0], "270");
  EXPECT_EQ((*r->label_names)[2][0], "0");

  // This moves the output out of r, so the checks on r have to come first.
  const auto predictions = classification_to_image_results(std::move(r).value());
  ASSERT_EQ(predictions.size(), 4u);
  EXPECT_EQ(predictions[1][0].label, "90");
  EXPECT_EQ(predictions[1][0].class_id, 1u);
}

TEST(ClassifierClassify, ChannelsLastAndStraightResize) {
  ClassifierPreprocessConfig pre = classifier_preprocess_defaults();
  // With no smaller side, the 500x40 images are stretched to 160x80 and not cropped.
  pre.smaller_side.reset();
  pre.input_size = {80, 160};
  const PPLCNetModel model = open_classifier("colour_classifier_2.onnx", pre);
  std::vector<RgbImage> images;
  images.push_back(solid_image(500, 40, 255, 0, 0));
  // Cyan is the complement of red and differs from it in every channel, so the two images must get
  // different classes.
  images.push_back(solid_image(500, 40, 0, 255, 255));
  Result<ClassificationOutput> r = classify_images(model, std::move(images), {{}, 1});
  ASSERT_TRUE(r) << r.error().structural();
  ASSERT_EQ(r->class_ids.size(), 2u);
  EXPECT_EQ(r->class_ids[0], std::vector<uint64_t>{1});
  EXPECT_EQ(r->class_ids[1], std::vector<uint64_t>{0});
  EXPECT_FALSE(r->label_names);  // no labels, no map: no names
}

TEST(ClassifierClassify, TopKZeroGivesAnEmptyOutput) {
  const PPLCNetModel model = open_classifier("colour_classifier_4.onnx");
  std::vector<RgbImage> images;
  images.push_back(solid_image(30, 30, 1, 2, 3));
  // top_k itself rejects k = 0 with an error, but here the same value must give success with empty
  // lists.
  Result<ClassificationOutput> r = classify_images(model, std::move(images), {{"0"}, 0});
  ASSERT_TRUE(r) << r.error().structural();
  EXPECT_TRUE(r->class_ids.empty());
  EXPECT_TRUE(r->scores.empty());
}

TEST(ClassifierForward, InferenceErrorsNameTheModel) {
  std::vector<RgbImage> one;
  one.push_back(solid_image(40, 30, 9, 9, 9));

  // A 4-D output is no score table.
  const PPLCNetModel four_d = open_classifier("identity.onnx");
  Result<ClassificationOutput> r = classify_images(four_d, one, {{}, 1});
  ASSERT_FALSE(r);
  const auto* inf = inference_of(r.error());
  ASSERT_NE(inf, nullptr) << r.error().structural();
  EXPECT_EQ(inf->model_name, "PP-LCNet");
  EXPECT_EQ(inf->context, "failed to convert output to 2D array");
  // The outer error names the model and the step; the cause is kept as a nested error with its own
  // text.
  ASSERT_NE(inf->source, nullptr);
  EXPECT_EQ(inf->source->display(),
            "invalid input: Expected 2D tensor, got 4D with shape [1, 3, 224, 224]");

  // The run itself fails: the context carries the input shape.
  const PPLCNetModel failing = open_classifier("reshape_fail.onnx");
  // Two images of different sizes become one batch, since both are first brought to 224x224. The
  // leading 2 in the expected shape shows that they ran together.
  std::vector<RgbImage> two{solid_image(40, 30, 9, 9, 9), solid_image(20, 30, 9, 9, 9)};
  Result<ClassificationOutput> f = classify_images(failing, std::move(two), {{}, 1});
  ASSERT_FALSE(f);
  inf = inference_of(f.error());
  ASSERT_NE(inf, nullptr) << f.error().structural();
  EXPECT_EQ(inf->model_name, "PP-LCNet");
  EXPECT_EQ(inf->context, "failed to run inference on batch with shape [2, 3, 224, 224]");
  EXPECT_NE(inf->source, nullptr);
}
