/*
 * Builds the class-to-character table from dictionary lines, or from a default set when none are
 * given, and answers bounds-checked lookups on it. Slot 0 is filled first, so the first dictionary
 * character is class 1 and the optional space comes last. UTF-8 decoding and encoding are left to
 * the shared helpers.
 */
#include "processors/decoding/char_table.h"

#include <string_view>

#include "core/utf8.h"

namespace vorn_ocr_core {
namespace {

constexpr std::string_view kDefaultChars = "0123456789abcdefghijklmnopqrstuvwxyz";

}  // namespace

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
    if (!line.empty()) chars.push_back(decode_utf8_at(line, 0).value);
  }
  return chars;
}

CharTable build_char_table(const std::optional<std::vector<std::string>>& lines,
                           bool append_space) {
  CharTable table;
  const size_t n = lines ? lines->size() : kDefaultChars.size();
  // The two extra places are for the blank and the optional space; skipped empty lines only leave
  // some capacity unused.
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
