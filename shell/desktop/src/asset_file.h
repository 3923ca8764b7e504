#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "velmora_shell/unique_fd.h"

namespace velmora_desktop {

// The file an asset address names, opened, when it is a file of the preview folder; else the
// refusal the asset scheme answers with.
struct AssetFile {
  bool ok() const { return fd.valid(); }

  velmora_shell::UniqueFd fd;
  std::string real_path;  // resolved
  uint64_t size = 0;
  int status = 200;
  const char* reason = "OK";
  std::string text;
};
AssetFile open_asset(const char* uri);
// Reads `length` bytes from `first` on; false when the file ends before.
bool read_asset(const AssetFile& file, uint64_t first, size_t length, std::string& out);

}  // namespace velmora_desktop
