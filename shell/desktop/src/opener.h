// Starting the system's handler for an address: xdg-open through posix_spawnp with an
// argument vector (never a shell). The child is not waited for; a thread of its own reaps it.
#pragma once

#include <string>
#include <vector>

#include "velmora_shell/shell.h"

namespace velmora_desktop {

// Starts argv[0], found on PATH, with that argument vector. Fails with the system's error text.
velmora_shell::Status spawn_detached(const std::vector<std::string>& argv);

// Opens `url` with xdg-open. An empty address, or one that xdg-open would read as an option
// (a leading "-"), is refused.
velmora_shell::Status open_with_system(const std::string& url);

}  // namespace velmora_desktop
