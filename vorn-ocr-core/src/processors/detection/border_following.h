// Border following (Suzuki and Abe, 8-connected) on a bitmap of 0 and nonzero bytes.
//
//   std::vector<Border> borders = find_borders(bitmap, width, height);
//
// The image is not padded: pixels outside it count as background, a foreground pixel in
// column 0 never starts an outer border and one in the last column never starts a hole
// border. Borders come back in the order they were started, which is the order in which
// post-processing examines its candidates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorn_ocr_core {

struct PixelPos {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PixelPos&) const = default;
};

enum class BorderKind { Outer, Hole };

struct Border {
  // In tracing order, beginning with the start pixel, not repeated at the end; a pixel of a
  // one-pixel-wide part occurs once per pass.
  std::vector<PixelPos> points;
  BorderKind kind = BorderKind::Outer;
  std::optional<size_t> parent;  // index into the returned list
};

// `bitmap` holds width × height bytes, row-major. A bitmap shorter than that, or a side too
// large for 32-bit positions, gives no borders.
std::vector<Border> find_borders(std::span<const uint8_t> bitmap, size_t width, size_t height);

}  // namespace vorn_ocr_core
