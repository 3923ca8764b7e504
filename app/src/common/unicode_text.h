// Text as the back end reads it: UTF-8 read one code point at a time and made valid, the
// White_Space property and trimming.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// One code point read from UTF-8: its value and byte length, or (not valid) the length of the
// ill-formed part that stands for one U+FFFD.
struct CodePointStep {
  char32_t value = 0;
  std::size_t length = 1;
  bool valid = false;
};

// The code point that starts at byte `i` (< text.size()).
CodePointStep code_point_at(std::string_view text, std::size_t i);

// `bytes` as valid UTF-8: every ill-formed part becomes one U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without white space at either end (an invalid sequence is not white space).
std::string trim_white_space(std::string_view text);

}  // namespace velmora
