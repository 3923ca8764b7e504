// Image files: BMP encoding for the application, PNG reading and writing for tests and tools.
//
//   Result<std::vector<uint8_t>> bmp = encode_bmp(capture);
//   Result<DynamicImage> png = load_png(testing::fixture("line.png"));
//   Result<void> saved = save_png("out.png", DynamicImage(image));
//
// Failures are values: an unreadable or unwritable file answers Io with the OS error; bytes that
// do not decode, or an image a format cannot hold, answer ImageLoad. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/result.h"
#include "image/image.h"

namespace vorn_ocr_core {

// A 24-bit uncompressed BMP: 14-byte file header, 40-byte BITMAPINFOHEADER, rows bottom-up in
// blue-green-red order, each padded to a multiple of 4 bytes. Gray and RGBA images are converted
// to RGB first (alpha dropped). An image whose file would not fit the format's 32-bit sizes
// answers ImageLoad.
Result<std::vector<uint8_t>> encode_bmp(const RgbImage& image);
Result<std::vector<uint8_t>> encode_bmp(const DynamicImage& image);

// The most pixels a PNG may declare: far above any screen (a 16384 x 8192 image), and low
// enough that a forged header cannot make the decoder reserve gigabytes.
inline constexpr uint64_t kMaxDecodedPixels = uint64_t{1} << 27;

// Decodes PNG bytes: gray stays gray, RGB stays RGB, gray with alpha and RGBA become RGBA;
// 16-bit samples are reduced to 8 bits. A header that declares more than kMaxDecodedPixels
// pixels is refused before decoding; every refusal carries the decoder's reason.
Result<DynamicImage> decode_png(std::span<const uint8_t> bytes);
// Reads and decodes a file; every failure names the file (Io with the path as its context,
// ImageLoad with the path leading its message).
Result<DynamicImage> load_png(const std::filesystem::path& path);

// Encodes in the image's own format (gray, RGB or RGBA), 8 bits per sample.
Result<std::vector<uint8_t>> encode_png(const DynamicImage& image);
Result<void> save_png(const std::filesystem::path& path, const DynamicImage& image);

}  // namespace vorn_ocr_core
