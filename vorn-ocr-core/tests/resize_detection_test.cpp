/*
 * Checks how the size for text detection is chosen and applied. A target size is computed from the
 * image's sides, the configured mode and optional overrides; the image is then resized to it, or
 * padded first if tiny, and returned with a shape record holding its source size and the ratios
 * applied. The size calculation is also tested alone, which allows sides far too large to
 * allocate, with a separate check deciding whether a tensor of that size is acceptable. The batch
 * form must agree with single calls whatever the thread limit.
 */
#include "processors/detection/resize_detection.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/parallel.h"
#include "image/ops.h"
#include "support/log_sink.h"

namespace vorn_ocr_core {
namespace {

constexpr const char* kTarget = "vorn_ocr_core::processors::resize_detection";

RgbImage pattern(uint32_t w, uint32_t h) {
  RgbImage img(w, h);
  // 37 is odd, so the bytes run through all 256 values before repeating, and shifted or exchanged
  // pixels are likely to show.
  for (size_t i = 0; i < img.data.size(); ++i) img.data[i] = static_cast<uint8_t>(i * 37 + 11);
  return img;
}

// Sets the cap explicitly, so the expected sizes do not depend on its default; the resize mode
// itself is left at its default.
DetResizeConfig limit_side(LimitMode mode, uint32_t limit) {
  DetResizeConfig config;
  config.limit_side = limit;
  config.limit_mode = mode;
  config.max_side_limit = 4000;
  return config;
}

uint32_t width_of(const DynamicImage& i) {
  return image_width(i);
}
uint32_t height_of(const DynamicImage& i) {
  return image_height(i);
}

// The documented examples: LimitSide, max_side_limit 4000, sizes as width x height.
TEST(ResizeForDetection, LimitSideExamples) {
  // Image sizes here are width first, but DetShapeInfo is height first: source height and width,
  // their ratios, then the padded height and width, given where padding took place.
  struct Case {
    const char* what;
    uint32_t w, h;
    LimitMode mode;
    uint32_t limit;
    uint32_t want_w, want_h;
    DetShapeInfo want_shape;
  };
  // Sides are scaled, truncated, then rounded to the nearest multiple of 32. Max shrinks when the
  // longer side is over the limit and Min enlarges when the shorter one is under it: 500x300 with
  // Min 736 scales to 1226x736, and 1226 / 32 = 38.3 gives 38 * 32 = 1216. The cap comes before
  // the rounding: 100x1000 with Min 800 becomes 800x8000, is halved to 400x4000, and 400 / 32 =
  // 12.5 goes up to 13 * 32 = 416.
  const Case cases[] = {
      {"tiny image padded, not resized",
       20,
       10,
       LimitMode::Max,
       960,
       32,
       32,
       {10, 20, 1, 1, 32, 32}},
      {"sides round to 32", 40, 30, LimitMode::Max, 960, 32, 32, {30, 40, 32.0f / 30, 32.0f / 40}},
      {"Max scales down",
       2000,
       1000,
       LimitMode::Max,
       960,
       960,
       480,
       {1000, 2000, 480.0f / 1000, 960.0f / 2000}},
      {"truncated 319 and 959 round back up",
       1000,
       3000,
       LimitMode::Max,
       960,
       320,
       960,
       {3000, 1000, 960.0f / 3000, 320.0f / 1000}},
      {"Min scales up, 1226 rounds to 1216",
       500,
       300,
       LimitMode::Min,
       736,
       1216,
       736,
       {300, 500, 736.0f / 300, 1216.0f / 500}},
      {"over max_side, 400 rounds half up",
       100,
       1000,
       LimitMode::Min,
       800,
       416,
       4000,
       {1000, 100, 4000.0f / 1000, 416.0f / 100}},
      {"Long, 24 rounds to 32",
       4000,
       100,
       LimitMode::Long,
       960,
       960,
       32,
       {100, 4000, 32.0f / 100, 960.0f / 4000}},
      {"already its target size", 64, 64, LimitMode::Max, 960, 64, 64, {64, 64, 1, 1}},
  };
  for (const Case& c : cases) {
    auto [image, shape] =
        resize_for_detection(DynamicImage(pattern(c.w, c.h)), limit_side(c.mode, c.limit));
    EXPECT_EQ(width_of(image), c.want_w) << c.what;
    EXPECT_EQ(height_of(image), c.want_h) << c.what;
    EXPECT_TRUE(std::holds_alternative<RgbImage>(image)) << c.what;
    // The ratios are final side over source side, so they include the rounding: 416 / 100 = 4.16,
    // although the scale before rounding was 4. Code mapping boxes back to the source needs these
    // values.
    EXPECT_EQ(shape, c.want_shape) << c.what << ": got (" << shape.src_h << ", " << shape.src_w
                                   << ", " << shape.ratio_h << ", " << shape.ratio_w << ")";
  }
}

// The tiny image sits at the top-left of a black RGB canvas, whatever its own format.
TEST(ResizeForDetection, PaddingKeepsPixelsAtTopLeft) {
  GrayImage g(20, 10);
  // The pixels take the values 1 to 200, never 0, so none can be mistaken for the black padding.
  for (size_t i = 0; i < g.data.size(); ++i) g.data[i] = static_cast<uint8_t>(i + 1);
  auto [image, shape] = resize_for_detection(DynamicImage(g), limit_side(LimitMode::Max, 960));
  ASSERT_TRUE(std::holds_alternative<RgbImage>(image));
  const RgbImage& out = std::get<RgbImage>(image);
  ASSERT_EQ(out.width, 32u);
  ASSERT_EQ(out.height, 32u);
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      const uint8_t want = (x < 20 && y < 10) ? g.pixel(x, y)[0] : 0;
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out.pixel(x, y)[c], want) << x << "," << y;
    }
  }
  // 40 + 23 = 63 is still padded (and then resized from 40 x 32); 40 + 24 is not.
  EXPECT_EQ(
      resize_for_detection(DynamicImage(RgbImage(40, 23)), limit_side(LimitMode::Max, 960)).shape,
      (DetShapeInfo{23, 40, 1, 32.0f / 40, 32, 40}));
  // Width plus height is now 64, so no padding happens and the height ratio is taken from the
  // source, 32 / 24. At 23 it was 1, because there it is measured from the padded height of 32.
  EXPECT_EQ(
      resize_for_detection(DynamicImage(RgbImage(40, 24)), limit_side(LimitMode::Max, 960)).shape,
      (DetShapeInfo{24, 40, 32.0f / 24, 32.0f / 40}));
}

