// The sign-in's commands: the web service's address, the browser sign-in, opening its address.
#pragma once

#include <span>
#include <string>

#include "commands/commands.h"

namespace velmora {

std::span<const CommandEntry> signin_commands();

// The web service's base address, fixed by the build.
std::string get_api_url();

}  // namespace velmora
