// Start-up in the order the program needs it: the one-copy check before anything is written,
// the log, the panic hook, the runtime library, then the shell with its states and handlers.
#include "startup/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "capture/capture_workers.h"
#include "commands/dispatcher.h"
#include "common/os_error.h"
#include "common/panic.h"
#include "engine/engine_loading.h"
#include "startup/app_context.h"
#include "startup/log.h"
#include "startup/setup.h"
#include "startup/states.h"

namespace velmora {

namespace {

struct ContextJob {
  std::function<void()> body;
  bool failed = false;
};

void* run_context_job(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "build-context");
  try {
    job->body();
  } catch (...) {
    report_panic(std::current_exception(), std::source_location::current());
    job->failed = true;
  }
  return nullptr;
}

// Runs `body` on a new thread with a stack of `stack_size` bytes and waits for it. Answers
// whether it ended without a failure; panics when the thread cannot be created.
bool run_with_stack(std::size_t stack_size, std::function<void()> body) {
  ContextJob job{std::move(body)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, run_context_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) panic("unable to create thread with 8MiB stack: " + os_error_text(rc));
  pthread_join(thread, nullptr);
  return !job.failed;
}

// A command that fails unexpectedly is reported and still answered, once.
bool guarded_dispatch(velmora_shell::CommandCall& call) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto resolve = call.resolve;
  call.resolve = [answered, resolve](velmora_shell::CommandReply reply) {
    if (!answered->exchange(true) && resolve) resolve(std::move(reply));
  };
  try {
    return dispatch_command(call);
  } catch (...) {
    report_panic(std::current_exception(), std::source_location::current());
    call.resolve(velmora_shell::CommandReply::failure("Command " + call.name + " failed"));
    return true;
  }
}

// A setup step that fails (no icon, no tray, no loading thread) would leave a program that
// cannot be reached or never loads its engine: the failure is logged and the program ends.
void run_setup_or_exit(velmora_shell::AppHandle& app, const SetupStep& setup,
                       const velmora_shell::Shortcut& shortcut) {
  try {
    setup(app, shortcut);
  } catch (...) {
    report_panic(std::current_exception(), std::source_location::current());
    app.request_exit(kExitFatal);
  }
}

}  // namespace

std::optional<std::filesystem::path> find_onnx_runtime(const std::filesystem::path& folder) {
  for (const auto& candidate :
       {folder / "resources" / "libonnxruntime.so.1", folder / "resources" / "libonnxruntime.so",
        folder / "libonnxruntime.so.1", folder / "libonnxruntime.so"}) {
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec) && !ec) return candidate;
  }
  return std::nullopt;
}

void discover_onnx_runtime(const std::optional<std::filesystem::path>& executable) {
  if (!executable) return;
  log_line("Executable: " + executable->string());
  if (!executable->has_parent_path()) return;
  if (auto library = find_onnx_runtime(executable->parent_path())) {
    ::setenv("ORT_DYLIB_PATH", library->c_str(), 1);
    log_line("Using ONNX Runtime: " + library->string());
  } else {
    log_line("ONNX Runtime DLL was not found next to the installed application.");
  }
}

int run_app(velmora_shell::Shell& shell, std::shared_ptr<const velmora_shell::PageAssets> pages,
            const StartupOptions& options) {
  // One copy per user session: a second start hands over to the first before it writes
  // anything, not even the log.
  auto claim = shell.claim_single_instance(kAppIdentifier);
  if (claim.ok() && claim.value() == velmora_shell::InstanceClaim::HandedOver) {
    write_stderr("Velmora OCR is already running: its main window is shown.\n");
    return kExitOk;
  }

  // The log file (open_log_file reports its own failures on standard error), then the hook
  // that writes a panic to it.
  std::optional<std::filesystem::path> log_path = open_log_file();
  install_panic_log_hook();
  if (log_path) {
    log_line("Velmora OCR startup. Log file: " + log_path->string());
  } else {
    write_stderr("Velmora OCR startup. File logging is unavailable.\n");
  }
  if (!claim.ok()) log_line("Running without the one-copy check: " + claim.error());
  // The runtime library beside the executable, before anything loads the engine.
  discover_onnx_runtime(options.executable ? options.executable : executable_path());
  // Web views start fully transparent.
  ::setenv("WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "00000000", 1);

  // The managed states and the handlers the shell calls.
  const velmora_shell::Shortcut shortcut = capture_shortcut();
  velmora_shell::ShellBuilder builder;
  builder.manage(std::make_shared<OcrState>())
      .manage(std::make_shared<MonitorState>())
      .manage(std::make_shared<LoginFlowState>())
      .manage(std::make_shared<TrayState>())
      .on_shortcut(
          [shortcut](velmora_shell::AppHandle& app, const velmora_shell::ShortcutEvent& e) {
            guarded_call([&] { handle_capture_shortcut(app, shortcut, e); });
          })
      .on_command(guarded_dispatch)
      .on_setup([shortcut, setup = options.setup ? options.setup : setup_app](
                    velmora_shell::AppHandle& app) { run_setup_or_exit(app, setup, shortcut); })
      .on_activate(
          [](velmora_shell::AppHandle& app) { guarded_call([&] { on_second_start(app); }); })
      .on_failure([](std::exception_ptr error, std::string_view) {
        report_panic(error, std::source_location::current());
      })
      .on_log([](const std::string& message) { log_line(message); });

  // The configuration, on a thread with a large stack (the page table is built there).
  auto build = options.build_context ? options.build_context : build_app_context;
  std::optional<velmora_shell::AppContext> context;
  bool built =
      run_with_stack(options.context_stack_size, [&] { context.emplace(build(std::move(pages))); });
  if (!built || !context) {
    write_stderr("Building the application context failed; Velmora OCR cannot start.\n");
    return kExitFatal;
  }

  // The event loop, until the program ends.
  velmora_shell::Status ran = shell.run(std::move(builder), std::move(*context));
  if (!ran.ok()) {
    log_line("Velmora OCR exited with an error: " + ran.error());
    return kExitShellFailed;
  }
  return kExitOk;
}

}  // namespace velmora
