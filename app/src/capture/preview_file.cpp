#include "capture/preview_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "velmora_shell/os_error.h"
#include "velmora_shell/preview_folder.h"
#include "velmora_shell/unique_fd.h"
#include "vornocr/vornocr.h"

namespace velmora {
namespace {

using velmora_shell::Expected;
using velmora_shell::UniqueFd;

constexpr std::string_view kPrefix = "korvani_preview_";
constexpr std::string_view kSuffix = ".bmp";
constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 108;  // BITMAPV4HEADER

void put16(velmora_shell::PictureBytes& out, size_t at, uint16_t v) {
  out[at] = uint8_t(v);
  out[at + 1] = uint8_t(v >> 8);
}
void put32(velmora_shell::PictureBytes& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

std::mutex& preview_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The milliseconds in a preview's name; names without a number count as the oldest.
std::optional<uint64_t> preview_millis(std::string_view name) {
  std::string_view digits =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
    return std::nullopt;
  return value;
}

struct DirClose {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Deletes the previews in `folder` except the newest `keep` of them (by the time in their names)
// and except `spared`; a failed listing or delete is passed over. With `reuse_as`, the first of
// those to go is renamed to that name instead, when that works; whether one was.
bool delete_previews(const std::string& folder, size_t keep, std::string_view spared,
                     const std::string* reuse_as = nullptr) {
  std::unique_ptr<DIR, DirClose> dir(opendir(folder.c_str()));
  if (dir == nullptr) return false;
  std::vector<std::pair<std::optional<uint64_t>, std::string>> previews;
  while (dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (!is_preview_name(name) || name == spared) continue;
    previews.emplace_back(preview_millis(name), std::string(name));
  }
  // Newest first; nameless times last.
  std::sort(previews.begin(), previews.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  const int at = dirfd(dir.get());
  bool renamed = false;
  for (size_t i = keep; i < previews.size(); ++i) {
    const char* name = previews[i].second.c_str();
    if (reuse_as != nullptr && !renamed) {
      // Never over a name that exists (a folder of the new name, say).
      renamed = renameat2(at, name, at, reuse_as->c_str(), RENAME_NOREPLACE) == 0;
      if (renamed) continue;
    }
    unlinkat(at, name, 0);  // a folder of that name fails and stays
  }
  return renamed;
}

using velmora_shell::last_os_error_text;

// A preview file of ours that may be written over in place; else not valid (and then deleted
// when it is a file).
UniqueFd open_for_reuse(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno != ENOENT) unlink(path.c_str());  // a link, say: never written through
    return fd;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      st.st_uid != geteuid()) {
    fd.reset();
    unlink(path.c_str());  // a folder or a pipe of that name fails and stays
    return fd;
  }
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  if ((st.st_mode & 07777) != 0600) fchmod(fd.get(), 0600);
  return fd;
}

// Writes the bytes from the file's start and cuts it there; a file written over in place
// keeps the pages it has.
Expected<std::string> write_file(UniqueFd fd, const std::string& path,
                                 const velmora_shell::PictureBytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pwrite(fd.get(), bytes.data() + done, bytes.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return Expected<std::string>::failure(n < 0 ? last_os_error_text()
                                                  : std::string("the file took no bytes"));
    }
    done += size_t(n);
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || uint64_t(st.st_size) != bytes.size()) {
    if (ftruncate(fd.get(), off_t(bytes.size())) != 0)
      return Expected<std::string>::failure(last_os_error_text());
  }
  if (::close(fd.release()) != 0) return Expected<std::string>::failure(last_os_error_text());
  return path;
}

}  // namespace

Expected<velmora_shell::PictureBytes> encode_bmp(const velmora_shell::RgbaImage& picture) {
  velmora_shell::PictureBytes out;
  auto encoded = encode_bmp_into(picture, out);
  if (!encoded) return Expected<velmora_shell::PictureBytes>::failure(encoded.error());
  return out;
}

namespace {

// `count` pixels from `src` to `dst` with the first and third byte of each exchanged (RGBA to
// BGRA); a word at a time where the machine is little-endian, since a full screen is on the road
// of Alt+Q.
void swap_red_blue(const uint8_t* src, uint8_t* dst, uint32_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    const auto swap = [](uint32_t p) {
      return (p & 0xff00ff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16);
    };
    uint32_t x = 0;
    // Four at a time, which the compiler turns into vector instructions.
    for (; x + 4 <= count; x += 4, src += 16, dst += 16) {
      uint32_t p[4];
      std::memcpy(p, src, 16);
      for (uint32_t& word : p) word = swap(word);
      std::memcpy(dst, p, 16);
    }
    for (; x < count; ++x, src += 4, dst += 4) {
      uint32_t p;
      std::memcpy(&p, src, 4);
      p = swap(p);
      std::memcpy(dst, &p, 4);
    }
  } else {
    for (uint32_t x = 0; x < count; ++x, src += 4, dst += 4) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = src[3];
    }
  }
}

}  // namespace

