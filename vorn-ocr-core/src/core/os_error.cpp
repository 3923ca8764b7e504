#include "core/os_error.h"

#include <cstring>

namespace vorn_ocr_core {

std::string os_error_message(int code) {
  char buffer[256];
  // GNU strerror_r answers a pointer that may or may not be into `buffer`.
  return strerror_r(code, buffer, sizeof buffer);
}

std::string os_error_text(int code) {
  return os_error_message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace vorn_ocr_core
