// Detection resize: picks each image's detector input size and resizes it.
//
//   DetResizeConfig config;                          // LimitSide, limit 960, Min, cap 4000
//   config.limit_mode = LimitMode::Max;
//   auto [image, shape] = resize_for_detection(std::move(input), config);
//   auto [images, shapes] = resize_batch_for_detection(config, std::move(inputs));
//
// Neither call reports an error: every image yields a resized image and a shape record. Images
// whose sides add up to 63 or less are first padded onto a black RGB canvas of at least 32 x 32
// at the top-left. An image that already has its target size is moved through unchanged.
//
// Targets too large to hold: every side computation is done in 64 bits and saturates at the
// largest multiple of the mode's rounding unit that fits in 32 bits. Any other size is the
// mode's own; check_detection_target tells the caller whether a target can be held at all.
//
// The batch call spreads the images over the shared pool, one item per image; the configuration
// is only read, so one configuration may serve concurrent calls.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "image/image.h"
#include "image/resize.h"
#include "processors/detection/limit_mode.h"

namespace vorn_ocr_core {

// Per-image record of the detection resize: the four values that map boxes back, then the
// padding canvas.
struct DetShapeInfo {
  float src_h = 0;    // height as passed in, before any padding
  float src_w = 0;    // width as passed in, before any padding
  float ratio_h = 1;  // resized height / height after padding
  float ratio_w = 1;  // resized width / width after padding
  // The black canvas a tiny image was padded onto (its size after padding); 0 x 0 when the
  // image was not padded. Post-processing maps boxes through it.
  float canvas_h = 0;
  float canvas_w = 0;

  bool operator==(const DetShapeInfo&) const = default;
};

// How the target size is chosen, with each mode's own parameters; code() is the mode's byte.
struct DetResizeMode {
  // Uses the configuration's limit_side, limit_mode and max_side_limit; sides become
  // multiples of 32.
  struct LimitSide {
    bool operator==(const LimitSide&) const = default;
  };
  // Height fixed; the width follows the aspect ratio (rounded up to a multiple of 32) or is
  // fixed too. With keep_ratio, an image of height 0 gets width 0.
  struct FixedHeight {
    bool keep_ratio = true;
    uint32_t height = 0;
    uint32_t width = 0;  // used when keep_ratio is false
    bool operator==(const FixedHeight&) const = default;
  };
  // The longer side scaled to long_side; sides rounded up to multiples of 128.
  struct LongSide {
    uint32_t long_side = 0;
    bool operator==(const LongSide&) const = default;
  };
  struct FixedSize {
    uint32_t height = 0;
    uint32_t width = 0;
    bool operator==(const FixedSize&) const = default;
  };
  using Variant = std::variant<LimitSide, FixedHeight, LongSide, FixedSize>;

  Variant value = LimitSide{};

  DetResizeMode() = default;
  template <class V, class = std::enable_if_t<std::is_constructible_v<Variant, V&&>>>
  DetResizeMode(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit on purpose

  uint8_t code() const { return static_cast<uint8_t>(value.index()); }
  template <class V>
  const V* as() const {
    return std::get_if<V>(&value);
  }
  bool operator==(const DetResizeMode&) const = default;
};

struct DetResizeConfig {
  std::optional<uint32_t> limit_side;   // absent: 960
  DetResizeMode mode;                   // LimitSide
  uint32_t max_side_limit = 4000;       // upper bound of the longer side (LimitSide)
  std::optional<LimitMode> limit_mode;  // absent: Min
  FilterType filter = FilterType::Triangle;
};

// One call's replacements for the configuration's LimitSide settings.
struct DetResizeOverrides {
  std::optional<uint32_t> limit_side;
  std::optional<LimitMode> limit_mode;
  std::optional<uint32_t> max_side_limit;
};

struct DetResized {
  DynamicImage image;  // keeps its pixel format; a padded image is RGB
  DetShapeInfo shape;
};

struct DetResizedBatch {
  std::vector<DynamicImage> images;  // in input order
  std::vector<DetShapeInfo> shapes;  // in input order
};

struct DetTargetSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const DetTargetSize&) const = default;
};

// The size an image of `width` x `height` (after the padding of tiny images) is resized to;
// logs the same warning as resize_for_detection.
DetTargetSize detection_target_size(uint32_t width, uint32_t height, const DetResizeConfig& config,
                                    const DetResizeOverrides& overrides = {});

// InvalidInput when a target's 3 x H x W float tensor cannot be indexed (its byte count does not
// fit a signed 64-bit size); every other target is held.
Result<void> check_detection_target(DetTargetSize target);

DetResized resize_for_detection(DynamicImage image, const DetResizeConfig& config,
                                const DetResizeOverrides& overrides = {});

DetResizedBatch resize_batch_for_detection(const DetResizeConfig& config,
                                           std::vector<DynamicImage> images,
                                           const DetResizeOverrides& overrides = {});

}  // namespace vorn_ocr_core
