// The one command handler: picks the command by name from the groups' tables, refuses it when
// the calling window's page may not call it (commands/callers.h), reads and converts its
// arguments by key (the first missing or ill-typed key rejects the call, and the body does not
// run), runs the body on the calling (main) thread and answers the call.
#pragma once

#include "velmora_shell/shell.h"

namespace velmora {

// Answers the call and returns true for the 13 command names; false (and no answer) otherwise.
bool dispatch_command(velmora_shell::CommandCall& call);

}  // namespace velmora
