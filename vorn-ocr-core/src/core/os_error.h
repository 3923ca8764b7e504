// The text of an operating-system error number, made thread-safely (strerror_r): the one place
// in the engine that turns errno values into words.
//
//   os_error_message(ENOENT)  // "No such file or directory"
//   os_error_text(ENOENT)     // "No such file or directory (os error 2)"
#pragma once

#include <string>

namespace vorn_ocr_core {

// The system's description of `code`.
std::string os_error_message(int code);

// The description followed by " (os error N)".
std::string os_error_text(int code);

}  // namespace vorn_ocr_core
