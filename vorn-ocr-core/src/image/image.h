// The engine's 8-bit pixel buffers: rows top to bottom, pixels left to right, channels
// interleaved (RGB or RGBA). Operations on them live beside this header (image/*.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <variant>
#include <vector>

namespace vorn_ocr_core {

template <int C>
struct ImageBuffer {
  static constexpr int kChannels = C;

  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> data;  // width * height * C bytes

  ImageBuffer() = default;
  // All-zero (black) pixels. A size whose byte count does not fit in size_t throws
  // std::bad_array_new_length, as any other allocation failure would, rather than wrapping.
  ImageBuffer(uint32_t w, uint32_t h) : width(w), height(h), data(byte_count(w, h), 0) {}
  ImageBuffer(uint32_t w, uint32_t h, std::vector<uint8_t> bytes)
      : width(w), height(h), data(std::move(bytes)) {}

  bool empty() const { return width == 0 || height == 0; }
  uint8_t* pixel(uint32_t x, uint32_t y) { return data.data() + (size_t{y} * width + x) * C; }
  const uint8_t* pixel(uint32_t x, uint32_t y) const {
    return data.data() + (size_t{y} * width + x) * C;
  }
  size_t row_bytes() const { return size_t{width} * C; }

  static size_t byte_count(uint32_t w, uint32_t h) {
    size_t n = 0;
    if (__builtin_mul_overflow(size_t{w}, size_t{h}, &n) ||
        __builtin_mul_overflow(n, size_t{C}, &n)) {
      throw std::bad_array_new_length();
    }
    return n;
  }

  bool operator==(const ImageBuffer&) const = default;
};

using GrayImage = ImageBuffer<1>;
using RgbImage = ImageBuffer<3>;
using RgbaImage = ImageBuffer<4>;

// The image library's any-format image value.
using DynamicImage = std::variant<GrayImage, RgbImage, RgbaImage>;

// Converts to 8-bit RGB; an RGB image is moved out without copying its pixels.
inline RgbImage to_rgb8(DynamicImage image) {
  if (auto* rgb = std::get_if<RgbImage>(&image)) return std::move(*rgb);
  RgbImage out(0, 0);
  std::visit(
      [&](auto& src) {
        using T = std::decay_t<decltype(src)>;
        out = RgbImage(src.width, src.height);
        const size_t n = size_t{src.width} * src.height;
        for (size_t i = 0; i < n; ++i) {
          for (int c = 0; c < 3; ++c)
            out.data[i * 3 + c] = src.data[i * T::kChannels + (T::kChannels >= 3 ? c : 0)];
        }
      },
      image);
  return out;
}

// The pipeline's shared image handle: many stages and pool threads hold one image without
// copying it; the reference count is atomic.
using SharedImage = std::shared_ptr<const RgbImage>;

// The image itself is not const, so that the last holder may move its pixels out
// (take_batch_images) without touching a const object.
inline SharedImage share_image(RgbImage image) {
  return std::make_shared<RgbImage>(std::move(image));
}

}  // namespace vorn_ocr_core
