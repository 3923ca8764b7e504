// The engine's command: the model set chosen on the main page.
#pragma once

#include <span>

#include "commands/commands.h"

namespace velmora {

std::span<const CommandEntry> engine_commands();

}  // namespace velmora
