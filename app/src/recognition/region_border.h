// The frame of background that recognition puts around a captured region before the engine
// sees it. The text detector misses text that touches a picture's edge, and a selection drawn
// snugly around text makes exactly such pictures; with a margin that reads as background the
// same text is found whole. Boxes found in the framed picture are mapped back into the
// region's own pixels.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "image/image.h"
#include "processors/geometry/geometry.h"

namespace velmora {

enum class BorderFill : uint8_t {
  EdgeColour,  // the colour found most often on the picture's outermost pixels
  Replicate,   // each border pixel repeats the nearest edge pixel
};

struct RegionBorder {
  uint32_t left_right = 0;  // pixels added on the left and on the right
  uint32_t top_bottom = 0;  // pixels added at the top and at the bottom
  BorderFill fill = BorderFill::EdgeColour;
  uint32_t right_extra = 0;   // more pixels on the right only
  uint32_t bottom_extra = 0;  // more pixels at the bottom only

  bool empty() const {
    return left_right == 0 && top_bottom == 0 && right_extra == 0 && bottom_extra == 0;
  }
};

// The border recognition uses for a picture of this size: 32 px of edge colour on every side
// (flat_border's, at least 1/8 as high as wide), and when the framed picture fits the
// detector's 960 px input, more on the right and at the bottom to make both of its sides
// multiples of 32, so that the detector takes it at its own size, without resampling.
RegionBorder border_for(uint32_t width, uint32_t height);

// `size` pixels of edge colour on every side, and for a flat picture more at the top and the
// bottom, so that the framed picture is at least 1/`flatness` as high as it is wide (0: no
// such rule).
RegionBorder flat_border(uint32_t width, uint32_t height, uint32_t size, uint32_t flatness);

// The most frequent colour among the pixels of the picture's outermost rows and columns
// (of equally frequent colours, the first met); black for an empty picture.
std::array<uint8_t, 3> edge_colour(const vorn_ocr_core::RgbImage& picture);

// The picture with the border's pixels added on each side. An empty picture stays empty.
// `storage`, when given, holds the framed pixels if it has room for them (memory that is
// resident already: a larger one is kept only as long as the framed picture).
vorn_ocr_core::RgbImage add_border(const vorn_ocr_core::RgbImage& picture, RegionBorder border,
                                   std::vector<uint8_t> storage = {});

// A point of the framed picture as a point of the region: moved back by the border and
// clamped to [0, width] x [0, height].
vorn_ocr_core::Point to_region(vorn_ocr_core::Point point, const RegionBorder& border,
                               uint32_t width, uint32_t height);

}  // namespace velmora
