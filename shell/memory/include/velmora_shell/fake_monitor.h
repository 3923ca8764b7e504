// A monitor of the in-memory shell's screen: where it lies on the virtual screen and its
// scale factor.
#pragma once

#include "velmora_shell/shell.h"

namespace velmora_shell::memory {

struct FakeMonitor {
  CaptureMonitor monitor;
  double scale_factor = 1.0;
};

}  // namespace velmora_shell::memory
