// Starting the system's handler for an address: xdg-open through posix_spawnp with an
// argument vector (never a shell). The child is not waited for; a thread of its own reaps it
// and tells how it ended.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "velmora_shell/shell.h"

namespace velmora_desktop {

// Starts argv[0], found on PATH, with that argument vector. Fails with the system's error text.
// `ended`, when given, is called from the reaping thread with the child's wait status.
velmora_shell::Status spawn_detached(const std::vector<std::string>& argv,
                                     std::function<void(int)> ended = {});

// How a child's wait status reads when it is a failure ("xdg-open exited with status 3");
// empty for a clean exit.
std::string failure_of(const std::string& program, int wait_status);

// Opens `url` with xdg-open. An empty address, or one that xdg-open would read as an option
// (a leading "-"), is refused. `failed`, when given, is told when xdg-open ends with a failure
// (it exits 3 or 4 when it finds no browser).
velmora_shell::Status open_with_system(const std::string& url,
                                       std::function<void(std::string)> failed = {});

}  // namespace velmora_desktop
