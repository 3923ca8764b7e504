// The user's folders as every layer finds them: the home folder and the XDG data folder, under
// which the log, the file store and the web views' data live side by side.
#pragma once

#include <string>

namespace velmora_shell {

// HOME when it is an absolute path, else the absolute home of this user's account entry;
// empty when neither is known.
std::string home_folder();

// The data folder from the platform's values: `xdg_data_home` when it is an absolute path,
// else `home` + "/.local/share" when `home` is absolute (empty or relative values are
// ignored); trailing separators dropped. Empty when neither is usable.
std::string data_folder_from(const char* xdg_data_home, const char* home);

// data_folder_from for this process: XDG_DATA_HOME and home_folder().
std::string data_folder();

}  // namespace velmora_shell
