// Where the pixels of a 32-bit BMP file lie, read in place: the preview bitmaps that the
// selection window paints under its page. Only the form the capture side writes is read (32
// bits per pixel, blue, green, red and a fourth byte, uncompressed or with those bit fields);
// anything else is refused, and the page then shows the file itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmora_desktop {

struct BitmapRows {
  uint32_t width = 0;
  uint32_t height = 0;
  // The top row's first byte, and the step from one row to the one below it (negative for the
  // usual bottom-up file). Each pixel is blue, green, red and an unused byte, as in cairo's RGB24.
  const uint8_t* top = nullptr;
  std::ptrdiff_t step = 0;
};

// Larger pictures than any screen are refused rather than painted: 16384 x 16384 pixels.
inline constexpr uint64_t kMostBitmapPixels = uint64_t(16384) * 16384;
// No file of such a bitmap is larger than this.
inline constexpr uint64_t kLargestBitmapFile = kMostBitmapPixels * 4 + 4096;

// The rows of the bitmap in `data`; nothing when it is not such a file, or shorter than its
// header says.
std::optional<BitmapRows> bitmap_rows(const uint8_t* data, size_t size);

}  // namespace velmora_desktop
