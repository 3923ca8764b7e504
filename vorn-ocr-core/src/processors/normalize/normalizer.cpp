/*
 * Turns a batch of equally sized images into one float tensor by applying a multiplier and an
 * offset per output channel. The coefficients are worked out once at creation, so the pixel loops
 * do no division. normalize_batch converts the images to RGB, checks sizes and byte counts,
 * allocates one buffer, and fills one slice per image, either in turn or on the pool. Those checks
 * must come first, because the filling functions abort on a mismatch instead of returning an
 * error.
 */
#include "processors/normalize/normalizer.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/format.h"
#include "core/parallel.h"
#include "processors/kernels/kernels.h"

namespace vorn_ocr_core {
namespace {

// Batches up to this many values stay on the caller's thread: the pool costs more than it saves.
constexpr size_t kParallelThreshold = 0x40000;

EngineError config_error(std::string message) {
  return EngineError::ConfigError{std::move(message)};
}

// 3 * width * height, or false when it does not fit in size_t.
bool slice_length(const RgbImage& image, size_t& out) {
  // The product of the sides can fit while the factor 3 still overflows, so both steps are
  // checked. After false, `out` may hold a wrapped value and must not be used.
  size_t pixels = 0;
  if (__builtin_mul_overflow(size_t{image.width}, size_t{image.height}, &pixels)) return false;
  return !__builtin_mul_overflow(pixels, size_t{3}, &out);
}

EngineError tensor_formation_error(ShapeError error) {
  return tensor_operation_error("unknown", {}, {}, "Failed to create batch normalization tensor",
                                error);
}

}  // namespace

Result<ImageNormalizer> ImageNormalizer::create(std::optional<float> scale,
                                                std::optional<std::vector<float>> mean,
                                                std::optional<std::vector<float>> std_dev,
                                                bool channels_last, bool swap_rb) {
  const float s = scale.value_or(1.0f / 255.0f);
  const std::vector<float> m = mean ? std::move(*mean) : std::vector<float>{0.485f, 0.456f, 0.406f};
  const std::vector<float> d =
      std_dev ? std::move(*std_dev) : std::vector<float>{0.229f, 0.224f, 0.225f};

  // Written as comparisons that a NaN passes.
  if (s <= 0.0f) return config_error("Scale must be greater than 0");
  if (m.size() != 3)
    return config_error("Mean must have exactly 3 elements (3-channel normalization)");
  if (d.size() != 3)
    return config_error("Std must have exactly 3 elements (3-channel normalization)");
  for (size_t i = 0; i < 3; ++i) {
    if (d[i] <= 0.0f) {
      return config_error("Standard deviation at index " + std::to_string(i) +
                          " must be greater than 0, got " + format_f32(d[i]));
    }
  }

  std::array<float, 3> alpha{};
  std::array<float, 3> beta{};
  // With the default scale, mean and std, channel 0 gets alpha 0.01712 and beta -2.1179, so byte 0
  // maps to -2.1179 and byte 255 to about 2.2489.
  for (size_t c = 0; c < 3; ++c) {
    alpha[c] = s / d[c];  // a true division, so the coefficients match across builds
    beta[c] = (-m[c]) / d[c];
  }
  return ImageNormalizer(alpha, beta, channels_last, swap_rb);
}

void normalize_image_into(const ImageNormalizer& normalizer, const RgbImage& image,
                          std::span<float> out) {
  size_t len = 0;
  if (!slice_length(image, len) || out.size() != len || image.data.size() != len) std::abort();
  const size_t pixels = len / 3;
  const auto& alpha = normalizer.alpha();
  const auto& beta = normalizer.beta();
  const bool swap = normalizer.swap_rb();
  const std::span<const uint8_t> src(image.data);

  if (!normalizer.channels_last()) {
    for (size_t c = 0; c < 3; ++c) {
      // Only the source channel is swapped; alpha, beta and the plane stay those of output channel
      // c. For a 2 x 2 image, plane 1 starts at value 4 and, swapped or not, reads channel 1.
      const size_t channel = swap ? 2 - c : c;
      extract_channel_affine(src, channel, alpha[c], beta[c], out.subspan(c * pixels, pixels));
    }
    return;
  }

  const size_t s0 = swap ? 2 : 0;
  const size_t s2 = swap ? 0 : 2;
  const uint8_t* px = src.data();
  float* o = out.data();
  for (size_t p = 0; p < pixels; ++p, px += 3, o += 3) {
    // Product and sum rounded separately (the library is built without contraction).
    const float p0 = static_cast<float>(px[s0]) * alpha[0];
    const float p1 = static_cast<float>(px[1]) * alpha[1];
    const float p2 = static_cast<float>(px[s2]) * alpha[2];
    o[0] = p0 + beta[0];
    o[1] = p1 + beta[1];
    o[2] = p2 + beta[2];
  }
}

void normalize_images_parallel(std::span<float> buffer, size_t slice_len,
                               std::span<const RgbImage> images,
                               const ImageNormalizer& normalizer) {
  // Dividing avoids the overflow that images.size() * slice_len could have, and a zero slice_len
  // is skipped before the division. A buffer of 25 values with slices of 12 has room for two
  // images, so a third aborts.
  if (slice_len != 0 && buffer.size() / slice_len < images.size()) std::abort();
  parallel_for(images.size(), [&](size_t i) {
    // The slices are disjoint and the normalizer is only read, so the tasks need no lock.
    normalize_image_into(normalizer, images[i], buffer.subspan(i * slice_len, slice_len));
  });
}

std::vector<RgbImage> to_rgb8_images(std::vector<DynamicImage> images) {
  std::vector<RgbImage> out;
  out.reserve(images.size());
  for (DynamicImage& image : images) out.push_back(to_rgb8(std::move(image)));
  return out;
}

std::vector<DynamicImage> to_dynamic_images(std::vector<RgbImage> images) {
  std::vector<DynamicImage> out;
  out.reserve(images.size());
  for (RgbImage& image : images) out.emplace_back(std::in_place_type<RgbImage>, std::move(image));
  return out;
}

Result<Array4> ImageNormalizer::normalize_batch(std::vector<DynamicImage> images) const {
  const size_t n = images.size();
  // Must return before rgb[0] is read below.
  if (n == 0) return Array4::zeros({0, 0, 0, 0});

  const std::vector<RgbImage> rgb = to_rgb8_images(std::move(images));
  const uint32_t w = rgb[0].width;
  const uint32_t h = rgb[0].height;
  for (size_t i = 1; i < n; ++i) {
    if (rgb[i].width != w || rgb[i].height != h) {
      return invalid_input(
          "All images in batch must have the same dimensions. Image 0: " + std::to_string(w) + "x" +
          std::to_string(h) + ", Image " + std::to_string(i) + ": " + std::to_string(rgb[i].width) +
          "x" + std::to_string(rgb[i].height));
    }
  }

  size_t slice = 0;
  size_t total = 0;
  // Image 0 stands for the whole batch, since the sizes are known to be equal here. The last bound
  // keeps the byte count within PTRDIFF_MAX, above which the vector's constructor would throw.
  if (!slice_length(rgb[0], slice) || __builtin_mul_overflow(slice, n, &total) ||
      total > static_cast<size_t>(PTRDIFF_MAX) / sizeof(float)) {
    return tensor_formation_error(ShapeError(ShapeError::Kind::Overflow));
  }
  // A pixel buffer that does not match its size would be read out of bounds.
  for (size_t i = 0; i < n; ++i) {
    if (rgb[i].data.size() != slice) {
      return invalid_input("Image " + std::to_string(i) + " holds " +
                           std::to_string(rgb[i].data.size()) + " bytes, expected " +
                           std::to_string(slice) + " for " + std::to_string(w) + "x" +
                           std::to_string(h));
    }
  }

  std::vector<float> buffer(total, 0.0f);
  // A single image stays on this thread, since the pool is handed whole images. Two 224 x 224
  // images make 301056 values, above the threshold of 262144, and go to the pool.
  if (n == 1 || total <= kParallelThreshold) {
    for (size_t i = 0; i < n; ++i)
      normalize_image_into(*this, rgb[i], std::span<float>(buffer).subspan(i * slice, slice));
  } else {
    normalize_images_parallel(buffer, slice, rgb, *this);
  }

  const Dims<4> shape = channels_last_ ? Dims<4>{n, h, w, 3} : Dims<4>{n, 3, h, w};
  auto formed = Array4::from_shape_vec(shape, std::move(buffer));
  // The error is tested first because std::get would throw on the other alternative.
  if (auto* error = std::get_if<ShapeError>(&formed)) return tensor_formation_error(*error);
  return std::get<Array4>(std::move(formed));
}

}  // namespace vorn_ocr_core
