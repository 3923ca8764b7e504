// A failed system call as text: the system's message, then " (os error N)".
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace velmora {

inline std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r answers a pointer that may or may not be into `buffer`.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

inline std::string last_os_error_text() {
  return os_error_text(errno);
}

}  // namespace velmora