// An image already at its target size must be moved through, not copied.
TEST(ResizeForDetection, UnchangedImageKeepsItsBuffer) {
  // Both sides are multiples of 32, below the limit, and add up to more than 64, so neither
  // padding nor resizing applies.
  RgbImage img = pattern(64, 96);
  const uint8_t* before = img.data.data();
  auto [image, shape] =
      resize_for_detection(DynamicImage(std::move(img)), limit_side(LimitMode::Max, 960));
  EXPECT_EQ(std::get<RgbImage>(image).data.data(), before);
}

// The format changes to RGB only on the padding path; a plain resize keeps the alpha channel. Here
// 100 / 32 = 3.1 gives 96 and 50 / 32 = 1.6 gives 64.
TEST(ResizeForDetection, ResizedImageKeepsItsFormat) {
  auto [image, shape] =
      resize_for_detection(DynamicImage(RgbaImage(100, 50)), limit_side(LimitMode::Max, 960));
  EXPECT_TRUE(std::holds_alternative<RgbaImage>(image));
  EXPECT_EQ(width_of(image), 96u);
  EXPECT_EQ(height_of(image), 64u);  // 50 rounds to 64
}

// The first call stays under the cap and must log nothing, so the single event afterwards belongs
// to the second.
TEST(ResizeForDetection, WarnsWhenOverMaxSide) {
  testing::ScopedLogSink sink;
  (void)resize_for_detection(DynamicImage(pattern(2000, 1000)), limit_side(LimitMode::Max, 960));
  EXPECT_TRUE(sink.events().empty());
  (void)resize_for_detection(DynamicImage(pattern(100, 1000)), limit_side(LimitMode::Min, 800));
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].target, kTarget);
  // The message gives height first and reports the size before the cap is applied: 100x1000
  // enlarged eightfold.
  EXPECT_EQ(events[0].message,
            "Resized image size (8000x800) exceeds max_side_limit of 4000. Resizing to fit within "
            "limit.");
}

// Overrides replace single settings and leave the rest to the config: with the limit and mode
// overridden, the cap of 4000 still holds until it is overridden as well.
TEST(DetectionTargetSize, DefaultsAndOverrides) {
  DetResizeConfig defaults;  // 960, Min, 4000
  // 960 / 300 = 3.2 gives 1600x960, both already multiples of 32.
  EXPECT_EQ(detection_target_size(500, 300, defaults), (DetTargetSize{1600, 960}));

  DetResizeConfig config = limit_side(LimitMode::Max, 960);
  // Max does not enlarge, so the sides are just rounded: 500 / 32 = 15.6 gives 512, 300 / 32 = 9.4
  // gives 288.
  EXPECT_EQ(detection_target_size(500, 300, config), (DetTargetSize{512, 288}));
  DetResizeOverrides overrides;
  overrides.limit_side = 736;
  overrides.limit_mode = LimitMode::Min;
  EXPECT_EQ(detection_target_size(500, 300, config, overrides), (DetTargetSize{1216, 736}));
  overrides.max_side_limit = 1000;
  // Opened after the calls above, so the one event counted below comes from the capped call.
  testing::ScopedLogSink sink;
  // 1226 x 736 over 1000: scaled by 1000 / 1226 to 999 x 600, which round to 992 x 608.
  EXPECT_EQ(detection_target_size(500, 300, config, overrides), (DetTargetSize{992, 608}));
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].message,
            "Resized image size (736x1226) exceeds max_side_limit of 1000. Resizing to fit within "
            "limit.");
}

