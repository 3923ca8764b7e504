/*
 * Turns an image's size into a detector target size, resamples the image to it and records the
 * ratios that map boxes back. The configured mode selects the sizing rule, and per-call overrides
 * reach the side-limit rule alone. Tiny images are padded first, so the target and both ratios
 * refer to the padded size, while the record keeps the size from before the padding. The batch
 * call runs the same path for each image on the pool and then splits the results into two parallel
 * vectors.
 */
#include "processors/detection/resize_detection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/log.h"
#include "core/numeric.h"
#include "core/parallel.h"
#include "image/ops.h"

namespace vorn_ocr_core {
namespace {

constexpr const char* kLogTarget = "vorn_ocr_core::processors::resize_detection";

// Filled by position, width first. FixedHeight and FixedSize declare height before width, so their
// fields are passed by name when a Size is built.
struct Size {
  uint32_t w;
  uint32_t h;
};

// The largest multiple of `unit` (a power of two) that a 32-bit side can hold.
constexpr uint64_t max_multiple(uint64_t unit) {
  return uint64_t{UINT32_MAX} / unit * unit;
}

// Nearest multiple of 32, halves up, at least 32.
uint32_t round_to_32(uint32_t v) {
  // Adding 16 before clearing the low five bits rounds to nearest: 47 gives 32 and 48 gives 64,
  // while 15 gives 0, which the next line lifts to 32. The 64-bit sum keeps a side near 2^32 from
  // wrapping to a small one.
  const uint64_t r = std::min((uint64_t{v} + 16) & ~uint64_t{31}, max_multiple(32));
  return r < 33 ? 32 : static_cast<uint32_t>(r);
}

// Next multiple of `unit` at or above v (0 stays 0).
uint32_t round_up_to(uint64_t v, uint64_t unit) {
  return static_cast<uint32_t>(std::min((v + unit - 1) / unit * unit, max_multiple(unit)));
}

Size limit_side_target(Size in, const DetResizeConfig& config,
                       const DetResizeOverrides& overrides) {
  // Each setting is resolved on its own: the override first, then the configuration, then the
  // default. A call can therefore replace the limit and keep the configured mode.
  const uint32_t limit = overrides.limit_side.value_or(config.limit_side.value_or(960));
  const LimitMode mode = overrides.limit_mode.value_or(config.limit_mode.value_or(LimitMode::Min));
  const uint32_t max_side = overrides.max_side_limit.value_or(config.max_side_limit);

  const float flimit = static_cast<float>(limit);
  const uint32_t lo = std::min(in.w, in.h), hi = std::max(in.w, in.h);
  // Stays 1 when Min or Max is already satisfied. With Min and a limit of 960, a 1280 x 720 image
  // gets 960 / 720, so its width becomes about 1706 and is rounded to 1696 at the end; the height
  // is 960.
  float ratio = 1.0f;
  switch (mode) {
    case LimitMode::Min:
      if (lo < limit) ratio = flimit / static_cast<float>(lo);
      break;
    case LimitMode::Max:
      if (hi > limit) ratio = flimit / static_cast<float>(hi);
      break;
    case LimitMode::Long:
      ratio = flimit / static_cast<float>(hi);
      break;
  }
  uint32_t new_h = saturating_cast<uint32_t>(static_cast<float>(in.h) * ratio);
  uint32_t new_w = saturating_cast<uint32_t>(static_cast<float>(in.w) * ratio);

  const uint32_t longest = std::max(new_h, new_w);
  if (longest > max_side) {
    if (log::enabled(log::Level::Warn)) {
      log::emit(log::Level::Warn, kLogTarget,
                "Resized image size (" + std::to_string(new_h) + "x" + std::to_string(new_w) +
                    ") exceeds max_side_limit of " + std::to_string(max_side) +
                    ". Resizing to fit within limit.");
    }
    // One factor for both sides keeps the aspect ratio: 8000 x 4800 under a cap of 4000 gets 0.5
    // and becomes 4000 x 2400. Rounding to 32 comes after the cap.
    const float s = static_cast<float>(max_side) / static_cast<float>(longest);
    new_h = saturating_cast<uint32_t>(static_cast<float>(new_h) * s);
    new_w = saturating_cast<uint32_t>(static_cast<float>(new_w) * s);
  }
  return {round_to_32(new_w), round_to_32(new_h)};
}

Size mode_target(Size in, const DetResizeConfig& config, const DetResizeOverrides& overrides) {
  return std::visit(
      [&](const auto& m) -> Size {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, DetResizeMode::LimitSide>) {
          return limit_side_target(in, config, overrides);
        } else if constexpr (std::is_same_v<M, DetResizeMode::FixedHeight>) {
          if (!m.keep_ratio) return {m.width, m.height};
          // Multiplying before dividing keeps precision, and the product of two 32-bit values fits
          // 64 bits. For height 64, a 100 x 30 image gives 213, rounded up to 224; the fixed
          // height is not rounded.
          const uint64_t w = in.h == 0 ? 0 : uint64_t{m.height} * in.w / in.h;
          return {round_up_to(w, 32), m.height};
        } else if constexpr (std::is_same_v<M, DetResizeMode::LongSide>) {
          const float ratio =
              static_cast<float>(m.long_side) / static_cast<float>(std::max(in.w, in.h));
          const uint32_t h = saturating_cast<uint32_t>(static_cast<float>(in.h) * ratio);
          const uint32_t w = saturating_cast<uint32_t>(static_cast<float>(in.w) * ratio);
          // For a long side of 960, a 1000 x 500 image scales to about 960 x 480 and becomes 1024
          // x 512, so the result can exceed long_side.
          return {round_up_to(w, 128), round_up_to(h, 128)};
        } else {
          return {m.width, m.height};
        }
      },
      config.mode.value);
}

}  // namespace

