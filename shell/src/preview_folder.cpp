/*
 * Picks a folder path from the runtime folder, the cache folder or the home folder, in that order,
 * then makes it and checks through an open descriptor that it belongs to this user with mode 0700.
 * Failures come back as text; std::nullopt from the making step means success.
 */
#include "velmora_shell/preview_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "velmora_shell/os_error.h"
#include "velmora_shell/unique_fd.h"
#include "velmora_shell/user_folders.h"

namespace velmora_shell {

namespace {

bool is_absolute_folder(const char* path) {
  struct stat st {};
  return path != nullptr && path[0] == '/' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes `path` with mode 0700 when missing (parents of a cache folder included).
void make_folder(const std::string& path, bool with_parents) {
  if (with_parents) {
    // Starts at 1 to skip the root slash: "/a/b/c" makes "/a", then "/a/b". Results are ignored
    // because existing folders are fine; the later open reports a folder that could not be made.
    for (size_t i = 1; i < path.size(); ++i) {
      if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0700);
    }
  }
  ::mkdir(path.c_str(), 0700);
}

}  // namespace

std::string preview_folder_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (is_absolute_folder(runtime)) return std::string(runtime) + "/velmora-ocr";
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/velmora-ocr";
  std::string home = home_folder();
  if (home.empty()) return {};
  return home + "/.cache/velmora-ocr";
}

std::optional<std::string> make_private_folder(const std::string& path, bool with_parents) {
  make_folder(path, with_parents);
  UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return last_os_error_text();
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return last_os_error_text();
  if (st.st_uid != ::getuid()) return "it belongs to another user";
  // The mask 07777 covers the setuid, setgid and sticky bits too, so 02700 is also reset to 0700.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0) {
    return last_os_error_text();
  }
  return std::nullopt;
}

Expected<std::string> preview_folder() {
  std::string path = preview_folder_path();
  if (path.empty())
    return Expected<std::string>::failure("no runtime, cache or home folder is known");
  // The runtime folder exists already; a cache folder may still lack its parents.
  const bool with_parents = !is_absolute_folder(std::getenv("XDG_RUNTIME_DIR"));
  if (auto problem = make_private_folder(path, with_parents)) {
    return Expected<std::string>::failure("preview folder " + path + ": " + *problem);
  }
  return path;
}

}  // namespace velmora_shell