// These modes round differently from the limit-side one. A ratio-keeping fixed height leaves the
// height as given and takes the width up to a multiple of 32: 70 * 48 / 50 = 67 becomes 96, where
// the nearest multiple would be 64. The long-side mode works in steps of 128: 1000x500 scales to
// 960x480, then becomes 1024x512.
TEST(DetectionTargetSize, OtherModes) {
  struct Case {
    const char* what;
    DetResizeMode mode;
    uint32_t w, h;
    DetTargetSize want;
  };
  // FixedSize takes height before width, while DetTargetSize is width first, hence {64, 32}
  // against {32, 64}. A source height of 0 gives width 0 instead of a division by zero.
  const Case cases[] = {
      {"fixed height, ratio kept", DetResizeMode::FixedHeight{true, 48, 0}, 100, 50, {96, 48}},
      {"fixed height, 67 rounds up to 96",
       DetResizeMode::FixedHeight{true, 48, 0},
       70,
       50,
       {96, 48}},
      {"fixed height, exact multiple stays",
       DetResizeMode::FixedHeight{true, 32, 0},
       64,
       32,
       {64, 32}},
      {"fixed height of a zero-height image",
       DetResizeMode::FixedHeight{true, 48, 0},
       100,
       0,
       {0, 48}},
      {"fixed height and width", DetResizeMode::FixedHeight{false, 48, 100}, 7, 900, {100, 48}},
      {"long side, multiples of 128", DetResizeMode::LongSide{960}, 1000, 500, {1024, 512}},
      {"long side upscales", DetResizeMode::LongSide{256}, 40, 30, {256, 256}},  // 192 -> 256
      {"fixed size", DetResizeMode::FixedSize{64, 32}, 500, 500, {32, 64}},
  };
  for (const Case& c : cases) {
    DetResizeConfig config;
    config.mode = c.mode;
    EXPECT_EQ(detection_target_size(c.w, c.h, config), c.want) << c.what;
  }
  DetResizeConfig config;
  // Neither 48 nor 80 is a multiple of 32: a fixed size is used as given.
  config.mode = DetResizeMode::FixedSize{48, 80};
  auto [image, shape] = resize_for_detection(DynamicImage(pattern(100, 100)), config);
  EXPECT_EQ(width_of(image), 80u);
  EXPECT_EQ(shape, (DetShapeInfo{100, 100, 0.48f, 0.8f}));
  EXPECT_EQ(config.mode.code(), 3);
}

