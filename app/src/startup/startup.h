// Start-up: the log, the panic hook, the runtime library beside the executable, the managed
// states and handlers handed to the shell, the configuration built on a thread with a large
// stack, then the shell's event loop. app_entry (app.h) runs it and reports what escapes it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "velmora_shell/shell.h"

namespace velmora {

// Exit codes of the process.
inline constexpr int kExitOk = 0;
inline constexpr int kExitShellFailed = 1;  // the shell could not be built
inline constexpr int kExitFatal = 101;      // a fatal failure during start-up

// The setup step, given the capture shortcut. A failure escaping it is logged through the panic
// hook and ends the program with kExitFatal.
using SetupStep = std::function<void(velmora_shell::AppHandle&, const velmora_shell::Shortcut&)>;

struct StartupOptions {
  // Builds the configuration from the page table (build_app_context).
  std::function<velmora_shell::AppContext(std::shared_ptr<const velmora_shell::PageAssets>)>
      build_context;
  // The setup step (setup_app).
  SetupStep setup;
  std::size_t context_stack_size = 8 * 1024 * 1024;
  // The program's path; nothing asks the system (/proc/self/exe).
  std::optional<std::filesystem::path> executable;
};

// Runs start-up and the shell; answers the process's exit code.
int run_app(velmora_shell::Shell& shell, std::shared_ptr<const velmora_shell::PageAssets> pages,
            const StartupOptions& options = {});

// The runtime library beside the executable: resources/libonnxruntime.so.1, resources/
// libonnxruntime.so, libonnxruntime.so.1, libonnxruntime.so in the executable's folder.
std::optional<std::filesystem::path> find_onnx_runtime(const std::filesystem::path& folder);

// Logs the executable's path and points ORT_DYLIB_PATH at the library found beside it (a value
// the user set stays when none is found).
void discover_onnx_runtime(const std::optional<std::filesystem::path>& executable);

}  // namespace velmora
