#include "image/codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "core/file_descriptor.h"
#include "image/ops.h"

// The decoder and encoder are compiled here, once, with internal linkage so that they never
// clash with another copy of stb in the process.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#include <stb/stb_image.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace vorn_ocr_core {
namespace {

EngineError image_error(std::string message) {
  return EngineError::ImageLoad{ImageError(std::move(message))};
}

EngineError io_error(int code, const std::filesystem::path& path) {
  return EngineError::Io{IoError(code, path_display(path))};
}

void put_u16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}

struct StbFree {
  void operator()(unsigned char* p) const { stbi_image_free(p); }
};

// The decoder's reason for its last failure; it gives none for some allocation failures.
std::string failure_reason(const char* fallback) {
  const char* reason = stbi_failure_reason();
  return reason && *reason ? std::string(reason) : std::string(fallback);
}

// The whole file. A directory, or any other file that cannot be read, answers Io with the OS
// error and the path.
Result<std::vector<uint8_t>> read_file(const std::filesystem::path& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return io_error(errno, path);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return io_error(errno, path);
  if (S_ISDIR(st.st_mode)) return io_error(EISDIR, path);
  std::vector<uint8_t> bytes;
  try {
    if (S_ISREG(st.st_mode) && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
    uint8_t chunk[65536];
    for (;;) {
      const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
      if (got < 0) {
        if (errno == EINTR) continue;
        return io_error(errno, path);
      }
      if (got == 0) break;
      bytes.insert(bytes.end(), chunk, chunk + got);
    }
  } catch (const std::bad_alloc&) {
    return io_error(ENOMEM, path);
  } catch (const std::length_error&) {
    return io_error(EFBIG, path);
  }
  return bytes;
}

}  // namespace

Result<std::vector<uint8_t>> encode_bmp(const RgbImage& image) {
  constexpr uint32_t kHeaderBytes = 14 + 40;
  const uint64_t row = (uint64_t{image.width} * 3 + 3) / 4 * 4;
  const uint64_t pixel_bytes = row * image.height;
  if (image.width > INT32_MAX || image.height > INT32_MAX ||
      pixel_bytes + kHeaderBytes > UINT32_MAX) {
    return image_error("image of " + std::to_string(image.width) + "x" +
                       std::to_string(image.height) + " pixels is too large for BMP");
  }
  std::vector<uint8_t> out;
  out.reserve(kHeaderBytes + pixel_bytes);
  out.push_back('B');
  out.push_back('M');
  put_u32(out, static_cast<uint32_t>(kHeaderBytes + pixel_bytes));  // file size
  put_u32(out, 0);                                                  // reserved
  put_u32(out, kHeaderBytes);                                       // offset of the pixels
  put_u32(out, 40);                                                 // BITMAPINFOHEADER size
  put_u32(out, image.width);
  put_u32(out, image.height);  // positive: rows bottom-up
  put_u16(out, 1);             // planes
  put_u16(out, 24);            // bits per pixel
  put_u32(out, 0);             // BI_RGB, uncompressed
  put_u32(out, static_cast<uint32_t>(pixel_bytes));
  put_u32(out, 0);  // horizontal resolution: unspecified
  put_u32(out, 0);  // vertical resolution
  put_u32(out, 0);  // palette colours
  put_u32(out, 0);  // important colours
  const size_t pad = static_cast<size_t>(row - uint64_t{image.width} * 3);
  for (uint32_t r = image.height; r-- > 0;) {
    const uint8_t* p = image.pixel(0, r);
    for (uint32_t x = 0; x < image.width; ++x, p += 3) {
      out.push_back(p[2]);
      out.push_back(p[1]);
      out.push_back(p[0]);
    }
    out.insert(out.end(), pad, 0);
  }
  return out;
}

Result<std::vector<uint8_t>> encode_bmp(const DynamicImage& image) {
  if (const auto* rgb = std::get_if<RgbImage>(&image)) return encode_bmp(*rgb);
  return encode_bmp(to_rgb8(image));
}

