#include "recognition/region_border.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "velmora_shell/picture_bytes.h"

namespace velmora {

using vorn_ocr_core::Point;
using vorn_ocr_core::RgbImage;

RegionBorder border_for(uint32_t width, uint32_t height) {
  // The recogniser's word spaces on screen text hang on its cut-out's exact size, a pixel
  // either way: a frame that made the detector stretch or squeeze the picture moved its boxes
  // by that much, and lines came back with spaces gone (24 px did so on the main road's
  // lines). Taken at its own size, the framed picture gives the boxes the text's own pixels.
  // The engine's default detection input: the long side at most 960, sides multiples of 32.
  constexpr uint64_t kLimit = 960;
  constexpr uint64_t kGrid = 32;
  RegionBorder border = flat_border(width, height, 32, 8);
  const uint64_t w = uint64_t{width} + 2 * uint64_t{border.left_right};
  const uint64_t h = uint64_t{height} + 2 * uint64_t{border.top_bottom};
  if (std::max(w, h) <= kLimit) {
    border.right_extra = uint32_t((kGrid - w % kGrid) % kGrid);
    border.bottom_extra = uint32_t((kGrid - h % kGrid) % kGrid);
  }
  return border;
}

RegionBorder flat_border(uint32_t width, uint32_t height, uint32_t size, uint32_t flatness) {
  RegionBorder border{size, size, BorderFill::EdgeColour};
  if (flatness == 0) return border;
  const uint64_t framed_w = uint64_t{width} + 2 * uint64_t{size};
  const uint64_t want_h = (framed_w + flatness - 1) / flatness;
  if (want_h > uint64_t{height} + 2 * uint64_t{size})
    border.top_bottom = uint32_t((want_h - height + 1) / 2);
  return border;
}

std::array<uint8_t, 3> edge_colour(const RgbImage& picture) {
  if (picture.empty()) return {0, 0, 0};
  std::unordered_map<uint32_t, uint32_t> counts;
  uint32_t best = 0;
  uint32_t best_count = 0;
  auto count = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = picture.pixel(x, y);
    const uint32_t key = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    const uint32_t n = ++counts[key];
    if (n > best_count) {
      best_count = n;
      best = key;
    }
  };
  const uint32_t w = picture.width;
  const uint32_t h = picture.height;
  for (uint32_t x = 0; x < w; ++x) {
    count(x, 0);
    if (h > 1) count(x, h - 1);
  }
  for (uint32_t y = 1; y + 1 < h; ++y) {
    count(0, y);
    if (w > 1) count(w - 1, y);
  }
  return {uint8_t(best >> 16), uint8_t(best >> 8), uint8_t(best)};
}

RgbImage add_border(const RgbImage& picture, RegionBorder border, std::vector<uint8_t> storage) {
  if (picture.empty() || border.empty()) return picture;
  const uint32_t b = border.left_right;
  const uint32_t t = border.top_bottom;
  const uint32_t w = picture.width;
  const uint32_t h = picture.height;
  RgbImage out;
  out.width = w + 2 * b + border.right_extra;
  out.height = h + 2 * t + border.bottom_extra;
  const size_t bytes = RgbImage::byte_count(out.width, out.height);
  // Every byte below is written, so what the storage held does not matter.
  if (storage.capacity() >= bytes) out.data = std::move(storage);
  velmora_shell::resize_picture(out.data, bytes);
  if (border.fill == BorderFill::EdgeColour) {
    // Each pixel written once: a whole screen's frame is several megabytes.
    const auto colour = edge_colour(picture);
    uint8_t* first = out.pixel(0, 0);
    for (uint32_t x = 0; x < out.width; ++x) std::memcpy(first + size_t{x} * 3, colour.data(), 3);
    const size_t right = size_t{out.width - b - w} * 3;
    for (uint32_t y = 1; y < out.height; ++y) {
      uint8_t* row = out.pixel(0, y);
      if (y < t || y >= t + h) {
        std::memcpy(row, first, out.row_bytes());
        continue;
      }
      std::memcpy(row, first, size_t{b} * 3);
      std::memcpy(row + size_t{b} * 3, picture.pixel(0, y - t), picture.row_bytes());
      std::memcpy(row + size_t{b + w} * 3, first, right);
    }
    if (t == 0 && h > 0) {  // the first row is a picture row too
      std::memcpy(first + size_t{b} * 3, picture.pixel(0, 0), picture.row_bytes());
    }
    return out;
  }
  for (uint32_t y = 0; y < out.height; ++y) {
    const uint32_t sy = std::min(h - 1, y < t ? 0 : y - t);
    uint8_t* row = out.pixel(0, y);
    const uint8_t* src = picture.pixel(0, sy);
    for (uint32_t x = 0; x < b; ++x) std::memcpy(row + size_t{x} * 3, src, 3);
    std::memcpy(row + size_t{b} * 3, src, picture.row_bytes());
    for (uint32_t x = b + w; x < out.width; ++x)
      std::memcpy(row + size_t{x} * 3, src + size_t{w - 1} * 3, 3);
  }
  return out;
}

Point to_region(Point point, const RegionBorder& border, uint32_t width, uint32_t height) {
  return {
      std::clamp(point.x - static_cast<float>(border.left_right), 0.0f, static_cast<float>(width)),
      std::clamp(point.y - static_cast<float>(border.top_bottom), 0.0f,
                 static_cast<float>(height))};
}

}  // namespace velmora
