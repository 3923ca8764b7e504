// The program's entry: start-up on the main thread, then the shell's event loop.
#pragma once

#include <memory>

#include "startup/startup.h"
#include "velmora_shell/shell.h"

namespace velmora {

// Runs start-up with `shell` and the compiled-in page table; answers the process's exit code.
int app_entry(velmora_shell::Shell& shell, std::shared_ptr<const velmora_shell::PageAssets> pages);

// app_entry with options: a fatal failure escaping run_app is reported and gives kExitFatal.
int app_entry(velmora_shell::Shell& shell, std::shared_ptr<const velmora_shell::PageAssets> pages,
              const StartupOptions& options);

}  // namespace velmora
