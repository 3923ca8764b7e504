#include "opener.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

extern char** environ;

namespace velmora_desktop {

namespace {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

velmora_shell::Status spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return velmora_shell::Status::failure("nothing to start");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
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
  if (rc != 0) return velmora_shell::Status::failure(argv[0] + ": " + os_error_text(rc));

  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::exception&) {
    // Without a reaper the child stays a zombie until this process ends; it was started.
  }
  return {};
}

velmora_shell::Status open_with_system(const std::string& url) {
  if (url.empty()) return velmora_shell::Status::failure("no address to open");
  if (url[0] == '-') return velmora_shell::Status::failure("not an address: " + url);
  return spawn_detached({"xdg-open", url});
}

}  // namespace velmora_desktop
