// The windows' commands: hiding and minimising a window, the result window's size, the
// translation panel.
#pragma once

#include <span>

#include "commands/commands.h"

namespace velmora {

std::span<const CommandEntry> window_commands();

}  // namespace velmora
