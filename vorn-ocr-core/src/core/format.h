// Number formatting shared by error and log texts.
#pragma once

#include <charconv>
#include <cmath>
#include <string>

namespace vorn_ocr_core {

// The shortest decimal that reads back as the same f32, never with an exponent:
// 0.5, -0, 1, 100000000, 0.0000001, inf, -inf, NaN.
inline std::string format_f32(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[128];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// The same for f64.
inline std::string format_f64(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace vorn_ocr_core
