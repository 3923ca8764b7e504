/*
 * Straightens document images with the UVDoc model and returns them at their original sizes.
 * rectify_documents chains three steps: preprocessing records each source size and resizes to the
 * model's input shape, the forward step runs the session, and postprocessing turns the output
 * planes into RGB images and scales them back. The recorded sizes travel beside the tensor because
 * the source images are consumed on the way. Conversion has a vectorised path for contiguous
 * output and an indexed one for other layouts, and both must give the same bytes.
 */
#include "models/rectification/uvdoc.h"

#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "core/numeric.h"
#include "image/resize.h"
#include "models/model_forward.h"

namespace vorn_ocr_core {
namespace {

constexpr const char* kModelName = "UVDoc";

// Fractions are cut off, not rounded: 0.5 at scale 255 is 127.5 and becomes 127.
inline uint8_t quantise(float v, float scale) {
  return saturating_cast<uint8_t>(v * scale);
}

// Four lanes of GCC's generic vectors (one SSE register); each lane computes exactly the
// scalar quantise.
using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = int32_t __attribute__((vector_size(16)));

// Reads four floats from src, so the caller must have that many left.
inline Ints4 quantise4(const float* src, float scale) {
  Floats4 v;
  // memcpy puts no alignment demand on src, which may start at any float of a plane.
  std::memcpy(&v, src, sizeof v);
  v = v * scale;
  const Floats4 zero = {};
  // Adding a scalar to a vector applies it to each lane, giving four times 255.
  const Floats4 top = zero + 255.0f;
  v = v > zero ? v : zero;  // NaN fails the test and gives 0, as the scalar conversion does
  // Clamping has to come before the conversion, since a float outside the int32 range has no
  // defined result there.
  v = v < top ? v : top;
  return __builtin_convertvector(v, Ints4);  // in 0 .. 255 now, truncated toward zero
}

}  // namespace

UVDocConfig uvdoc_config_with_session(UVDocConfig config, SessionConfig session_config) {
  config.session_config = std::move(session_config);
  return config;
}

Result<UVDocModel> build_uvdoc_model(UVDocConfig config, const std::filesystem::path& model_path) {
  Result<ModelSession> session =
      config.session_config
          ? ModelSession::with_config(CommonModelConfig{std::move(config.session_config), {}},
                                      model_path, "image")
          : ModelSession::create(model_path, "image");
  if (!session) return std::move(session).error();
  // With mean 0 and deviation 1, the 1/255 scale is the only change to the values. The red-blue
  // swap matches the output side, where plane 0 is read as blue.
  VORN_TRY(ImageNormalizer normalizer,
           ImageNormalizer::create(1.0f / 255.0f, std::vector<float>{0.0f, 0.0f, 0.0f},
                                   std::vector<float>{1.0f, 1.0f, 1.0f}, /*channels_last=*/false,
                                   /*swap_rb=*/true));
  return UVDocModel(std::move(session).value(), normalizer, config.input_shape);
}

Result<std::vector<RgbImage>> rectify_documents(const UVDocModel& model,
                                                std::vector<RgbImage> images) {
  VORN_TRY(UVDocBatch batch, uvdoc_preprocess(model, std::move(images)));
  VORN_TRY(Array4 output, uvdoc_forward(model, batch.input));
  return uvdoc_postprocess(model, output, batch.source_sizes);
}

Result<UVDocBatch> uvdoc_preprocess(const UVDocModel& model, std::vector<RgbImage> images) {
  const UVDocInputShape& shape = model.input_shape();
  // A zero in either dimension turns resizing off, and images go to the normaliser at their own
  // size.
  const bool resizing = shape.height != 0 && shape.width != 0;
  // A configured side beyond 32 bits becomes the largest value instead of wrapping to a small one.
  const uint32_t width = saturating_narrow<uint32_t>(shape.width);
  const uint32_t height = saturating_narrow<uint32_t>(shape.height);
  UVDocBatch batch;
  batch.source_sizes.reserve(images.size());
  for (RgbImage& image : images) {
    // Must come before the resize, which overwrites the image and with it the original size.
    batch.source_sizes.push_back({image.width, image.height});
    if (resizing && (image.width != width || image.height != height)) {
      image = resize(image, width, height);
    }
  }
  VORN_TRY(batch.input, model.normalizer().normalize_batch(to_dynamic_images(std::move(images))));
  return batch;
}

Result<Array4> uvdoc_forward(const UVDocModel& model, const Array4& input) {
  return forward_first_output<4>(model.session(), input, kModelName);
}

Result<std::vector<RgbImage>> uvdoc_postprocess(const UVDocModel& model, const Array4& output,
                                                std::span<const SourceSize> source_sizes) {
  Result<std::vector<RgbImage>> converted = uvdoc_output_to_images(model.output_scale(), output);
  if (!converted) {
    // The conversion error is carried on as text inside a ConfigError, so its original kind is no
    // longer visible to the caller.
    return EngineError::ConfigError{"Failed to postprocess rectification output: " +
                                    converted.error().display()};
  }
  std::vector<RgbImage> images = std::move(converted).value();
  // The loop below indexes source_sizes by image, so a longer prediction batch would read past its
  // end.
  if (images.size() != source_sizes.size()) {
    return invalid_input(
        "Mismatched rectification batch sizes: predictions=" + std::to_string(images.size()) +
        ", originals=" + std::to_string(source_sizes.size()));
  }
  for (size_t i = 0; i < images.size(); ++i) {
    const SourceSize size = source_sizes[i];
    // A source with an empty side gives no size to scale back to, so the image stays at the
    // model's output size.
    if (size.width == 0 || size.height == 0) continue;
    if (images[i].width == size.width && images[i].height == size.height) continue;
    images[i] = resize(images[i], size.width, size.height);
  }
  return images;
}

Result<std::vector<RgbImage>> uvdoc_output_to_images(float scale,
                                                     ArrayView<const float, 4> output) {
  // Both converters read planes 0, 1 and 2 without checking, so the channel count is settled here.
  if (output.dim(1) != 3) return invalid_input("Expected 3 channels (RGB)");
  // An image side is 32-bit; a longer one would wrap (possible only with an empty batch or an
  // empty other side, since the data must exist).
  constexpr size_t kMaxSide = std::numeric_limits<uint32_t>::max();
  if (output.dim(2) > kMaxSide || output.dim(3) > kMaxSide) {
    return invalid_input("Rectification output of shape " + format_shape(shape_of(output.shape())) +
                         " is too large for an image");
  }
  // The contiguous version walks a raw pointer and is right only when the values lie in plain
  // row-major order.
  if (output.is_standard_layout()) return uvdoc_planes_to_images_contiguous(scale, output);
  return uvdoc_planes_to_images_general(scale, output);
}

Result<std::vector<RgbImage>> uvdoc_output_to_images(float scale, const Array4& output) {
  return uvdoc_output_to_images(scale, output.view());
}

// Reads through the view's own indexing, so it works whatever the strides. The planes come in
// blue, green, red order and the pixels are stored red first, hence index 2 for d[0].
std::vector<RgbImage> uvdoc_planes_to_images_general(float scale,
                                                     ArrayView<const float, 4> output) {
  const size_t batch = output.dim(0), height = output.dim(2), width = output.dim(3);
  std::vector<RgbImage> images;
  images.reserve(batch);
  for (size_t n = 0; n < batch; ++n) {
    RgbImage image(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    for (size_t y = 0; y < height; ++y) {
      for (size_t x = 0; x < width; ++x) {
        uint8_t* d = image.pixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
        d[0] = quantise(output(n, 2, y, x), scale);
        d[1] = quantise(output(n, 1, y, x), scale);
        d[2] = quantise(output(n, 0, y, x), scale);
      }
    }
    images.push_back(std::move(image));
  }
  return images;
}

// Treats a plane as one run of height * width values and ignores row ends, which works because
// neither the planes nor the image rows have gaps.
std::vector<RgbImage> uvdoc_planes_to_images_contiguous(float scale,
                                                        ArrayView<const float, 4> output) {
  const size_t batch = output.dim(0), height = output.dim(2), width = output.dim(3);
  const size_t plane = height * width;
  std::vector<RgbImage> images;
  images.reserve(batch);
  for (size_t n = 0; n < batch; ++n) {
    RgbImage image(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    // An image takes three planes: at 4 x 5, a plane is 20 values and image 1 starts at 60.
    const float* blue = output.data() + n * 3 * plane;
    const float* green = blue + plane;
    const float* red = green + plane;
    uint8_t* d = image.data.data();
    size_t i = 0;
    // Goes on only while four whole pixels remain. A plane of 10 takes two rounds for pixels 0 ..
    // 7 and leaves 8 and 9 to the loop below; each round writes 12 bytes.
    for (; i + 4 <= plane; i += 4, d += 12) {
      const Ints4 r = quantise4(red + i, scale);
      const Ints4 g = quantise4(green + i, scale);
      const Ints4 b = quantise4(blue + i, scale);
      for (int l = 0; l < 4; ++l) {
        // The lanes are already within 0 .. 255, so narrowing to a byte loses nothing.
        d[3 * l] = static_cast<uint8_t>(r[l]);
        d[3 * l + 1] = static_cast<uint8_t>(g[l]);
        d[3 * l + 2] = static_cast<uint8_t>(b[l]);
      }
    }
    // Finishes the last zero to three pixels with the scalar form, as quantise4 would read beyond
    // the plane.
    for (; i < plane; ++i, d += 3) {
      d[0] = quantise(red[i], scale);
      d[1] = quantise(green[i], scale);
      d[2] = quantise(blue[i], scale);
    }
    images.push_back(std::move(image));
  }
  return images;
}

}  // namespace vorn_ocr_core
