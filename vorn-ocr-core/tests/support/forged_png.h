// PNG files whose header says whatever a test wants: the size, bit depth and colour type are
// taken as given, and one stored (uncompressed) data block of `data_bytes` zeros follows, so a
// file can declare gigapixels in under a hundred bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn_ocr_core::testing {

namespace forged_png_detail {
inline uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}
inline void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
inline void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put_be32(out, crc32(body.data(), body.size()));
}
}  // namespace forged_png_detail

// colour_type: 0 grey, 2 RGB, 4 grey with alpha, 6 RGBA.
inline std::string forged_png(uint32_t width, uint32_t height, uint8_t bit_depth,
                              uint8_t colour_type, uint16_t data_bytes = 4) {
  using namespace forged_png_detail;
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr.insert(ihdr.end(), {bit_depth, colour_type, 0, 0, 0});
  chunk(out, "IHDR", ihdr);
  std::vector<uint8_t> idat = {0x78,
                               0x01,
                               0x01,
                               static_cast<uint8_t>(data_bytes),
                               static_cast<uint8_t>(data_bytes >> 8),
                               static_cast<uint8_t>(~data_bytes),
                               static_cast<uint8_t>(~data_bytes >> 8)};
  idat.insert(idat.end(), data_bytes, 0);
  put_be32(idat, 1);  // adler-32 of zeros: a = 1, b = 0
  chunk(out, "IDAT", idat);
  chunk(out, "IEND", {});
  return std::string(out.begin(), out.end());
}

}  // namespace vorn_ocr_core::testing