Result<DynamicImage> decode_png(std::span<const uint8_t> bytes) {
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return image_error("PNG data too large");
  const int length = static_cast<int>(bytes.size());
  // The header is read on its own first, so that a refusal keeps the decoder's reason (its
  // general probe would replace it with "not of any known type") and so that a declared size
  // beyond the limit is refused before anything is allocated for it.
  stbi__g_failure_reason = nullptr;
  int w = 0, h = 0, channels = 0;
  stbi__context header;
  stbi__start_mem(&header, bytes.data(), length);
  if (!stbi__png_info(&header, &w, &h, &channels)) {
    return image_error(std::string("failed to decode PNG: ") + failure_reason("not a PNG file"));
  }
  if (uint64_t{static_cast<uint32_t>(w)} * static_cast<uint32_t>(h) > kMaxDecodedPixels) {
    return image_error("failed to decode PNG: its header declares " + std::to_string(w) + "x" +
                       std::to_string(h) + " pixels, more than the limit of " +
                       std::to_string(kMaxDecodedPixels));
  }
  // Gray with alpha has no buffer type of its own: it is widened to RGBA.
  const int wanted = channels == 2 ? 4 : channels;
  stbi__g_failure_reason = nullptr;
  std::unique_ptr<unsigned char, StbFree> pixels(
      stbi_load_from_memory(bytes.data(), length, &w, &h, &channels, wanted));
  if (!pixels) {
    return image_error(std::string("failed to decode PNG: ") +
                       failure_reason("out of memory or an unknown decoder failure"));
  }
  const size_t n = size_t(w) * size_t(h) * size_t(wanted);
  std::vector<uint8_t> data;
  try {
    data.assign(pixels.get(), pixels.get() + n);
  } catch (const std::bad_alloc&) {
    return image_error("failed to decode PNG: out of memory");
  }
  pixels.reset();
  const auto uw = static_cast<uint32_t>(w), uh = static_cast<uint32_t>(h);
  switch (wanted) {
    case 1:
      return DynamicImage(GrayImage(uw, uh, std::move(data)));
    case 3:
      return DynamicImage(RgbImage(uw, uh, std::move(data)));
    case 4:
      return DynamicImage(RgbaImage(uw, uh, std::move(data)));
    default:
      return image_error("unsupported PNG channel count " + std::to_string(channels));
  }
}

Result<DynamicImage> load_png(const std::filesystem::path& path) {
  Result<std::vector<uint8_t>> bytes = read_file(path);
  if (!bytes) return std::move(bytes).error();
  Result<DynamicImage> image = decode_png(*bytes);
  if (image) return image;
  const auto* load = image.error().as<EngineError::ImageLoad>();
  if (!load) return image;
  return image_error(path_display(path) + ": " + load->error.display());
}

Result<std::vector<uint8_t>> encode_png(const DynamicImage& image) {
  const uint32_t w = image_width(image), h = image_height(image);
  const int channels =
      std::visit([](const auto& i) { return std::decay_t<decltype(i)>::kChannels; }, image);
  if (w == 0 || h == 0) return image_error("cannot encode an empty image as PNG");
  // stb counts the encoded rows (one filter byte each) in int.
  if ((uint64_t{w} * static_cast<uint64_t>(channels) + 1) * h > INT_MAX) {
    return image_error("image of " + std::to_string(w) + "x" + std::to_string(h) +
                       " pixels is too large for PNG");
  }
  const uint8_t* pixels = std::visit([](const auto& i) { return i.data.data(); }, image);
  std::vector<uint8_t> out;
  auto sink = [](void* context, void* data, int size) {
    auto* v = static_cast<std::vector<uint8_t>*>(context);
    const auto* b = static_cast<const uint8_t*>(data);
    v->insert(v->end(), b, b + size);
  };
  if (!stbi_write_png_to_func(sink, &out, static_cast<int>(w), static_cast<int>(h), channels,
                              pixels, static_cast<int>(w) * channels)) {
    return image_error("failed to encode PNG");
  }
  return out;
}

Result<void> save_png(const std::filesystem::path& path, const DynamicImage& image) {
  VORN_TRY(std::vector<uint8_t> bytes, encode_png(image));
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return io_error(errno != 0 ? errno : EACCES, path);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return io_error(errno != 0 ? errno : EIO, path);
  return {};
}

}  // namespace vorn_ocr_core
