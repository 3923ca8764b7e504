/*
 * Crops, pastes, rotates and converts pixel buffers. The geometric operations are templates on the
 * channel count that copy whole pixels or row spans and never look at channel values. Conversions
 * take the any-format image by value, hand back its buffer if the format already matches, and
 * otherwise build a new one pixel by pixel.
 */
#include "image/ops.h"

#include <algorithm>
#include <cstring>

namespace vorn_ocr_core {

template <int C>
ImageBuffer<C> crop(const ImageBuffer<C>& src, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  // The origin is clamped before the size, so the subtractions below cannot wrap. With a width of
  // 10, x = 8 and w = 5 give w = 2; x = 12 gives x = 10 and w = 0, an empty image.
  x = std::min(x, src.width);
  y = std::min(y, src.height);
  w = std::min(w, src.width - x);
  h = std::min(h, src.height - y);
  ImageBuffer<C> out(w, h);
  const size_t bytes = out.row_bytes();
  if (bytes == 0) return out;
  for (uint32_t r = 0; r < h; ++r) std::memcpy(out.pixel(0, r), src.pixel(x, y + r), bytes);
  return out;
}

// Copies src over canvas with its top-left corner at (x, y), which may be negative; whatever falls
// outside the canvas is cut off. Pixels are overwritten, alpha included, with no blending.
template <int C>
void paste(ImageBuffer<C>& canvas, const ImageBuffer<C>& src, int64_t x, int64_t y) {
  // Visible part of src in its own coordinates: [sx0, sx1) x [sy0, sy1).
  const int64_t sx0 = std::max<int64_t>(0, -x);
  const int64_t sy0 = std::max<int64_t>(0, -y);
  // For a canvas 10 wide and a src 6 wide, x = -2 shows columns 2 to 5 and x = 7 shows columns 0
  // to 2.
  const int64_t sx1 = std::min<int64_t>(src.width, int64_t{canvas.width} - x);
  const int64_t sy1 = std::min<int64_t>(src.height, int64_t{canvas.height} - y);
  if (sx1 <= sx0 || sy1 <= sy0) return;
  const size_t bytes = static_cast<size_t>(sx1 - sx0) * C;
  for (int64_t r = sy0; r < sy1; ++r) {
    std::memcpy(canvas.pixel(static_cast<uint32_t>(x + sx0), static_cast<uint32_t>(y + r)),
                src.pixel(static_cast<uint32_t>(sx0), static_cast<uint32_t>(r)), bytes);
  }
}

// Clockwise: source row y becomes column h - 1 - y, so the top row ends up as the right-hand
// column.
template <int C>
ImageBuffer<C> rotate90(const ImageBuffer<C>& src) {
  const uint32_t w = src.width, h = src.height;
  ImageBuffer<C> out(h, w);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* s = src.pixel(0, y);
    for (uint32_t x = 0; x < w; ++x) std::memcpy(out.pixel(h - 1 - y, x), s + size_t{x} * C, C);
  }
  return out;
}

template <int C>
ImageBuffer<C> rotate180(const ImageBuffer<C>& src) {
  const uint32_t w = src.width, h = src.height;
  ImageBuffer<C> out(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* s = src.pixel(0, y);
    uint8_t* d = out.pixel(0, h - 1 - y);
    for (uint32_t x = 0; x < w; ++x) std::memcpy(d + size_t{w - 1 - x} * C, s + size_t{x} * C, C);
  }
  return out;
}

// Counter-clockwise: source row y becomes column y, read from the bottom up, so the top row ends
// up as the left-hand column.
template <int C>
ImageBuffer<C> rotate270(const ImageBuffer<C>& src) {
  const uint32_t w = src.width, h = src.height;
  ImageBuffer<C> out(h, w);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* s = src.pixel(0, y);
    for (uint32_t x = 0; x < w; ++x) std::memcpy(out.pixel(y, w - 1 - x), s + size_t{x} * C, C);
  }
  return out;
}

namespace {

uint8_t luma(const uint8_t* rgb) {
  // The weights add up to 10000, so white stays 255 and the sum fits easily in 32 bits. Adding
  // 5000 rounds to nearest: pure red gives 547130 / 10000 = 54.
  const uint32_t l = 2126u * rgb[0] + 7152u * rgb[1] + 722u * rgb[2];
  return static_cast<uint8_t>((l + 5000u) / 10000u);
}

template <int To, int From>
ImageBuffer<To> convert_pixels(const ImageBuffer<From>& src) {
  ImageBuffer<To> out(src.width, src.height);
  const size_t n = size_t{src.width} * src.height;
  const uint8_t* s = src.data.data();
  uint8_t* d = out.data.data();
  for (size_t i = 0; i < n; ++i, s += From, d += To) {
    if constexpr (To == 1) {
      d[0] = From == 1 ? s[0] : luma(s);
    } else {
      // A gray source repeats its one sample in all three colour channels.
      for (int c = 0; c < 3; ++c) d[c] = s[From >= 3 ? c : 0];
      // Sources without alpha become fully opaque.
      if constexpr (To == 4) d[3] = From == 4 ? s[3] : 255;
    }
  }
  return out;
}

template <int To>
ImageBuffer<To> convert_dynamic(DynamicImage image) {
  // A matching format is moved out, so its pixels are not copied.
  if (auto* same = std::get_if<ImageBuffer<To>>(&image)) return std::move(*same);
  return std::visit([](const auto& src) { return convert_pixels<To>(src); }, image);
}

}  // namespace

RgbaImage to_rgba8(DynamicImage image) {
  return convert_dynamic<4>(std::move(image));
}
GrayImage to_luma8(DynamicImage image) {
  return convert_dynamic<1>(std::move(image));
}

uint32_t image_width(const DynamicImage& image) {
  return std::visit([](const auto& i) { return i.width; }, image);
}
uint32_t image_height(const DynamicImage& image) {
  return std::visit([](const auto& i) { return i.height; }, image);
}

// The template bodies are visible only in this source file, so each channel count that other files
// use must be instantiated here or the link fails.
template GrayImage crop(const GrayImage&, uint32_t, uint32_t, uint32_t, uint32_t);
template RgbImage crop(const RgbImage&, uint32_t, uint32_t, uint32_t, uint32_t);
template RgbaImage crop(const RgbaImage&, uint32_t, uint32_t, uint32_t, uint32_t);
template void paste(GrayImage&, const GrayImage&, int64_t, int64_t);
template void paste(RgbImage&, const RgbImage&, int64_t, int64_t);
template void paste(RgbaImage&, const RgbaImage&, int64_t, int64_t);
template GrayImage rotate90(const GrayImage&);
template RgbImage rotate90(const RgbImage&);
template RgbaImage rotate90(const RgbaImage&);
template GrayImage rotate180(const GrayImage&);
template RgbImage rotate180(const RgbImage&);
template RgbaImage rotate180(const RgbaImage&);
template GrayImage rotate270(const GrayImage&);
template RgbImage rotate270(const RgbImage&);
template RgbaImage rotate270(const RgbaImage&);

}  // namespace vorn_ocr_core
