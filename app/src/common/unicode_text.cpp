/*
 * Decodes UTF-8 through ICU's U8_NEXT, one step per code point or ill-formed part. Both
 * to_valid_utf8 and trim_white_space walk a text by adding each step's length to their offset, so
 * they end because a step covers at least one byte.
 */
#include "common/unicode_text.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace velmora {

CodePointStep code_point_at(std::string_view text, std::size_t i) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t size = static_cast<int32_t>(text.size());
  int32_t at = static_cast<int32_t>(i);
  UChar32 c = 0;
  // U8_NEXT moves `at` past what it read and makes c negative for an ill-formed part: the bytes E2
  // 9C before an "a" are one invalid step of length 2.
  U8_NEXT(bytes, at, size, c);
  CodePointStep step;
  step.length = static_cast<std::size_t>(at) - i;
  step.valid = c >= 0;
  step.value = c >= 0 ? static_cast<char32_t>(c) : U'\uFFFD';
  return step;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const CodePointStep step = code_point_at(bytes, i);
    if (step.valid) {
      text.append(bytes.substr(i, step.length));
    } else {
      text += "\xEF\xBF\xBD";
    }
    i += step.length;
  }
  return text;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_white_space(std::string_view text) {
  // The first and the end of the last non-white-space code point, as byte offsets.
  size_t first = std::string_view::npos;
  // White space inside the text stays: "  a b " gives first 2 and last_end 5, so "a b".
  size_t last_end = 0;
  for (size_t i = 0; i < text.size();) {
    const CodePointStep step = code_point_at(text, i);
    if (!is_white_space(step.value)) {
      if (first == std::string_view::npos) first = i;
      last_end = i + step.length;
    }
    i += step.length;
  }
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, last_end - first));
}

}  // namespace velmora
