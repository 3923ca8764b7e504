// The private per-user folder that holds the preview bitmaps: written by the capture side,
// served to the selection page by the desktop shell's asset scheme, which serves nothing else.
//
// The folder is "velmora-ocr" under XDG_RUNTIME_DIR when that is an absolute path of an existing
// folder, else under the user's cache folder (XDG_CACHE_HOME when absolute, else ~/.cache). It is
// made with mode 0700 when missing, and used only when it is a real folder (not a symbolic link)
// owned by this user; a folder of ours with a wider mode is narrowed to 0700. Other private
// folders (the log's, when it falls back to the shared temporary folder) are made and checked
// the same way with make_private_folder.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "velmora_shell/shell.h"

namespace velmora_shell {

namespace preview_detail {

inline std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

inline bool is_absolute_folder(const char* path) {
  struct stat st {};
  return path != nullptr && path[0] == '/' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

inline std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  if (const struct passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
    return pw->pw_dir;
  return {};
}

// Makes `path` with mode 0700 when missing (parents of a cache folder included).
inline void make_folder(const std::string& path, bool with_parents) {
  if (with_parents) {
    for (size_t i = 1; i < path.size(); ++i) {
      if (path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0700);
    }
  }
  ::mkdir(path.c_str(), 0700);
}

}  // namespace preview_detail

// The folder's path without making or checking it; empty when no base folder is known.
inline std::string preview_folder_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (preview_detail::is_absolute_folder(runtime)) return std::string(runtime) + "/velmora-ocr";
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/velmora-ocr";
  std::string home = preview_detail::home_folder();
  if (home.empty()) return {};
  return home + "/.cache/velmora-ocr";
}

// Makes `path` with mode 0700 when missing (with its parents when asked) and checks it: a real
// folder, not a symbolic link, owned by this user; a folder of ours with a wider mode is narrowed
// to 0700. Answers nothing when it can be used, else why not (without the path).
inline std::optional<std::string> make_private_folder(const std::string& path, bool with_parents) {
  preview_detail::make_folder(path, with_parents);
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return preview_detail::os_error_text(errno);
  struct stat st {};
  std::optional<std::string> problem;
  if (::fstat(fd, &st) != 0) {
    problem = preview_detail::os_error_text(errno);
  } else if (st.st_uid != ::getuid()) {
    problem = "it belongs to another user";
  } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    problem = preview_detail::os_error_text(errno);
  }
  ::close(fd);
  return problem;
}

// The folder's absolute path, made and checked; or why it cannot be used.
inline Expected<std::string> preview_folder() {
  std::string path = preview_folder_path();
  if (path.empty())
    return Expected<std::string>::failure("no runtime, cache or home folder is known");
  // The runtime folder exists already; a cache folder may still lack its parents.
  const bool with_parents = !preview_detail::is_absolute_folder(std::getenv("XDG_RUNTIME_DIR"));
  if (auto problem = make_private_folder(path, with_parents)) {
    return Expected<std::string>::failure("preview folder " + path + ": " + *problem);
  }
  return path;
}

}  // namespace velmora_shell
