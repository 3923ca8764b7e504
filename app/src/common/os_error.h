// Header only by design: the shell layer's os error text, under the back end's names.
#pragma once

#include "velmora_shell/os_error.h"

namespace velmora {

using velmora_shell::last_os_error_text;
using velmora_shell::os_error_text;

}  // namespace velmora
