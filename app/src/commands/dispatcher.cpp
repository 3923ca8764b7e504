#include "commands/dispatcher.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/callers.h"
#include "commands/commands.h"
#include "commands/engine_commands.h"
#include "commands/monitoring_commands.h"
#include "commands/selection_commands.h"
#include "commands/signin_commands.h"
#include "commands/window_commands.h"
#include "startup/log.h"

namespace velmora {

namespace {

const CommandEntry* find_command(std::string_view name) {
  for (std::span<const CommandEntry> group :
       {selection_commands(), window_commands(), monitoring_commands(), engine_commands(),
        signin_commands()}) {
    for (const CommandEntry& entry : group) {
      if (entry.name == name) return &entry;
    }
  }
  return nullptr;
}

}  // namespace

bool dispatch_command(velmora_shell::CommandCall& call) {
  const CommandEntry* command = find_command(call.name);
  if (command == nullptr) return false;
  if (!window_may_call(call.window_label, command->name)) {
    // Only a fault in a page's script calls another window's command: it never runs.
    log_line("Refused the command " + std::string(command->name) + " from the window " +
             call.window_label);
    call.resolve(velmora_shell::CommandReply::failure("command `" + std::string(command->name) +
                                                      "` is not available to the window `" +
                                                      call.window_label + "`"));
    return true;
  }
  std::optional<velmora_shell::CommandReply> reply;
  try {
    reply = command->run(call, CommandArguments(call));
  } catch (const ArgumentRefusal& refusal) {
    reply = velmora_shell::CommandReply::failure(refusal.text);
  }
  call.resolve(std::move(*reply));
  return true;
}

}  // namespace velmora