DetTargetSize detection_target_size(uint32_t width, uint32_t height, const DetResizeConfig& config,
                                    const DetResizeOverrides& overrides) {
  const Size t = mode_target({width, height}, config, overrides);
  return {t.w, t.h};
}

Result<void> check_detection_target(DetTargetSize target) {
  // The largest of the buffers an image becomes: its 3 x H x W floats.
  uint64_t bytes = 0;
  // Width times height cannot overflow 64 bits, but the factor of 12 bytes can. A target of 2^30 x
  // 2^30 survives both products and is refused by the signed limit.
  if (__builtin_mul_overflow(uint64_t{target.width}, uint64_t{target.height}, &bytes) ||
      __builtin_mul_overflow(bytes, uint64_t{3 * sizeof(float)}, &bytes) ||
      bytes > static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max())) {
    return invalid_input("Detection input of " + std::to_string(target.width) + "x" +
                         std::to_string(target.height) +
                         " pixels is too large to be held in memory");
  }
  return {};
}

DetResized resize_for_detection(DynamicImage image, const DetResizeConfig& config,
                                const DetResizeOverrides& overrides) {
  const uint32_t w0 = image_width(image), h0 = image_height(image);
  DetShapeInfo shape{static_cast<float>(h0), static_cast<float>(w0), 1.0f, 1.0f};
  // A 40 x 20 image lands on a 40 x 32 canvas. The canvas fields are set only here, so 0 x 0 marks
  // an unpadded image.
  if (uint64_t{w0} + h0 <= 63) {
    RgbImage canvas(std::max(w0, 32u), std::max(h0, 32u));
    paste(canvas, to_rgb8(std::move(image)), 0, 0);
    shape.canvas_h = static_cast<float>(canvas.height);
    shape.canvas_w = static_cast<float>(canvas.width);
    image = std::move(canvas);
  }
  const Size in{image_width(image), image_height(image)};
  const DetTargetSize target = detection_target_size(in.w, in.h, config, overrides);

  if (target.width == in.w && target.height == in.h) return {std::move(image), shape};
  // Taken from the rounded target, so the axes can differ: the 40 x 32 canvas above, with Min and
  // 960, becomes 1216 x 960, giving ratio_w 30.4 and ratio_h 30.
  shape.ratio_h = static_cast<float>(target.height) / static_cast<float>(in.h);
  shape.ratio_w = static_cast<float>(target.width) / static_cast<float>(in.w);
  return {resize(image, target.width, target.height, config.filter), shape};
}

DetResizedBatch resize_batch_for_detection(const DetResizeConfig& config,
                                           std::vector<DynamicImage> images,
                                           const DetResizeOverrides& overrides) {
  // Each task moves out of its own element only, so the tasks need no lock.
  std::vector<DetResized> done = parallel_map<DetResized>(images.size(), [&](size_t i) {
    return resize_for_detection(std::move(images[i]), config, overrides);
  });
  DetResizedBatch out;
  out.images.reserve(done.size());
  out.shapes.reserve(done.size());
  for (DetResized& d : done) {
    out.images.push_back(std::move(d.image));
    out.shapes.push_back(d.shape);
  }
  return out;
}

}  // namespace vorn_ocr_core
