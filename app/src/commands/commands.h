// Header only by design: what a command body answers, and the entry that names a command in
// its group's table (selection_commands.h and its siblings); the dispatcher looks names up in
// those tables. The bodies themselves are declared by their jobs' headers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/arguments.h"
#include "velmora_shell/shell.h"

namespace velmora {

// A body's answer: nothing (JSON null), or an error text that rejects the page's call.
using CommandError = std::optional<std::string>;

// One command: its name as the pages call it, and what reads its arguments and runs its body.
struct CommandEntry {
  std::string_view name;
  velmora_shell::CommandReply (*run)(velmora_shell::CommandCall& call,
                                     const CommandArguments& args);
};

inline velmora_shell::CommandReply null_reply() {
  return velmora_shell::JsonText{"null"};
}

inline velmora_shell::CommandReply reply_of(const CommandError& error) {
  if (error) return velmora_shell::CommandReply::failure(*error);
  return null_reply();
}

}  // namespace velmora
