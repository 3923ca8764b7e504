#include "common/unicode_text.h"

#include "vornocr/vornocr.h"

namespace velmora {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_white_space(std::string_view text) {
  // The first and the end of the last non-white-space code point, as byte offsets.
  size_t first = std::string_view::npos;
  size_t last_end = 0;
  for (size_t i = 0; i < text.size();) {
    const vorn_ocr_core::Utf8Step step = vorn_ocr_core::decode_utf8_at(text, i);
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
