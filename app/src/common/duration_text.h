// The standard text form of an elapsed time, as trace lines and log lines write it: a decimal
// number in the largest of the units "s", "ms", "µs", "ns" in which the value is at least 1,
// followed directly by the unit, with only as many fraction digits as are needed
// (1.5s, 12.3456ms, 850µs, 0ns).
#pragma once

#include <chrono>
#include <string>

namespace velmora {

// A negative duration is written as 0ns.
std::string format_duration(std::chrono::nanoseconds elapsed);
}  // namespace velmora