velmora_shell::Status encode_bmp_into(const velmora_shell::RgbaImage& picture,
                                      velmora_shell::PictureBytes& out) {
  using Result = velmora_shell::Status;
  const uint64_t pixels = uint64_t(picture.width) * picture.height;
  if (picture.pixels.size() != pixels * 4) {
    return Result::failure("the picture holds " + std::to_string(picture.pixels.size()) +
                           " bytes for " + std::to_string(picture.width) + "x" +
                           std::to_string(picture.height) + " pixels");
  }
  const uint64_t offset = kFileHeaderSize + kInfoHeaderSize;
  const uint64_t file_size = offset + pixels * 4;
  if (file_size > 0xffffffffu || picture.width > 0x7fffffffu || picture.height > 0x7fffffffu) {
    return Result::failure("a " + std::to_string(picture.width) + "x" +
                           std::to_string(picture.height) + " picture is too large for BMP");
  }
  out.resize(size_t(file_size));
  std::fill_n(out.begin(), size_t(offset), uint8_t(0));  // every pixel is written below
  out[0] = 'B';
  out[1] = 'M';
  put32(out, 2, uint32_t(file_size));
  put32(out, 10, uint32_t(offset));
  const size_t h = kFileHeaderSize;
  put32(out, h + 0, kInfoHeaderSize);
  put32(out, h + 4, picture.width);
  put32(out, h + 8, picture.height);  // positive: rows from the bottom
  put16(out, h + 12, 1);              // planes
  put16(out, h + 14, 32);             // bits per pixel
  put32(out, h + 16, 3);              // BI_BITFIELDS
  put32(out, h + 20, uint32_t(pixels * 4));
  put32(out, h + 24, 2835);  // 72 dpi, in pixels per metre
  put32(out, h + 28, 2835);
  put32(out, h + 40, 0x00ff0000);  // red
  put32(out, h + 44, 0x0000ff00);  // green
  put32(out, h + 48, 0x000000ff);  // blue
  put32(out, h + 52, 0xff000000);  // alpha
  put32(out, h + 56, 0x73524742);  // LCS_sRGB ("sRGB"); end points and gamma stay 0
  uint8_t* dst = out.data() + offset;
  const size_t row_bytes = size_t(picture.width) * 4;
  for (uint32_t row = picture.height; row-- > 0;) {
    const uint8_t* src = picture.pixels.data() + row * row_bytes;
    swap_red_blue(src, dst, picture.width);
    dst += row_bytes;
  }
  return {};
}

uint64_t unix_millis(std::chrono::system_clock::time_point now) {
  auto since = now.time_since_epoch();
  if (since.count() < 0) return 0;
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::string preview_name(uint64_t unix_ms) {
  return std::string(kPrefix) + std::to_string(unix_ms) + std::string(kSuffix);
}

bool is_preview_name(std::string_view name) {
  return name.size() >= kPrefix.size() + kSuffix.size() &&
         name.substr(0, kPrefix.size()) == kPrefix &&
         name.substr(name.size() - kSuffix.size()) == kSuffix && vorn_ocr_core::is_valid_utf8(name);
}

Expected<std::string> write_preview(const std::string& folder, uint64_t unix_ms,
                                    const velmora_shell::RgbaImage& picture) {
  auto bytes = encode_bmp(picture);
  if (!bytes) return Expected<std::string>::failure(bytes.error());
  return write_preview(folder, unix_ms, bytes.value());
}

Expected<std::string> write_preview(const std::string& folder, uint64_t unix_ms,
                                    const velmora_shell::PictureBytes& bmp) {
  std::lock_guard<std::mutex> lock(preview_mutex());
  // The preview before this one may still be on its way to the selection page (an earlier
  // Alt+Q whose event has not arrived yet): it stays until the next capture.
  const std::string name = preview_name(unix_ms);
  const std::string path = folder + "/" + name;
  UniqueFd fd = open_for_reuse(path);  // two captures in one millisecond: the later one wins
  if (fd.valid()) {
    delete_previews(folder, 1, name);
  } else if (delete_previews(folder, 1, name, &name)) {
    fd = open_for_reuse(path);
  }
  if (!fd.valid()) {
    fd.reset(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return Expected<std::string>::failure(last_os_error_text());
  }
  return write_file(std::move(fd), path, bmp);
}

void remove_previews(const std::string& folder) {
  std::lock_guard<std::mutex> lock(preview_mutex());
  delete_previews(folder, 0, {});
}

}  // namespace velmora
