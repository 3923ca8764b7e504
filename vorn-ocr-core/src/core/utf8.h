// The engine's one UTF-8 decoder, with its strict form (refuse) and its lossy form (one U+FFFD
// for each ill-formed sequence) side by side, and the encoder.
//
//   is_valid_utf8("caf\xC3\xA9")          // true
//   is_valid_utf8("\xC0\xAF")              // false: overlong
//   decode_utf8_lossy("a\xE2\x82z")         // U"a\uFFFDz": the cut sequence is one U+FFFD
//   std::string s; append_utf8(s, U'€');  // "\xE2\x82\xAC"
//
// Well-formed means what Unicode says: shortest form only, no surrogates, nothing above
// U+10FFFF. An ill-formed sequence is replaced as a whole for its longest valid prefix (at
// least one byte), as the platform's lossy conversions do.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_ocr_core {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct Utf8Step {
  char32_t value = kReplacementCharacter;  // U+FFFD when !valid
  size_t length = 1;                       // bytes consumed, at least 1
  bool valid = false;
};

// Decodes the sequence that starts at s[i] (i < s.size()).
Utf8Step decode_utf8_at(std::string_view s, size_t i);

// Strict form.
bool is_valid_utf8(std::string_view s);

// Lossy form.
std::vector<char32_t> decode_utf8_lossy(std::string_view s);
std::string to_valid_utf8(std::string_view s);

// Appends the scalar value `c`; a surrogate or a value above U+10FFFF becomes U+FFFD.
void append_utf8(std::string& out, char32_t c);

}  // namespace vorn_ocr_core
