#include "common/panic.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "startup/log.h"

namespace velmora {

namespace {

std::mutex hook_mutex;
PanicHook installed_hook;  // empty: the default report
std::terminate_handler previous_terminate = nullptr;

std::string_view source_file(const char* file) {
  std::string_view path(file);
#ifdef VELMORA_SOURCE_PREFIX
  std::string_view prefix(VELMORA_SOURCE_PREFIX);
  if (path.substr(0, prefix.size()) == prefix) path.remove_prefix(prefix.size());
#endif
  return path;
}

void default_report(const std::string& description) {
  char name[32] = "<unnamed>";
  pthread_getname_np(pthread_self(), name, sizeof name);
  write_stderr("thread '" + std::string(name) + "' " + description + "\n");
}

PanicHook current_hook() {
  std::lock_guard lock(hook_mutex);
  return installed_hook;
}

void run_hook(const std::string& description) {
  PanicHook hook = current_hook();
  try {
    if (hook) {
      hook(description);
    } else {
      default_report(description);
    }
  } catch (...) {
  }
}

[[noreturn]] void on_terminate() {
  if (auto error = std::current_exception()) {
    report_panic(error, std::source_location::current());
  }
  if (previous_terminate) previous_terminate();
  std::abort();
}

}  // namespace

void panic(const std::string& message, std::source_location where) {
  throw Panic(message, where);
}

std::string describe_panic(std::exception_ptr error, const std::source_location& boundary) {
  std::source_location where = boundary;
  std::optional<std::string> message;
  try {
    if (error) std::rethrow_exception(error);
  } catch (const Panic& p) {
    where = p.where();
    message = p.what();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (const std::string& s) {
    message = s;
  } catch (const char* s) {
    message = std::string(s);
  } catch (...) {
  }
  std::string text = "panicked at " + std::string(source_file(where.file_name())) + ":" +
                     std::to_string(where.line()) + ":" + std::to_string(where.column());
  if (message) text += ":\n" + *message;
  return text;
}

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex);
  PanicHook previous = std::move(installed_hook);
  installed_hook = std::move(hook);
  return previous;
}

void install_panic_log_hook() {
  // Once per process: a second installation would log every failure twice.
  static std::once_flag once;
  std::call_once(once, [] {
    PanicHook previous = current_hook();
    set_panic_hook([previous](const std::string& description) {
      log_line("Unhandled panic: " + description);
      if (previous) {
        previous(description);
      } else {
        default_report(description);
      }
    });
    previous_terminate = std::set_terminate(on_terminate);
  });
}

void report_panic(std::exception_ptr error, const std::source_location& boundary) {
  try {
    run_hook(describe_panic(error, boundary));
  } catch (...) {
  }
}

void guarded_call(const std::function<void()>& fn, std::source_location boundary) {
  try {
    fn();
  } catch (...) {
    report_panic(std::current_exception(), boundary);
  }
}

std::function<void()> guarded_task(std::function<void()> fn, std::source_location boundary) {
  return [fn = std::move(fn), boundary] { guarded_call(fn, boundary); };
}

velmora_shell::Status spawn_guarded_thread(velmora_shell::AppHandle& app,
                                           std::function<void()> body,
                                           std::source_location boundary) {
  return app.tasks().spawn_thread(guarded_task(std::move(body), boundary));
}

velmora_shell::Status spawn_guarded_task(velmora_shell::AppHandle& app, std::function<void()> task,
                                         std::source_location boundary) {
  return app.tasks().spawn(guarded_task(std::move(task), boundary));
}

}  // namespace velmora
