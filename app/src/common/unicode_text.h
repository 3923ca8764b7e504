// Text as the back end reads it: the White_Space property and trimming. UTF-8 decoding and
// encoding are the engine's (vornocr/vornocr.h).
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without white space at either end (an invalid sequence is not white space).
std::string trim_white_space(std::string_view text);

}  // namespace velmora
