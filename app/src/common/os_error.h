// The os error text of the shell layer, under the back end's names.
#pragma once

#include "velmora_shell/os_error.h"

namespace velmora {

using velmora_shell::last_os_error_text;
using velmora_shell::os_error_text;

}  // namespace velmora
