/*
 * Finds the rows of a BMP held in memory without copying them. The answer points into the caller's
 * bytes, so it is valid only while they are. Offsets and sizes from the file are checked in 64
 * bits before any pointer is made from them.
 */
#include "bitmap.h"

namespace velmora_desktop {

namespace {

constexpr size_t kFileHeader = 14;
constexpr uint32_t kRgb = 0;
constexpr uint32_t kBitFields = 3;

// Built byte by byte, since the fields are little-endian and need not be aligned: the pixel offset
// sits at byte 10.
uint32_t u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t u16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}

}  // namespace

std::optional<BitmapRows> bitmap_rows(const uint8_t* data, size_t size) {
  if (data == nullptr || size < kFileHeader + 40 || data[0] != 'B' || data[1] != 'M')
    return std::nullopt;
  const uint8_t* info = data + kFileHeader;
  const uint32_t info_size = u32(info);
  const uint64_t offset = u32(data + 10);
  if (info_size < 40 || kFileHeader + uint64_t(info_size) > size) return std::nullopt;
  const int32_t width = int32_t(u32(info + 4));
  const int32_t height = int32_t(u32(info + 8));
  if (u16(info + 12) != 1 || u16(info + 14) != 32) return std::nullopt;
  const uint32_t compression = u32(info + 16);
  if (compression == kBitFields) {
    // The masks follow a 40-byte header, and lie inside the larger ones.
    const uint64_t masks = kFileHeader + 40;
    if (masks + 12 > size) return std::nullopt;
    if (u32(data + masks) != 0x00ff0000u || u32(data + masks + 4) != 0x0000ff00u ||
        u32(data + masks + 8) != 0x000000ffu) {
      return std::nullopt;
    }
  } else if (compression != kRgb) {
    return std::nullopt;
  }
  if (width <= 0 || height == 0 || height == INT32_MIN) return std::nullopt;
  const uint64_t w = uint64_t(width);
  const uint64_t h = uint64_t(height < 0 ? -int64_t(height) : int64_t(height));
  if (w * h > kMostBitmapPixels) return std::nullopt;
  const uint64_t row = w * 4;
  // The offset is compared with the size first, so the subtraction cannot wrap.
  if (offset < kFileHeader + info_size || offset > size || size - offset < row * h)
    return std::nullopt;

  BitmapRows rows;
  rows.width = uint32_t(w);
  rows.height = uint32_t(h);
  const uint8_t* pixels = data + offset;
  if (height < 0) {
    rows.top = pixels;
    rows.step = std::ptrdiff_t(row);
  } else {
    // Bottom-up: for 2 x 3 pixels a row is 8 bytes, so the top row starts 16 bytes in and the step
    // is -8.
    rows.top = pixels + (h - 1) * row;
    rows.step = -std::ptrdiff_t(row);
  }
  return rows;
}

}  // namespace velmora_desktop
