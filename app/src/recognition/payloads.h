// The records a recognition travels in, and their JSON form: compact, keys in a fixed order,
// 32-bit floats in their shortest round-trip digits, non-finite and absent values as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct OcrLine {
  std::string text;
  std::optional<float> confidence;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

struct OcrOutput {
  std::string text;
  std::vector<OcrLine> boxes;
};

struct OcrResultPayload {
  std::string text;
  std::vector<OcrLine> boxes;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// JSON writers shared by every payload the back end sends.
std::string json_string(std::string_view text);  // a quoted, escaped JSON string
std::string json_float(float value);             // shortest round-trip form, or null
std::string to_json(const OcrLine& line);
std::string to_json(const OcrResultPayload& payload);

}  // namespace velmora
