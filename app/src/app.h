// The program's entry: start-up on the main thread, then the shell's event loop.
#pragma once

#include <memory>

#include "velmora_shell/shell.h"

namespace velmora {

// Runs start-up with `shell` and the compiled-in page table; answers the process's exit code.
int app_entry(velmora_shell::Shell& shell, std::shared_ptr<const velmora_shell::PageAssets> pages);

}  // namespace velmora
