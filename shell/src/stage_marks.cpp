#include "velmora_shell/stage_marks.h"

#ifdef VELMORA_TEST_HOOK

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmora_shell {
namespace {

// Opened once, on the first mark; -1 when no file is named or it cannot be opened.
int stage_file() {
  static const int fd = [] {
    const char* path = std::getenv("VELMORA_STAGE_LOG");
    if (path == nullptr || *path == '\0') return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }();
  return fd;
}

}  // namespace

void mark_stage(std::string_view name) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int fd = stage_file();
  if (fd < 0) return;
  char stamp[48];
  const int n = std::snprintf(stamp, sizeof stamp, " %lld.%09ld\n",
                              static_cast<long long>(now.tv_sec), now.tv_nsec);
  std::string line(name);
  line.append(stamp, size_t(n));
  // One write per line: O_APPEND keeps the lines of several threads whole.
  (void)!::write(fd, line.data(), line.size());
}

}  // namespace velmora_shell

#else

namespace velmora_shell {

void mark_stage(std::string_view) {}

}  // namespace velmora_shell

#endif
