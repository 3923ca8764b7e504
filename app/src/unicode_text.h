// UTF-8 as the back end reads it: code points (an invalid byte reads as U+FFFD), the White_Space
// property, trimming, and valid UTF-8 out of arbitrary bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

std::vector<char32_t> code_points(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without white space at either end.
std::string trim_white_space(std::string_view text);

// `bytes` with every sequence that is not UTF-8 replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

void append_utf8(std::string& out, char32_t c);

}  // namespace velmora
