// The selection's commands: the selection window asked for, and a rectangle selected in it.
#pragma once

#include <span>

#include "commands/commands.h"

namespace velmora {

std::span<const CommandEntry> selection_commands();

}  // namespace velmora
