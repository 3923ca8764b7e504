// Pixel-exact image operations: crop, paste, quarter and half turns, format conversion.
// Each answers a new image and leaves its input unchanged (paste writes only its canvas).
//
//   RgbImage part = crop(image, 10, 20, 100, 30);   // clipped to the image
//   paste(canvas, part, -5, 7);                      // clipped to the canvas
//   RgbImage upright = rotate270(part);             // a quarter turn counter-clockwise
//   GrayImage gray = to_luma8(DynamicImage(part));
#pragma once

#include <cstdint>

#include "image/image.h"

namespace vorn_ocr_core {

// A copy of the rectangle (x, y, w, h) clipped to the image: x and y are clamped to the width
// and height, and w and h to what remains right of x and below y (so the copy may be empty).
template <int C>
ImageBuffer<C> crop(const ImageBuffer<C>& src, uint32_t x, uint32_t y, uint32_t w, uint32_t h);

// Copies `src` onto `canvas` with its top-left corner at (x, y); the parts outside the canvas
// are dropped. No blending: the canvas pixels under `src` are replaced.
template <int C>
void paste(ImageBuffer<C>& canvas, const ImageBuffer<C>& src, int64_t x, int64_t y);

// Quarter turn clockwise: the pixel at (x, y) of a W x H image moves to (H - 1 - y, x); H x W.
template <int C>
ImageBuffer<C> rotate90(const ImageBuffer<C>& src);

// Half turn: (x, y) moves to (W - 1 - x, H - 1 - y).
template <int C>
ImageBuffer<C> rotate180(const ImageBuffer<C>& src);

// Three quarter turns clockwise (a quarter turn counter-clockwise): (x, y) moves to
// (y, W - 1 - x); H x W.
template <int C>
ImageBuffer<C> rotate270(const ImageBuffer<C>& src);

// Format conversion. Gray becomes equal red, green and blue; a missing alpha becomes 255; alpha
// is dropped without blending; colour becomes gray as the Rec. 709 luma
// (2126 R + 7152 G + 722 B) / 10000, rounded to nearest. Converting to the image's own format
// moves it without copying its pixels. to_rgb8 is in image.h.
RgbaImage to_rgba8(DynamicImage image);
GrayImage to_luma8(DynamicImage image);

uint32_t image_width(const DynamicImage& image);
uint32_t image_height(const DynamicImage& image);

extern template GrayImage crop(const GrayImage&, uint32_t, uint32_t, uint32_t, uint32_t);
extern template RgbImage crop(const RgbImage&, uint32_t, uint32_t, uint32_t, uint32_t);
extern template RgbaImage crop(const RgbaImage&, uint32_t, uint32_t, uint32_t, uint32_t);
extern template void paste(GrayImage&, const GrayImage&, int64_t, int64_t);
extern template void paste(RgbImage&, const RgbImage&, int64_t, int64_t);
extern template void paste(RgbaImage&, const RgbaImage&, int64_t, int64_t);
extern template GrayImage rotate90(const GrayImage&);
extern template RgbImage rotate90(const RgbImage&);
extern template RgbaImage rotate90(const RgbaImage&);
extern template GrayImage rotate180(const GrayImage&);
extern template RgbImage rotate180(const RgbImage&);
extern template RgbaImage rotate180(const RgbaImage&);
extern template GrayImage rotate270(const GrayImage&);
extern template RgbImage rotate270(const RgbImage&);
extern template RgbaImage rotate270(const RgbaImage&);

}  // namespace vorn_ocr_core
