/*
 * Start-up runs behind a catch-all here, so an exception becomes an exit code instead of leaving
 * the entry point; the shorter overload only adds default options.
 */
#include "startup/app.h"

#include <exception>
#include <source_location>

#include "common/panic.h"

namespace velmora {

int app_entry(velmora_shell::Shell& shell, std::shared_ptr<const velmora_shell::PageAssets> pages) {
  return app_entry(shell, std::move(pages), StartupOptions{});
}

int app_entry(velmora_shell::Shell& shell, std::shared_ptr<const velmora_shell::PageAssets> pages,
              const StartupOptions& options) {
  try {
    return run_app(shell, std::move(pages), options);
  } catch (...) {
    // std::current_exception has something to return only while this handler is active.
    report_panic(std::current_exception(), std::source_location::current());
    return kExitFatal;
  }
}

}  // namespace velmora
