// Timing traces: one line each on standard output, with the elapsed time in the standard text
// form (duration_text.h).
#pragma once

#include <chrono>
#include <string_view>

namespace velmora {

// A timing trace line to standard output: "⏱️ [埋点] " + label + the elapsed time + "\n".
void trace(std::string_view label, std::chrono::nanoseconds elapsed);
// The same for a line without a time ("⏱️ [埋点] " + text + "\n").
void trace(std::string_view text);

}  // namespace velmora
