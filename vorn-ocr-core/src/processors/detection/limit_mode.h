// The detection resize's side-limit mode, on its own so that the engine's task settings can
// name it without the resize itself.
#pragma once

#include <cstdint>

namespace vorn_ocr_core {

// How `limit_side` applies in the LimitSide mode.
enum class LimitMode : uint8_t {
  Min = 0,   // scale up until the smaller side reaches the limit
  Max = 1,   // scale down until the longer side fits the limit
  Long = 2,  // scale so that the longer side equals the limit, up or down
};

}  // namespace vorn_ocr_core
