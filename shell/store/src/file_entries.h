// The file store's whole file, for the keyring store that moves its entries in.
#pragma once

#include <map>
#include <string>

#include "velmora_shell/shell.h"

namespace velmora_shell::store::detail {

// Whether <folder>/session.json exists (nothing is made when it does not).
bool file_store_exists(const std::string& folder);

// Every entry of the file.
Expected<std::map<std::string, std::string>> read_file_store(const std::string& folder);

// Deletes the file; a missing file is fine.
Status delete_file_store(const std::string& folder);

}  // namespace velmora_shell::store::detail
