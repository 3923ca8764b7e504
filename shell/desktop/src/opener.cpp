/*
 * Starts a program without waiting for it and reports its end from a detached thread. Opening an
 * address wraps the caller's failure callback so that the child's wait status becomes text, then
 * goes through the same spawn. The returned status covers only the start; a later failure of the
 * child reaches the callback alone.
 */
#include "opener.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "velmora_shell/os_error.h"

extern char** environ;

namespace velmora_desktop {

velmora_shell::Status spawn_detached(const std::vector<std::string>& argv,
                                     std::function<void(int)> ended) {
  if (argv.empty()) return velmora_shell::Status::failure("nothing to start");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // These pointers borrow argv's strings, which stay alive through the spawn call; the extra slot
  // reserved above holds the closing null that posix_spawnp needs.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The child starts with no signal blocked and default dispositions, whatever this thread has.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself, so the text is made from rc and not from errno.
  if (rc != 0)
    return velmora_shell::Status::failure(argv[0] + ": " + velmora_shell::os_error_text(rc));

  try {
    std::thread([pid, ended = std::move(ended)] {
      int status = 0;
      pid_t waited = -1;
      // A wait interrupted by a signal is retried; any other error leaves waited at -1, and ended
      // is then not called.
      while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      if (waited == pid && ended) ended(status);
    }).detach();
  } catch (const std::exception&) {
    // Without a reaper the child stays a zombie until this process ends; it was started.
  }
  return {};
}

std::string failure_of(const std::string& program, int wait_status) {
  if (WIFEXITED(wait_status)) {
    const int code = WEXITSTATUS(wait_status);
    return code == 0 ? std::string() : program + " exited with status " + std::to_string(code);
  }
  if (WIFSIGNALED(wait_status))
    return program + " was ended by signal " + std::to_string(WTERMSIG(wait_status));
  return {};
}

velmora_shell::Status open_with_system(const std::string& url,
                                       std::function<void(std::string)> failed) {
  if (url.empty()) return velmora_shell::Status::failure("no address to open");
  if (url[0] == '-') return velmora_shell::Status::failure("not an address: " + url);
  std::function<void(int)> ended;
  if (failed) {
    ended = [failed = std::move(failed)](int status) {
      // Runs on the reaping thread, so failed must cope with being called there. A clean exit
      // gives an empty text and no call.
      if (std::string text = failure_of("xdg-open", status); !text.empty()) failed(std::move(text));
    };
  }
  return spawn_detached({"xdg-open", url}, std::move(ended));
}

}  // namespace velmora_desktop
