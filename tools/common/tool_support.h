// What the developer programs share: strict number arguments, an error's whole chain as one
// line, and the process's resident memory.
#pragma once

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/inference/error.h"

namespace vorn_tools {

// The whole text as a decimal integer within [min, max]; nullopt for anything else (a sign
// where none is allowed, trailing characters, a value out of range).
inline std::optional<long long> parse_bounded(std::string_view text, long long min, long long max) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
    return std::nullopt;
  return value;
}

// "display: source display: ..." down the cause chain.
inline std::string error_text(const vorn_ocr_core::EngineError& error) {
  std::string text = error.display();
  for (const vorn_ocr_core::ErrorValue* e = error.source(); e != nullptr; e = e->source())
    text += ": " + e->display();
  return text;
}

// Resident memory now, in MiB (0 when /proc cannot be read).
inline double current_rss_mb() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  const int got = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  if (got != 2) return 0;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
         (1024.0 * 1024.0);
}

}  // namespace vorn_tools
