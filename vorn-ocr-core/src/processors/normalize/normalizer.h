// ImageNormalizer: a batch of equally sized images -> one f32 tensor a model takes as input.
// Each value is byte * alpha[c] + beta[c] with alpha = scale / std and beta = -mean / std per
// output channel, laid out as planes (N, 3, H, W) or interleaved (N, H, W, 3).
//
//   auto norm = ImageNormalizer::create(1.0f / 255.0f, mean, std_dev, false, /*swap_rb=*/true);
//   if (!norm) return norm.error();                   // ConfigError on a bad coefficient
//   VORN_TRY(Array4 x, norm->normalize_batch(to_dynamic_images(std::move(images))));
//
// A normaliser is immutable and may be shared by any number of threads. Large batches are
// filled on the shared data-parallel pool; the result never depends on the thread count.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "core/ndarray.h"
#include "core/result.h"
#include "image/image.h"

namespace vorn_ocr_core {

class ImageNormalizer {
 public:
  // Missing values default to scale 1/255, mean (0.485, 0.456, 0.406), std (0.229, 0.224,
  // 0.225). Answers ConfigError when scale <= 0, mean or std does not have 3 entries, or an std
  // entry is <= 0 (NaN passes every check).
  static Result<ImageNormalizer> create(std::optional<float> scale,
                                        std::optional<std::vector<float>> mean,
                                        std::optional<std::vector<float>> std_dev,
                                        bool channels_last, bool swap_rb);

  // The images are taken over and released. An empty list gives shape (0, 0, 0, 0); images of
  // different sizes give InvalidInput.
  Result<Array4> normalize_batch(std::vector<DynamicImage> images) const;

  // Multiplier and offset of output channel c.
  const std::array<float, 3>& alpha() const { return alpha_; }
  const std::array<float, 3>& beta() const { return beta_; }
  bool channels_last() const { return channels_last_; }
  // Output channel c reads input channel 2 - c (blue first for an RGB image).
  bool swap_rb() const { return swap_rb_; }

 private:
  ImageNormalizer(std::array<float, 3> alpha, std::array<float, 3> beta, bool channels_last,
                  bool swap_rb)
      : alpha_(alpha), beta_(beta), channels_last_(channels_last), swap_rb_(swap_rb) {}

  std::array<float, 3> alpha_;
  std::array<float, 3> beta_;
  bool channels_last_;
  bool swap_rb_;
};

// Fills `out` (exactly 3 * width * height values) with the normalised image in the
// normaliser's layout. `image` must hold 3 * width * height bytes; a violation of either is a
// programming error and aborts.
void normalize_image_into(const ImageNormalizer& normalizer, const RgbImage& image,
                          std::span<float> out);

// Image i fills buffer[i * slice_len, (i + 1) * slice_len) on the data-parallel pool; every
// image must have slice_len / 3 pixels and the buffer room for every slice.
void normalize_images_parallel(std::span<float> buffer, size_t slice_len,
                               std::span<const RgbImage> images, const ImageNormalizer& normalizer);

// Every image as 8-bit RGB, in order; RGB images are moved without copying their pixels.
std::vector<RgbImage> to_rgb8_images(std::vector<DynamicImage> images);

// The images as any-format values of the RGB kind, without copying pixels.
std::vector<DynamicImage> to_dynamic_images(std::vector<RgbImage> images);

}  // namespace vorn_ocr_core
