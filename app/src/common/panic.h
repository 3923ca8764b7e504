// Failure boundaries. An exception that escapes a thread body or a callback would end the whole
// process; here it ends only that piece of work. Every thread and task the back end starts, and
// every callback it hands to the shell, runs inside a boundary that reports the failure to the
// panic hook (after start-up: the log line "Unhandled panic: panicked at <file>:<line>:<column>"
// followed by ":\n<message>" when the failure has a text) and lets the program run on.
//
//   spawn_guarded_thread(app, [&app] { work(app); });   // a worker thread
//   spawn_guarded_task(app, [&app] { work(app); });     // an async task of the run-time
//   guarded_call([&] { handler(); });                    // any callback, run in place
//   panic("the watchdog could not be started: " + why);  // an unrecoverable fault, on purpose
//
// The place reported is where the failure was raised for panic(), otherwise the boundary's
// place (where the thread or task was started). A thread that cannot be created is answered
// as a failed Status; callers that cannot go on without it panic.
#pragma once

#include <exception>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>

#include "velmora_shell/shell.h"

namespace velmora {

// A fault raised on purpose, remembering where.
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message,
                 std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] void panic(const std::string& message,
                        std::source_location where = std::source_location::current());

// "panicked at <file>:<line>:<column>", then ":\n" and the message when the failure has one.
std::string describe_panic(std::exception_ptr error, const std::source_location& boundary);

// The process-wide hook; it receives describe_panic's text. The default writes the platform's
// report ("thread '<name>' panicked at …") to standard error.
using PanicHook = std::function<void(const std::string& description)>;
// Installs `hook`, answering the one it replaces.
PanicHook set_panic_hook(PanicHook hook);
// Installs the logging hook: it writes "Unhandled panic: " + the description through log_line,
// then calls the hook it replaced. Also routes a failure that escapes every boundary (and would
// terminate the process) through the same hook first.
void install_panic_log_hook();

// Runs the installed hook for a failure caught at `boundary`. Never throws.
void report_panic(std::exception_ptr error, const std::source_location& boundary);

// Runs `fn`; a failure escaping it is reported and swallowed.
void guarded_call(const std::function<void()>& fn,
                  std::source_location boundary = std::source_location::current());
// `fn` wrapped in guarded_call, for handing to code that calls it later.
std::function<void()> guarded_task(std::function<void()> fn,
                                   std::source_location boundary = std::source_location::current());

velmora_shell::Status spawn_guarded_thread(
    velmora_shell::AppHandle& app, std::function<void()> body,
    std::source_location boundary = std::source_location::current());
velmora_shell::Status spawn_guarded_task(
    velmora_shell::AppHandle& app, std::function<void()> task,
    std::source_location boundary = std::source_location::current());

}  // namespace velmora
