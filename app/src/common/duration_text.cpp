#include "common/duration_text.h"

#include <cstdint>
#include <string_view>

namespace velmora {
namespace {

// whole + "." + the fraction's digits (of `digits` places) without trailing zeros.
std::string decimal(uint64_t whole, uint64_t fraction, int digits) {
  std::string text = std::to_string(whole);
  if (fraction == 0) return text;
  std::string part = std::to_string(fraction);
  part.insert(0, size_t(digits) - part.size(), '0');
  while (!part.empty() && part.back() == '0') part.pop_back();
  return text + "." + part;
}

}  // namespace

std::string format_duration(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() <= 0) return "0ns";
  const uint64_t ns = uint64_t(elapsed.count());
  if (ns >= 1'000'000'000) return decimal(ns / 1'000'000'000, ns % 1'000'000'000, 9) + "s";
  if (ns >= 1'000'000) return decimal(ns / 1'000'000, ns % 1'000'000, 6) + "ms";
  if (ns >= 1'000) return decimal(ns / 1'000, ns % 1'000, 3) + "µs";
  return std::to_string(ns) + "ns";
}

}  // namespace velmora
