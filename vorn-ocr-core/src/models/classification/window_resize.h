// One window of a triangle-filter resize, computed without the full-size resized image.
//
//   // Same bytes as crop(resize(src, 2560000, 256), 1279872, 16, 224, 224):
//   RgbImage window = resize_window(src, 2560000, 256, 1279872, 16, 224, 224);
//
// The classifier's smaller-side resize can ask for a resized image hundreds of times larger than
// its input (a thin strip scaled so that its short side reaches 256) only to keep a 224 x 224
// window; this computes just that window, with the arithmetic of image/resize.h step for step,
// so the bytes are exactly those of resizing and then cropping. Pure; runs on the calling thread.
#pragma once

#include <cstdint>

#include "image/image.h"

namespace vorn_ocr_core {

// The window (x0, y0, w, h) of resize(src, width, height, FilterType::Triangle), clipped to the
// resized size the way crop clips (x0, y0 at most width, height; w, h at most what remains).
RgbImage resize_window(const RgbImage& src, uint32_t width, uint32_t height, uint32_t x0,
                       uint32_t y0, uint32_t w, uint32_t h);

}  // namespace vorn_ocr_core
