#include "velmora_shell/os_error.h"

#include <cerrno>
#include <cstring>

namespace velmora_shell {

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r answers a pointer that may or may not be into `buffer`.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() {
  return os_error_text(errno);
}

}  // namespace velmora_shell
