/*
 * Builds normalisers through the checked factory, feeds them small synthetic images and compares
 * the resulting float tensors with values recomputed in the test. Construction turns scale, mean
 * and standard deviation into a per-channel multiplier (alpha = scale / std) and offset (beta =
 * -mean / std); a batch then maps a byte to byte * alpha + beta. Arithmetic is compared by bit
 * pattern rather than within a tolerance, so a differently rounded formula fails. Other cases
 * cover rejected parameters, rejected batches, conversion between pixel kinds and independence
 * from the thread count.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "processors/normalize/normalizer.h"

using namespace vorn_ocr_core;

namespace {

using Floats = std::vector<float>;

// Stricter than ==, which treats +0 and -0 as equal, and which can never match a NaN with itself.
bool same_bits(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// Arguments left out reach create as nullopt, so the factory's defaults apply; tests that pass
// none are therefore checking those defaults.
ImageNormalizer make(bool channels_last, bool swap_rb, std::optional<float> scale = std::nullopt,
                     std::optional<Floats> mean = std::nullopt,
                     std::optional<Floats> std_dev = std::nullopt) {
  auto r =
      ImageNormalizer::create(scale, std::move(mean), std::move(std_dev), channels_last, swap_rb);
  // ADD_FAILURE is used because the fatal ASSERT macros need a function returning void, and this
  // one returns a value.
  if (!r) ADD_FAILURE() << r.error().display();
  return std::move(r).value();
}

// The standard fixes the output of mt19937 for a given seed, so the same arguments give the same
// pixels on any platform. The cast keeps the low eight bits of each draw.
RgbImage random_image(uint32_t w, uint32_t h, unsigned seed) {
  std::mt19937 rng(seed);
  RgbImage img(w, h);
  for (uint8_t& b : img.data) b = static_cast<uint8_t>(rng());
  return img;
}

// Folds the three outcomes (built, configuration error, some other error) into one string, so the
// table can compare them all with a single EXPECT_EQ and a wrong error kind shows up in the
// failure text.
std::string config_message(const Result<ImageNormalizer>& r) {
  if (r) return "<built>";
  const auto* e = r.error().as<EngineError::ConfigError>();
  return e ? e->message : "<not ConfigError: " + r.error().display() + ">";
}

// Rows with two faults pin the order: scale first, then the length of mean, then std, whose first
// bad index is reported. NaN passes because a comparison such as NaN <= 0 is false; rewriting a
// check as !(v > 0) would start rejecting it.
TEST(NormalizerCreate, CheckMessagesInOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::optional<float> scale;
    std::optional<Floats> mean, std_dev;
    const char* want;
  };
  // An optional given as {} is absent, whereas Floats{} is a present but empty vector, which must
  // fail the length check.
  const Case cases[] = {
      {"zero scale", 0.0f, {}, {}, "Scale must be greater than 0"},
      {"negative scale before a bad mean", -1.0f, Floats{1}, {}, "Scale must be greater than 0"},
      {"two means",
       {},
       Floats{0, 0},
       {},
       "Mean must have exactly 3 elements (3-channel normalization)"},
      {"four means before a bad std",
       {},
       Floats{0, 0, 0, 0},
       Floats{0},
       "Mean must have exactly 3 elements (3-channel normalization)"},
      {"empty std", {}, {}, Floats{}, "Std must have exactly 3 elements (3-channel normalization)"},
      {"zero at index 1 before a negative at 2",
       {},
       {},
       Floats{0.2f, 0.0f, -1.0f},
       "Standard deviation at index 1 must be greater than 0, got 0"},
      {"negative zero",
       {},
       {},
       Floats{-0.0f, 1, 1},
       "Standard deviation at index 0 must be greater than 0, got -0"},
      {"negative half",
       {},
       {},
       Floats{1, 1, -0.5f},
       "Standard deviation at index 2 must be greater than 0, got -0.5"},
      {"minus infinity",
       {},
       {},
       Floats{1, -inf, 1},
       "Standard deviation at index 1 must be greater than 0, got -inf"},
      {"NaN scale passes", nan, {}, {}, "<built>"},
      {"NaN std passes", {}, {}, Floats{nan, 1, 1}, "<built>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(config_message(ImageNormalizer::create(c.scale, c.mean, c.std_dev, false, false)),
              c.want)
        << c.name;
}

// The coefficients must be true divisions (not products with reciprocals) of the f32 inputs.
TEST(NormalizerCreate, CoefficientsAreSingleDivisions) {
  // No parameters are passed, so the constants below are the expected defaults: scale 1/255 and
  // the three means and deviations.
  const ImageNormalizer d = make(false, false);
  const float mean[] = {0.485f, 0.456f, 0.406f};
  const float sd[] = {0.229f, 0.224f, 0.225f};
  for (int c = 0; c < 3; ++c) {
    // volatile makes the scale a run-time value, so the division by sd[c] is really carried out in
    // the test and not folded with the one that produced 1/255.
    volatile float scale = 1.0f / 255.0f;
    EXPECT_TRUE(same_bits(d.alpha()[c], scale / sd[c])) << c;
    EXPECT_TRUE(same_bits(d.beta()[c], (-mean[c]) / sd[c])) << c;
  }

  // mean 0, std 1: beta is -0, and a zero byte must still come out as +0.
  const ImageNormalizer z = make(false, false, 1.0f, Floats{0, 0, 0}, Floats{1, 1, 1});
  // -0 == 0 holds, so signbit is needed to tell that the sign survived (-0 / 1 = -0).
  for (float b : z.beta()) EXPECT_TRUE(std::signbit(b) && b == 0.0f);
  RgbImage black(2, 1);
  auto out = z.normalize_batch(to_dynamic_images({black}));
  ASSERT_TRUE(out) << out.error().display();
  // A black byte gives 0 * 1 + -0, and under round-to-nearest +0 plus -0 is +0.
  for (float v : out->storage()) EXPECT_TRUE(same_bits(v, 0.0f)) << v;
}

// Each output channel must read the right input byte and use its own coefficients, in both
// layouts and with the red/blue exchange: distinct coefficients per channel expose any mix-up.
TEST(NormalizerBatch, LayoutsAndSwap) {
  // Width and height differ, so exchanging x and y changes the shape or the values.
  const RgbImage img = random_image(5, 3, 1);
  // With scale 0.5 the multipliers are 0.25, 0.125 and 0.0625 and the offsets -5, -5 and -3.75. A
  // byte of 100 becomes 20, 7.5 or 2.5 depending on the output channel.
  const Floats mean{10.0f, 20.0f, 30.0f};
  const Floats sd{2.0f, 4.0f, 8.0f};
  for (bool channels_last : {false, true}) {
    for (bool swap : {false, true}) {
      SCOPED_TRACE(std::string("channels_last=") + (channels_last ? "1" : "0") +
                   " swap_rb=" + (swap ? "1" : "0"));
      const ImageNormalizer norm = make(channels_last, swap, 0.5f, mean, sd);
      auto r = norm.normalize_batch(to_dynamic_images({img, img}));
      ASSERT_TRUE(r) << r.error().display();
      const Array4& t = *r;
      const Dims<4> want_shape = channels_last ? Dims<4>{2, 3, 5, 3} : Dims<4>{2, 3, 3, 5};
      ASSERT_EQ(t.shape(), want_shape);
      for (size_t n = 0; n < 2; ++n)
        for (uint32_t y = 0; y < 3; ++y)
          for (uint32_t x = 0; x < 5; ++x)
            for (size_t c = 0; c < 3; ++c) {
              // The exchange changes which byte is read, not which coefficients are used: with
              // swap, output channel 0 reads byte 2 but keeps alpha[0] and beta[0].
              const uint8_t byte = img.pixel(x, y)[swap ? 2 - c : c];
              const float prod = static_cast<float>(byte) * (0.5f / sd[c]);
              const float want = prod + (-mean[c] / sd[c]);
              const float got = channels_last ? t(n, y, x, c) : t(n, c, y, x);
              ASSERT_TRUE(same_bits(got, want))
                  << "n=" << n << " x=" << x << " y=" << y << " c=" << c;
            }
    }
  }
}

// With swap_rb and the default coefficients, plane 0 holds blue * alpha[0] + beta[0].
TEST(NormalizerBatch, SwapUsesFirstMeanForBlue) {
  RgbImage img(1, 1, {10, 20, 200});
  const ImageNormalizer norm = make(false, true);
  auto r = norm.normalize_batch(to_dynamic_images({img}));
  ASSERT_TRUE(r);
  const float alpha0 = (1.0f / 255.0f) / 0.229f;
  const float beta0 = (-0.485f) / 0.229f;
  // Product and sum are separate steps, each rounded to float. Within a single expression the
  // language allows a fused multiply-add, which rounds once and can differ in the last bit.
  const float prod = 200.0f * alpha0;
  // The image is one pixel, so each plane is a single float and the storage index equals the
  // output channel.
  EXPECT_TRUE(same_bits(r->storage()[0], prod + beta0));
  const float prod2 = 10.0f * ((1.0f / 255.0f) / 0.225f);
  EXPECT_TRUE(same_bits(r->storage()[2], prod2 + (-0.406f) / 0.225f));
}

// With no images there is no size to take over, so all four dimensions are 0, the channel count
// included. Images of zero width do have a size: count, channels and height are kept, and the
// element count is 2 * 3 * 4 * 0 = 0.
TEST(NormalizerBatch, EmptyAndZeroSizedBatches) {
  const ImageNormalizer norm = make(false, false);
  auto empty = norm.normalize_batch({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->shape(), (Dims<4>{0, 0, 0, 0}));

  auto flat = norm.normalize_batch(to_dynamic_images({RgbImage(0, 4), RgbImage(0, 4)}));
  ASSERT_TRUE(flat) << flat.error().display();
  EXPECT_EQ(flat->shape(), (Dims<4>{2, 3, 4, 0}));
  EXPECT_EQ(flat->size(), 0u);
}

// The first differing image is named with its own index, even when only its height differs and
// later images differ too; nothing is normalised.
TEST(NormalizerBatch, MismatchedSizesNameFirstOffender) {
  const ImageNormalizer norm = make(false, false);
  // Sizes are written width first, so 4x5 is the image whose height alone differs.
  auto r = norm.normalize_batch(
      to_dynamic_images({RgbImage(4, 4), RgbImage(4, 4), RgbImage(4, 5), RgbImage(3, 3)}));
  ASSERT_FALSE(r);
  const auto* e = r.error().as<EngineError::InvalidInput>();
  ASSERT_NE(e, nullptr) << r.error().display();
  EXPECT_EQ(e->message,
            "All images in batch must have the same dimensions. Image 0: 4x4, Image 2: 4x5");
}

// A pixel buffer shorter than its stated size must be refused, not read out of bounds.
TEST(NormalizerBatch, PixelBufferOfWrongLengthIsRefused) {
  const ImageNormalizer norm = make(false, false);
  RgbImage bad(4, 4);
  // 4 * 4 * 3 = 48 bytes are needed. Width and height still say 4x4, so the comparison of
  // dimensions passes and the length check has to catch this.
  bad.data.resize(40);
  auto r = norm.normalize_batch(to_dynamic_images({RgbImage(4, 4), bad}));
  ASSERT_FALSE(r);
  const auto* e = r.error().as<EngineError::InvalidInput>();
  ASSERT_NE(e, nullptr) << r.error().display();
  EXPECT_EQ(e->message, "Image 1 holds 40 bytes, expected 48 for 4x4");
}

// Grey and RGBA images are converted to RGB before normalising; mixed kinds form one batch.
TEST(NormalizerBatch, OtherPixelKindsAreConverted) {
  GrayImage gray(2, 1, {7, 250});
  RgbaImage rgba(2, 1, {1, 2, 3, 99, 4, 5, 6, 99});
  // Scale 1, mean 0 and std 1 make the output equal the bytes, and channels-last storage lists
  // them pixel by pixel. Grey 7 becomes 7, 7, 7; the alpha value 99 is dropped without being
  // multiplied in.
  const ImageNormalizer norm = make(true, false, 1.0f, Floats{0, 0, 0}, Floats{1, 1, 1});
  std::vector<DynamicImage> batch;
  batch.emplace_back(gray);
  batch.emplace_back(rgba);
  auto r = norm.normalize_batch(std::move(batch));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->storage(), (Floats{7, 7, 7, 250, 250, 250, 1, 2, 3, 4, 5, 6}));
}

// Batches above the pool threshold are split over threads; every image must land in its own
// slice and the values must not depend on the thread count. Both layouts, four images.
TEST(NormalizerBatch, PoolResultEqualsOneThreadAndSingleImages) {
  std::vector<RgbImage> images;
  // Different seeds make the images differ, so a result written to another image's slice is
  // noticed.
  for (unsigned i = 0; i < 4; ++i) images.push_back(random_image(256, 256, 100 + i));
  for (bool channels_last : {false, true}) {
    const ImageNormalizer norm = make(channels_last, true);
    // Declared outside the block so that it outlives the limit; the value from this run is
    // replaced by the one-thread result.
    Result<Array4> one = norm.normalize_batch(to_dynamic_images(images));
    {
      ScopedThreadLimit limit(1);
      one = norm.normalize_batch(to_dynamic_images(images));
    }
    Result<Array4> many = norm.normalize_batch(to_dynamic_images(images));
    ASSERT_TRUE(one && many);
    ASSERT_EQ(one->size(), many->size());
    EXPECT_EQ(std::memcmp(one->data(), many->data(), one->size() * sizeof(float)), 0)
        << channels_last;
    // The image index is the outermost dimension in both layouts, so image i starts at float i *
    // 196608.
    const size_t slice = 3 * 256 * 256;
    for (size_t i = 0; i < images.size(); ++i) {
      auto single = norm.normalize_batch(to_dynamic_images({images[i]}));
      ASSERT_TRUE(single);
      EXPECT_EQ(std::memcmp(many->data() + i * slice, single->data(), slice * sizeof(float)), 0)
          << "image " << i;
    }
  }
}

// The wrappers move pixel buffers; a copy would double the memory of every detection batch.
TEST(NormalizerImages, ConversionsKeepPixelStorage) {
  std::vector<RgbImage> images{random_image(8, 8, 3), random_image(8, 8, 4)};
  // The addresses are taken once the vector is complete, because building it from a braced list
  // copies the images. From here on, moving a std::vector hands over its buffer, so an equal
  // address proves that no copy was made.
  const uint8_t* p0 = images[0].data.data();
  const uint8_t* p1 = images[1].data.data();
  std::vector<DynamicImage> dyn = to_dynamic_images(std::move(images));
  ASSERT_EQ(dyn.size(), 2u);
  EXPECT_EQ(std::get<RgbImage>(dyn[0]).data.data(), p0);
  std::vector<RgbImage> back = to_rgb8_images(std::move(dyn));
  EXPECT_EQ(back[0].data.data(), p0);
  EXPECT_EQ(back[1].data.data(), p1);
}

}  // namespace
