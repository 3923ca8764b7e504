/*
 * Turns recogniser class indices into characters and writes them out as UTF-8. Building the table
 * decodes the first character of each dictionary line, or takes a built-in set of digits and
 * lower-case letters, and places the result between the blank in slot 0 and an optional space at
 * the end. Lookups then go straight from index to code point, and anything beyond the table is
 * refused rather than clamped. Malformed input on either side of the conversion becomes U+FFFD
 * instead of an error.
 */
#include "processors/char_table.h"

#include <string_view>

namespace vorn_ocr_core {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kDefaultChars = "0123456789abcdefghijklmnopqrstuvwxyz";

// Decodes the first scalar value of a non-empty UTF-8 text, rejecting overlong forms,
// surrogates and values beyond U+10FFFF.
char32_t first_scalar(std::string_view s) {
  // The caller must pass a non-empty text, since the first byte is read unconditionally;
  // dictionary_chars skips empty lines for this reason.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return b0;
  size_t len = 0;
  char32_t c = 0;
  // The smallest value that needs this many bytes. Comparing against it at the end rejects
  // overlong forms: C0 80 decodes to 0, which is below 0x80, so it becomes U+FFFD.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  if (s.size() < len) return kReplacement;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return kReplacement;
    // Each continuation byte adds six low bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  return c;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC shows the split: the top four bits give E2, the middle six give 82 and the low six
    // give AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::optional<char32_t> CharTable::get(size_t index) const {
  if (index >= characters.size()) return std::nullopt;
  return characters[index];
}

bool CharTable::append_utf8(size_t index, std::string& out) const {
  if (index >= characters.size()) return false;
  vorn_ocr_core::append_utf8(out, characters[index]);
  return true;
}

std::vector<char32_t> dictionary_chars(std::span<const std::string> lines) {
  std::vector<char32_t> chars;
  chars.reserve(lines.size());
  for (const std::string& line : lines) {
    // An empty line takes no slot, so later characters move down: "a", "", "b" fill classes 1 and
    // 2.
    if (!line.empty()) chars.push_back(first_scalar(line));
  }
  return chars;
}

CharTable build_char_table(const std::optional<std::vector<std::string>>& lines,
                           bool append_space) {
  CharTable table;
  const size_t n = lines ? lines->size() : kDefaultChars.size();
  table.characters.reserve(n + 2);
  table.characters.push_back(U'\0');
  if (lines) {
    for (char32_t c : dictionary_chars(*lines)) table.characters.push_back(c);
  } else {
    for (char c : kDefaultChars) table.characters.push_back(static_cast<char32_t>(c));
  }
  if (append_space) table.characters.push_back(U' ');
  table.blank_index = 0;
  return table;
}

}  // namespace vorn_ocr_core
