// Small images for tests: one colour, or random bytes.
#pragma once

#include <random>

#include "image/image.h"

namespace vorn_ocr_core::testing {

inline RgbImage solid_image(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  RgbImage image(w, h);
  // `data` holds packed r, g, b triples, so each step of 3 fills one pixel.
  for (size_t i = 0; i < image.data.size(); i += 3) {
    image.data[i] = r;
    image.data[i + 1] = g;
    image.data[i + 2] = b;
  }
  return image;
}

inline RgbImage random_image(uint32_t w, uint32_t h, std::mt19937& rng) {
  RgbImage image(w, h);
  // Drawn as int because the standard gives no uniform_int_distribution for uint8_t; the cast
  // below loses nothing from 0 to 255.
  std::uniform_int_distribution<int> byte(0, 255);
  for (uint8_t& b : image.data) b = static_cast<uint8_t>(byte(rng));
  return image;
}

}  // namespace vorn_ocr_core::testing