// Side arithmetic near 2^32: in 32 bits, rounding UINT32_MAX to a multiple of 32 wraps to 0
// (and so to a 32-pixel side), and height * width overflows. Every target is the mode's own,
// however large; only one whose float tensor cannot be indexed is refused, by the check.
TEST(DetectionTargetSize, HugeSidesSaturateAndKeepTheModesSize) {
  struct Case {
    const char* what;
    DetResizeConfig config;
    uint32_t w, h;
    DetTargetSize want;
    bool holdable;
  };
  DetResizeConfig huge_limit = limit_side(LimitMode::Long, UINT32_MAX);
  // The cap is raised too; otherwise it would shrink the target and log a warning.
  huge_limit.max_side_limit = UINT32_MAX;
  DetResizeConfig at_9000 = limit_side(LimitMode::Max, 9000);
  at_9000.max_side_limit = 9000;
  DetResizeConfig fixed64, fixed1, long_huge, fixed_huge, fixed_thin;
  fixed64.mode = DetResizeMode::FixedHeight{true, 64, 0};
  fixed1.mode = DetResizeMode::FixedHeight{true, 1, 0};
  long_huge.mode = DetResizeMode::LongSide{UINT32_MAX};
  fixed_huge.mode = DetResizeMode::FixedSize{UINT32_MAX, UINT32_MAX};
  fixed_thin.mode = DetResizeMode::FixedSize{1, 1u << 30};
  DetResizeConfig fixed_long, fixed_zero;
  fixed_long.mode = DetResizeMode::FixedSize{32, 100000};
  fixed_zero.mode = DetResizeMode::FixedSize{UINT32_MAX, 0};
  // 4294967264 is 2^32 - 32, the largest multiple of 32 that fits in 32 bits, and 4294967168 is
  // 2^32 - 128, the same for 128. In the height * width row, 2^27 * 64 = 2^33 needs a wider type
  // before the division by 2^20 gives 8192. The check looks at the whole tensor, not at one side:
  // a width of 2^30 passes at height 1, and a zero side makes the tensor empty.
  const Case cases[] = {
      {"9000 square with limit and cap 9000", at_9000, 9000, 9000, {8992, 8992}, true},
      {"limit near 2^32", huge_limit, 64, 64, {4294967264u, 4294967264u}, false},
      {"height * width beyond 32 bits", fixed64, 1u << 27, 1u << 20, {8192, 64}, true},
      {"round-up beyond 32 bits", fixed1, UINT32_MAX, 1, {4294967264u, 1}, true},
      {"long side near 2^32", long_huge, 100, 100, {4294967168u, 4294967168u}, false},
      {"fixed size near 2^32", fixed_huge, 10, 10, {UINT32_MAX, UINT32_MAX}, false},
      {"thin fixed size", fixed_thin, 10, 10, {1u << 30, 1}, true},
      {"one long side", fixed_long, 10, 10, {100000, 32}, true},
      {"zero side stays zero", fixed_zero, 10, 10, {0, UINT32_MAX}, true},
  };
  for (const Case& c : cases) {
    // A new sink per case, so an event from one row cannot count against the next.
    testing::ScopedLogSink sink;
    const DetTargetSize t = detection_target_size(c.w, c.h, c.config);
    EXPECT_EQ(t, c.want) << c.what << ": got " << t.width << "x" << t.height;
    EXPECT_TRUE(sink.events().empty()) << c.what << ": nothing is shrunk";
    const Result<void> check = check_detection_target(t);
    EXPECT_EQ(check.ok(), c.holdable) << c.what;
    if (!check.ok()) {
      const auto* e = check.error().as<EngineError::InvalidInput>();
      ASSERT_NE(e, nullptr) << c.what;
      EXPECT_NE(e->message.find(std::to_string(t.width) + "x" + std::to_string(t.height)),
                std::string::npos)
          << e->message;
    }
  }
}

TEST(ResizeBatchForDetection, InputOrderAndThreadCountIndependence) {
  // Builds the images afresh for each call, because the batch is handed over to the resizer. The
  // mix covers shrinking, padding, an unchanged image and plain rounding, so the items differ in
  // cost and in format.
  auto batch = [] {
    std::vector<DynamicImage> images;
    images.emplace_back(pattern(2000, 1000));
    images.emplace_back(GrayImage(20, 10));
    images.emplace_back(RgbaImage(64, 64));
    images.emplace_back(pattern(500, 300));
    images.emplace_back(pattern(1000, 3000));
    return images;
  };
  const DetResizeConfig config = limit_side(LimitMode::Max, 960);
  DetResizedBatch one, many;
  {
    ScopedThreadLimit limit(1);
    one = resize_batch_for_detection(config, batch());
  }
  {
    ScopedThreadLimit limit(std::max(2u, std::thread::hardware_concurrency()));
    many = resize_batch_for_detection(config, batch());
  }
  // In input order and width first, so a result stored under another index shows up as a wrong
  // size.
  const DetTargetSize want[] = {{960, 480}, {32, 32}, {64, 64}, {512, 288}, {320, 960}};
  ASSERT_EQ(many.images.size(), 5u);
  ASSERT_EQ(many.shapes.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(width_of(many.images[i]), want[i].width) << "image " << i;
    EXPECT_EQ(height_of(many.images[i]), want[i].height) << "image " << i;
  }
  EXPECT_EQ(many.shapes[1], (DetShapeInfo{10, 20, 1, 1, 32, 32}));
  EXPECT_TRUE(std::holds_alternative<RgbImage>(many.images[1]));
  EXPECT_TRUE(std::holds_alternative<RgbaImage>(many.images[2]));
  EXPECT_EQ(one.images, many.images);
  EXPECT_EQ(one.shapes, many.shapes);
  for (size_t i = 0; i < 5; ++i) {
    // Resizing an image alone must give the same result as resizing it within the batch.
    DynamicImage alone = resize_for_detection(batch()[i], config).image;
    EXPECT_EQ(many.images[i], alone) << "image " << i;
  }
  EXPECT_TRUE(resize_batch_for_detection(config, {}).images.empty());
}

}  // namespace
}  // namespace vorn_ocr_core
