/*
 * Checks document rectification in both directions, from page bytes to model input and from model
 * output back to page bytes. The conversion tests hand made-up arrays to the two plane converters
 * and to the function that chooses a path, while the preprocess and postprocess tests mostly call
 * one half with a model that is opened but not run. The rectify tests send pages through the whole
 * chain, using synthetic models simple enough to predict exact bytes or exact error texts. Every
 * test opens its own model and seeds its own generator, so no order between tests is needed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/resize.h"
#include "models/rectification/uvdoc.h"
#include "support/images.h"
#include "support/paths.h"

using namespace vorn_ocr_core;
using vorn_ocr_core::testing::synthetic_model;

using vorn_ocr_core::testing::random_image;
using vorn_ocr_core::testing::solid_image;

namespace {

// NaN compares false with every number, so a clamp built from plain comparisons can let it
// through; the conversion must turn it into 0.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Throws when the build fails, so a test can hold a plain UVDocModel and gtest reports the
// exception as that test's failure. The default shape resizes pages to 512 x 512; {3, 0, 0} leaves
// them at their own size.
UVDocModel open_rectifier(const std::string& name, UVDocInputShape shape = {}) {
  UVDocConfig config;
  config.input_shape = shape;
  Result<UVDocModel> r = build_uvdoc_model(std::move(config), synthetic_model(name));
  if (!r) throw std::runtime_error(name + ": " + r.error().structural());
  return std::move(r).value();
}

// Filled with push_back because a braced initializer list would copy the image instead of moving
// it.
std::vector<RgbImage> one(RgbImage image) {
  std::vector<RgbImage> images;
  images.push_back(std::move(image));
  return images;
}

// An error of another kind yields a marker with its structural text, so a failing comparison shows
// what arrived instead of dereferencing null.
std::string invalid_message(const EngineError& e) {
  if (auto* v = e.as<EngineError::InvalidInput>()) return v->message;
  return "<not InvalidInput: " + e.structural() + ">";
}

std::string config_message(const EngineError& e) {
  if (auto* v = e.as<EngineError::ConfigError>()) return v->message;
  return "<not ConfigError: " + e.structural() + ">";
}

// Values spread over the interesting cases: in range, below 0, above 1, NaN, infinities, -0,
// and values whose product with 255 sits just around an integer.
Array4 random_output(size_t n, size_t h, size_t w, std::mt19937& rng) {
  Array4 a({n, 3, h, w});
  std::uniform_real_distribution<float> value(-0.5f, 1.5f);
  std::uniform_int_distribution<int> pick(0, 19);
  // Five of the twenty picks are special values; the other fifteen draw from -0.5 to 1.5, so about
  // half of those need clamping.
  for (float& v : a.storage()) {
    switch (pick(rng)) {
      case 0:
        v = kNaN;
        break;
      case 1:
        v = kInf;
        break;
      case 2:
        v = -kInf;
        break;
      case 3:
        v = -0.0f;
        break;
      case 4:
        // The second pick gives a multiple of 13 from 0 to 247. For 10 the value is 130/255, and
        // its product with 255 may land on 130 or just below, where truncation gives 129; both
        // paths must agree on which.
        v = static_cast<float>(pick(rng) * 13) / 255.0f;
        break;
      default:
        v = value(rng);
    }
  }
  return a;
}

}  // namespace

TEST(UVDocConversion, ValuesAreScaledClampedAndTruncated) {
  const std::vector<float> values{-0.2f, 0.5f, 1.0f, 1.7f, kNaN, -0.0f, 254.9f / 255.0f, kInf};
  // Truncation, not rounding: 0.5 * 255 = 127.5 gives 127, and 254.9 gives 254. Clamping turns 1.7
  // * 255 = 433.5 into 255.
  const std::vector<uint8_t> bytes{0, 127, 255, 255, 0, 0, 254, 255};
  Array4 out({1, 3, 1, values.size()});
  for (size_t x = 0; x < values.size(); ++x) {
    // All three planes get the same value, so checking one byte of each pixel does not depend on
    // plane order.
    out(0, 0, 0, x) = values[x];
    out(0, 1, 0, x) = values[x];
    out(0, 2, 0, x) = values[x];
  }
  // Both paths see the same row: the vector path takes the first 4 or 8, the scalar tail the rest.
  for (auto convert : {&uvdoc_planes_to_images_general, &uvdoc_planes_to_images_contiguous}) {
    const std::vector<RgbImage> images = convert(255.0f, out.view());
    ASSERT_EQ(images.size(), 1u);
    for (size_t x = 0; x < values.size(); ++x) {
      EXPECT_EQ(images[0].pixel(static_cast<uint32_t>(x), 0)[0], bytes[x]) << "value " << values[x];
    }
  }
}

TEST(UVDocConversion, PlanesAreBlueGreenRed) {
  // Planes not written below must read as 0 for the expected colours to hold.
  Array4 out({2, 3, 2, 3});
  for (size_t y = 0; y < 2; ++y)
    for (size_t x = 0; x < 3; ++x) {
      out(0, 2, y, x) = 1.0f;  // image 0: pure red
      out(1, 0, y, x) = 1.0f;  // image 1: pure blue
      out(1, 1, y, x) = 0.5f;
    }
  Result<std::vector<RgbImage>> r = uvdoc_output_to_images(255.0f, out);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_TRUE((*r)[0] == solid_image(3, 2, 255, 0, 0));
  // Blue 1, green 0.5 and red 0 become (0, 127, 255). The three bytes differ, so swapping any two
  // planes fails here.
  EXPECT_TRUE((*r)[1] == solid_image(3, 2, 0, 127, 255));
}

// The vectorised path must give the general path's bytes exactly, for every plane length
// (multiples of the vector width and not) and for outputs in another memory layout.
TEST(UVDocConversion, FastPathEqualsGeneralPath) {
  std::mt19937 rng(17);
  struct Size {
    size_t n, h, w;
  };
  // The plane lengths are 1, 7, 15, 64, 221, 2112, 0 and 16. The last two sizes are the empty
  // cases: two images without rows must still give two results, and a batch of none must give
  // none.
  for (Size s : {Size{1, 1, 1}, Size{1, 1, 7}, Size{2, 3, 5}, Size{1, 8, 8}, Size{3, 17, 13},
                 Size{1, 64, 33}, Size{2, 0, 4}, Size{0, 4, 4}}) {
    SCOPED_TRACE(std::to_string(s.n) + "x3x" + std::to_string(s.h) + "x" + std::to_string(s.w));
    const Array4 out = random_output(s.n, s.h, s.w, rng);
    // Both converters are called directly, so the comparison does not depend on which path
    // uvdoc_output_to_images would choose.
    const auto general = uvdoc_planes_to_images_general(255.0f, out.view());
    const auto fast = uvdoc_planes_to_images_contiguous(255.0f, out.view());
    ASSERT_EQ(general.size(), s.n);
    ASSERT_EQ(fast.size(), s.n);
    for (size_t i = 0; i < s.n; ++i) EXPECT_TRUE(general[i] == fast[i]) << "image " << i;

    // The same logical values stored with the axes reversed take the general path.
    Array4 permuted({s.w, s.h, 3, s.n});
    for (size_t n = 0; n < s.n; ++n)
      for (size_t c = 0; c < 3; ++c)
        for (size_t y = 0; y < s.h; ++y)
          for (size_t x = 0; x < s.w; ++x) permuted(x, y, c, n) = out(n, c, y, x);
    // Reversing (w, h, 3, n) gives (n, 3, h, w) again with the same value at each index, but
    // neighbours in x are no longer adjacent in memory. For 2x3x3x5 they lie 3 * 3 * 2 = 18 floats
    // apart.
    const Array4 logical = std::move(permuted).reversed_axes();
    Result<std::vector<RgbImage>> via_strides = uvdoc_output_to_images(255.0f, logical);
    ASSERT_TRUE(via_strides);
    ASSERT_EQ(via_strides->size(), s.n);
    for (size_t i = 0; i < s.n; ++i) EXPECT_TRUE((*via_strides)[i] == fast[i]) << "image " << i;
  }
}

TEST(UVDocConversion, OtherPlaneCountsAreRefused) {
  for (size_t planes : {size_t{1}, size_t{4}}) {
    const Array4 out({1, planes, 2, 2});
    Result<std::vector<RgbImage>> r = uvdoc_output_to_images(255.0f, out);
    ASSERT_FALSE(r);
    // At this level the error is a bare InvalidInput; uvdoc_postprocess wraps the same text in a
    // ConfigError.
    EXPECT_EQ(invalid_message(r.error()), "Expected 3 channels (RGB)");
  }
}

TEST(UVDocPostprocess, ErrorsForPlanesAndBatchCount) {
  const UVDocModel model = open_rectifier("uvdoc_identity.onnx");
  // One size for one prediction, so the first call below can fail only on its four planes.
  const SourceSize size{4, 4};
  Result<std::vector<RgbImage>> planes =
      uvdoc_postprocess(model, Array4({1, 4, 4, 4}), std::span(&size, 1));
  ASSERT_FALSE(planes);
  EXPECT_EQ(config_message(planes.error()),
            "Failed to postprocess rectification output: invalid input: Expected 3 channels (RGB)");

  // The planes are right here and only the counts differ. This error stays an InvalidInput and
  // gets no "Failed to postprocess" prefix.
  Result<std::vector<RgbImage>> count =
      uvdoc_postprocess(model, Array4({2, 3, 4, 4}), std::span(&size, 1));
  ASSERT_FALSE(count);
  EXPECT_EQ(invalid_message(count.error()),
            "Mismatched rectification batch sizes: predictions=2, originals=1");
}

TEST(UVDocPostprocess, ResultsGoBackToTheirSourceSize) {
  const UVDocModel model = open_rectifier("uvdoc_identity.onnx");
  std::mt19937 rng(2);
  const Array4 out = random_output(3, 8, 8, rng);
  // The reference skips the step back to source size, so that step alone is under test.
  const std::vector<RgbImage> at_model_size = uvdoc_planes_to_images_general(255.0f, out.view());
  // Each entry is {width, height} and belongs to the prediction at the same index.
  const std::vector<SourceSize> sizes{{20, 10}, {8, 8}, {0, 30}};
  Result<std::vector<RgbImage>> r = uvdoc_postprocess(model, out, sizes);
  ASSERT_TRUE(r) << r.error().structural();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_TRUE((*r)[0] == resize(at_model_size[0], 20, 10));
  EXPECT_TRUE((*r)[1] == at_model_size[1]);  // already its size
  EXPECT_TRUE((*r)[2] == at_model_size[2]);  // a zero source side keeps the model's size
}

TEST(UVDocPreprocess, BlueGreenRedPlanesOfByteOver255) {
  const UVDocModel model = open_rectifier("uvdoc_identity.onnx", {3, 0, 0});
  RgbImage image(2, 1);
  image.data = {10, 20, 30, 255, 0, 128};
  Result<UVDocBatch> r = uvdoc_preprocess(model, one(image));
  ASSERT_TRUE(r) << r.error().structural();
  ASSERT_EQ(r->input.shape(), (Dims<4>{1, 3, 1, 2}));
  // The comparisons are exact, so expected values are formed as byte * (1/255); dividing the byte
  // by 255 can differ in the last bit.
  const float k = 1.0f / 255.0f;
  EXPECT_EQ(r->input(0, 0, 0, 0), 30.0f * k);
  EXPECT_EQ(r->input(0, 1, 0, 0), 20.0f * k);
  EXPECT_EQ(r->input(0, 2, 0, 0), 10.0f * k);
  EXPECT_EQ(r->input(0, 0, 0, 1), 128.0f * k);
  EXPECT_EQ(r->input(0, 2, 0, 1), 1.0f * 255.0f * k);
  // The sizes are recorded as {width, height}, while the array shape above ends in height, width.
  EXPECT_EQ(r->source_sizes, (std::vector<SourceSize>{{2, 1}}));
}

TEST(UVDocPreprocess, ResizingNeedsBothSides) {
  // A single zero side is enough to switch resizing off, so {3, 512, 0} must behave like {3, 0,
  // 0}.
  for (UVDocInputShape shape : {UVDocInputShape{3, 0, 0}, UVDocInputShape{3, 512, 0}}) {
    const UVDocModel model = open_rectifier("uvdoc_identity.onnx", shape);
    std::vector<RgbImage> same;
    same.push_back(solid_image(30, 20, 1, 2, 3));
    Result<UVDocBatch> r = uvdoc_preprocess(model, std::move(same));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->input.shape(), (Dims<4>{1, 3, 20, 30}));

    // Without resizing, pages of different sizes cannot share one array. Both have 600 pixels, so
    // a check of byte counts alone would miss the mismatch.
    std::vector<RgbImage> mixed;
    mixed.push_back(solid_image(30, 20, 1, 2, 3));
    mixed.push_back(solid_image(20, 30, 1, 2, 3));
    Result<std::vector<RgbImage>> f = rectify_documents(model, std::move(mixed));
    ASSERT_FALSE(f);
    EXPECT_NE(f.error().as<EngineError::InvalidInput>(), nullptr) << f.error().structural();
  }
}

// Through the identity model a page goes to 512 x 512 and back: exactly the two resizes, so
// no byte is lost by the 1/255 and 255 factors.
TEST(UVDocRectify, PageComesBackAtItsOwnSize) {
  const UVDocModel model = open_rectifier("uvdoc_identity.onnx");
  std::mt19937 rng(9);
  const RgbImage page = random_image(1000, 700, rng);
  const RgbImage square = random_image(512, 512, rng);
  std::vector<RgbImage> pages{page, square};
  Result<std::vector<RgbImage>> r = rectify_documents(model, std::move(pages));
  ASSERT_TRUE(r) << r.error().structural();
  ASSERT_EQ(r->size(), 2u);
  // The inner resize is the way in and the outer one the way back. If any byte b came out of the
  // model step as b - 1 through truncation, the images would differ.
  EXPECT_TRUE((*r)[0] == resize(resize(page, 512, 512), 1000, 700));
  EXPECT_TRUE((*r)[1] == square);  // neither resized on the way in nor out
}

TEST(UVDocRectify, ZeroWidthPageEntersBlackAndKeepsTheModelSize) {
  const UVDocModel model = open_rectifier("uvdoc_identity.onnx");
  // A page without pixels must still keep its place in the batch, or the prediction and source
  // counts would disagree.
  Result<std::vector<RgbImage>> r = rectify_documents(model, one(RgbImage(0, 40)));
  ASSERT_TRUE(r) << r.error().structural();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_TRUE((*r)[0] == RgbImage(512, 512));
}

// A model that keeps only plane 0 answers the blue channel: a red page must come back black and
// a blue one blue, which fails if either side of the model reads the planes in RGB order.
TEST(UVDocRectify, PlaneOrderIsBlueFirstOnBothSides) {
  const UVDocModel model = open_rectifier("uvdoc_keep_plane0.onnx", {3, 0, 0});
  std::vector<RgbImage> pages{solid_image(5, 4, 255, 0, 0), solid_image(5, 4, 0, 0, 255)};
  Result<std::vector<RgbImage>> r = rectify_documents(model, std::move(pages));
  ASSERT_TRUE(r) << r.error().structural();
  ASSERT_EQ(r->size(), 2u);
  // Reading RGB on both sides would return the red page red; on the input side alone, it would
  // return blue. On the output side alone, the blue page would return red.
  EXPECT_TRUE((*r)[0] == solid_image(5, 4, 0, 0, 0));
  EXPECT_TRUE((*r)[1] == solid_image(5, 4, 0, 0, 255));
}

TEST(UVDocRectify, OutOfRangeOutputsAreClamped) {
  // image * 3 - 1: byte 0 gives -1 and byte 255 gives 2; both must clamp, not wrap.
  const UVDocModel model = open_rectifier("uvdoc_overrange.onnx", {3, 0, 0});
  RgbImage page(2, 1);
  // Only bytes 0 and 255 can be compared with the page itself: byte b becomes 3b - 255 before
  // clamping, so 128 would come back as about 129.
  page.data = {0, 255, 0, 255, 0, 255};
  Result<std::vector<RgbImage>> r = rectify_documents(model, one(page));
  ASSERT_TRUE(r) << r.error().structural();
  EXPECT_EQ((*r)[0].data, page.data);
}

TEST(UVDocRectify, ModelErrorTexts) {
  {
    // One page yields two predictions, so the run succeeds and the count check in postprocessing
    // refuses the result.
    const UVDocModel model = open_rectifier("uvdoc_double_batch.onnx");
    Result<std::vector<RgbImage>> r = rectify_documents(model, one(solid_image(600, 400, 1, 2, 3)));
    ASSERT_FALSE(r);
    EXPECT_EQ(invalid_message(r.error()),
              "Mismatched rectification batch sizes: predictions=2, originals=1");
  }
  {
    const UVDocModel model = open_rectifier("uvdoc_one_plane.onnx");
    Result<std::vector<RgbImage>> r = rectify_documents(model, one(solid_image(6, 4, 1, 2, 3)));
    ASSERT_FALSE(r);
    EXPECT_EQ(
        config_message(r.error()),
        "Failed to postprocess rectification output: invalid input: Expected 3 channels (RGB)");
  }
  {
    const UVDocModel model = open_rectifier("uvdoc_flat.onnx");
    Result<std::vector<RgbImage>> r = rectify_documents(model, one(solid_image(6, 4, 1, 2, 3)));
    ASSERT_FALSE(r);
    const auto* inf = r.error().as<EngineError::Inference>();
    // `as` gives null for another kind of error, so the test must stop here before reading the
    // fields.
    ASSERT_NE(inf, nullptr) << r.error().structural();
    EXPECT_EQ(inf->model_name, "UVDoc");
    EXPECT_EQ(inf->context, "failed to convert output to 4D array");
    EXPECT_NE(inf->source, nullptr);
  }
  {
    // The model's input is "x", not "image": the run fails.
    const UVDocModel model = open_rectifier("identity.onnx");
    Result<std::vector<RgbImage>> r = rectify_documents(model, one(solid_image(6, 4, 1, 2, 3)));
    ASSERT_FALSE(r);
    const auto* inf = r.error().as<EngineError::Inference>();
    ASSERT_NE(inf, nullptr) << r.error().structural();
    EXPECT_EQ(inf->model_name, "UVDoc");
    // The shape in the text is that of the batch after resizing, not of the 6 x 4 page.
    EXPECT_EQ(inf->context, "failed to run inference on batch with shape [1, 3, 512, 512]");
    EXPECT_NE(inf->source, nullptr);
  }
}

TEST(UVDocBuild, SessionAndFields) {
  UVDocConfig config = uvdoc_config_with_session(UVDocConfig{}, SessionConfig{});
  ASSERT_TRUE(config.session_config);
  // Adding session settings must leave the default input shape untouched.
  EXPECT_EQ(config.input_shape, (UVDocInputShape{3, 512, 512}));
  Result<UVDocModel> r =
      build_uvdoc_model(std::move(config), synthetic_model("uvdoc_identity.onnx"));
  ASSERT_TRUE(r) << r.error().structural();
  EXPECT_EQ(r->session().input_name(), "image");
  EXPECT_EQ(r->output_scale(), 255.0f);
  EXPECT_TRUE(r->normalizer().swap_rb());

  // Built directly because open_rectifier would throw; a missing file has to come back as an error
  // value of kind ModelLoad.
  Result<UVDocModel> missing = build_uvdoc_model(UVDocConfig{}, synthetic_model("missing.onnx"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().as<EngineError::ModelLoad>(), nullptr) << missing.error().structural();
}
