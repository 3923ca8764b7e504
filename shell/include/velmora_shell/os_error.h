// A failed system call as text, the same in every layer: the system's message, then
// " (os error N)". Safe from any thread.
#pragma once

#include <string>

namespace velmora_shell {

std::string os_error_text(int code);
// The text for the calling thread's errno.
std::string last_os_error_text();

}  // namespace velmora_shell
