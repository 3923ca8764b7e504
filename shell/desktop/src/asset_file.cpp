// Opening a file that an asset address names: only a regular file inside the private preview
// folder, the folder and the file both resolved, so that no link leads out of it. Everything is
// checked before the file is opened, and the open never waits.
#include "asset_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "rules.h"
#include "velmora_shell/os_error.h"
#include "velmora_shell/preview_folder.h"

namespace velmora_desktop {

namespace {

std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return {};
  return buffer;
}

}  // namespace

AssetFile open_asset(const char* uri) {
  auto refused = [](int status, const char* reason, std::string text) {
    AssetFile f;
    f.status = status;
    f.reason = reason;
    f.text = std::move(text);
    return f;
  };
  auto path = uri_path(uri != nullptr ? uri : "", kAssetOrigin);
  if (!path) return refused(404, "Not Found", "no such asset");
  auto file = asset_file_path(*path);
  if (!file) return refused(403, "Forbidden", "refused: not an absolute path without \"..\" parts");

  auto folder = velmora_shell::preview_folder();
  if (!folder) return refused(403, "Forbidden", "refused: " + folder.error());
  const std::string real_folder = resolved(folder.value());
  const auto outside = [&] {
    return refused(403, "Forbidden", "refused: outside the preview folder");
  };
  if (real_folder.empty()) return outside();
  std::string real_file = resolved(*file);
  if (real_file.empty()) {
    // Gone, or never there: only a file of the preview folder may be told missing, so that a
    // page cannot learn which paths elsewhere exist.
    const std::string real_parent = resolved(std::filesystem::path(*file).parent_path());
    struct stat link {};
    const bool dangling = ::lstat(file->c_str(), &link) == 0;  // a link that leads nowhere
    if (dangling || real_parent.empty() ||
        !(real_parent == real_folder || path_inside(real_parent, real_folder))) {
      return outside();
    }
    return refused(404, "Not Found", "no such file");
  }
  if (!path_inside(real_file, real_folder)) return outside();

  // Only a regular file is opened, and without waiting: a pipe or a device there could hold
  // the main thread in the open itself.
  struct stat before {};
  if (::lstat(real_file.c_str(), &before) != 0) {
    return errno == ENOENT ? refused(404, "Not Found", "no such file")
                           : refused(403, "Forbidden", velmora_shell::last_os_error_text());
  }
  if (!S_ISREG(before.st_mode)) return refused(403, "Forbidden", "refused: not a file");
  AssetFile f;
  f.fd.reset(::open(real_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!f.fd.valid()) {
    const int code = errno;
    return refused(code == ENOENT ? 404 : 403, code == ENOENT ? "Not Found" : "Forbidden",
                   velmora_shell::os_error_text(code));
  }
  // The file opened is the one looked at, not one put in its place since.
  struct stat st {};
  if (::fstat(f.fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != before.st_dev ||
      st.st_ino != before.st_ino) {
    return refused(403, "Forbidden", "refused: not a file");
  }
  f.real_path = std::move(real_file);
  f.size = static_cast<uint64_t>(st.st_size);
  return f;
}

bool read_asset(const AssetFile& file, uint64_t first, size_t length, std::string& out) {
  out.resize(length);
  size_t done = 0;
  while (done < length) {
    ssize_t n =
        ::pread(file.fd.get(), out.data() + done, length - done, static_cast<off_t>(first + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace velmora_desktop
