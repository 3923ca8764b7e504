/*
 * Finds the user's home and data folders from the environment, with the password database as the
 * fallback for home; relative paths count as unset, and an empty string means none is known.
 */
#include "velmora_shell/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace velmora_shell {

namespace {

bool absolute(const char* path) {
  return path != nullptr && path[0] == '/';
}

}  // namespace

std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (absolute(home)) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && absolute(pw->pw_dir)) {
    return pw->pw_dir;
  }
  return {};
}

// Trailing slashes are cut, but the root stays: "/data//" gives "/data" and "/" gives "/".
std::string data_folder_from(const char* xdg_data_home, const char* home) {
  std::string folder;
  if (absolute(xdg_data_home)) {
    folder = xdg_data_home;
  } else if (absolute(home)) {
    folder = std::string(home) + "/.local/share";
  } else {
    return {};
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string data_folder() {
  const std::string home = home_folder();
  return data_folder_from(std::getenv("XDG_DATA_HOME"), home.c_str());
}

}  // namespace velmora_shell
