/*
 * Writes the recognition records as JSON text by plain concatenation. The two to_json overloads
 * build on each other, the payload's calling the line's for its boxes, and both pass text through
 * json_string and floats through json_float, which keep the output valid for any input.
 */
#include "recognition/payloads.h"

#include <charconv>
#include <cmath>

#include "vornocr/vornocr.h"

namespace velmora {

std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Repairing the encoding first lets the loop work byte by byte: bytes of multi-byte characters
  // are 0x80 or above and pass through unchanged.
  std::string valid = vorn_ocr_core::to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size() + 2);
  out.push_back('"');
  for (char ch : valid) {
    // Where char is signed, such bytes would be negative and fall into the control-character
    // branch without this cast.
    auto c = uint8_t(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string json_float(float value) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(value)) return "null";
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return "null";
  // to_chars writes no terminating zero, so the end pointer sets the length.
  return std::string(buffer, end);
}

std::string to_json(const OcrLine& line) {
  std::string out = "{\"x\":" + json_float(line.x) + ",\"y\":" + json_float(line.y) +
                    ",\"width\":" + json_float(line.width) +
                    ",\"height\":" + json_float(line.height) +
                    ",\"text\":" + json_string(line.text) +
                    ",\"confidence\":" + (line.confidence ? json_float(*line.confidence) : "null");
  out.push_back('}');
  return out;
}

std::string to_json(const OcrResultPayload& payload) {
  std::string out = "{\"x\":" + std::to_string(payload.x) + ",\"y\":" + std::to_string(payload.y) +
                    ",\"width\":" + std::to_string(payload.width) +
                    ",\"height\":" + std::to_string(payload.height) +
                    ",\"text\":" + json_string(payload.text) + ",\"boxes\":[";
  for (size_t i = 0; i < payload.boxes.size(); ++i) {
    if (i) out.push_back(',');
    out += to_json(payload.boxes[i]);
  }
  out += "]}";
  return out;
}

}  // namespace velmora
