// Resizing with a resampling filter. The engine resizes only with the triangle (linear) filter:
//
//   RgbImage small = resize(screenshot, 960, 544);             // FilterType::Triangle
//   DynamicImage any = resize(DynamicImage(gray), 32, 48, FilterType::Triangle);
//
// Triangle resampling, separable, vertical pass first. Along one axis from S source samples to
// D output samples (all f32): ratio = S / D, s = max(ratio, 1); output i has the centre
// c = (i + 0.5) * ratio and takes the source samples j from left = floor(c - s), clamped to
// [0, S - 1], up to but excluding ceil(c + s), clamped to [left + 1, S], each with the weight
// max(0, 1 - |(j - (c - 0.5)) / s|), the weights divided by their sum. The vertical pass keeps
// its weighted sums as unrounded f32; after the horizontal pass each value is clamped to
// [0, 255] and rounded half away from zero.
//
// An image that already has the target size is copied unchanged; an image with a zero side
// gives an all-zero image of the target size. Runs on the calling thread. The result must be
// allocatable: a size whose byte count overflows throws std::bad_array_new_length.
#pragma once

#include <cstdint>

#include "image/image.h"

namespace vorn_ocr_core {

enum class FilterType : uint8_t {
  Triangle,  // linear
};

template <int C>
ImageBuffer<C> resize(const ImageBuffer<C>& src, uint32_t width, uint32_t height,
                      FilterType filter = FilterType::Triangle);

// Keeps the pixel format.
DynamicImage resize(const DynamicImage& src, uint32_t width, uint32_t height,
                    FilterType filter = FilterType::Triangle);

// The window (x0, y0, w, h) of resize(src, width, height), computed without the full resized
// image, byte for byte the same as crop(resize(src, width, height), x0, y0, w, h) and clipped
// the same way. A thin strip scaled so that its short side reaches a limit can ask for a
// resized image hundreds of times larger than the window it keeps.
template <int C>
ImageBuffer<C> resize_window(const ImageBuffer<C>& src, uint32_t width, uint32_t height,
                             uint32_t x0, uint32_t y0, uint32_t w, uint32_t h);

extern template GrayImage resize(const GrayImage&, uint32_t, uint32_t, FilterType);
extern template RgbImage resize(const RgbImage&, uint32_t, uint32_t, FilterType);
extern template RgbaImage resize(const RgbaImage&, uint32_t, uint32_t, FilterType);
extern template GrayImage resize_window(const GrayImage&, uint32_t, uint32_t, uint32_t, uint32_t,
                                        uint32_t, uint32_t);
extern template RgbImage resize_window(const RgbImage&, uint32_t, uint32_t, uint32_t, uint32_t,
                                       uint32_t, uint32_t);
extern template RgbaImage resize_window(const RgbaImage&, uint32_t, uint32_t, uint32_t, uint32_t,
                                        uint32_t, uint32_t);

}  // namespace vorn_ocr_core
