// The monitoring commands: the region chosen, monitoring started and stopped.
#pragma once

#include <span>

#include "commands/commands.h"

namespace velmora {

std::span<const CommandEntry> monitoring_commands();

}  // namespace velmora
