// The recogniser's class table: class index -> character, the CTC blank at index 0 and a
// space as the last entry.
//
//   CharTable t = build_char_table(lines, /*append_space=*/true);   // blank, chars..., ' '
//   std::string s;
//   t.append_utf8(2, s);   // appends class 2's character; false for an index beyond the table
//
// Built once with the recogniser and read-only afterwards, so any thread may read it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include "core/utf8.h"

namespace vorn_ocr_core {

struct CharTable {
  std::vector<char32_t> characters;  // entry i is class i's character; entry 0 is U+0000
  size_t blank_index = 0;

  size_t size() const { return characters.size(); }
  // The character of class `index`, or nullopt beyond the table.
  std::optional<char32_t> get(size_t index) const;
  // Appends class `index`'s character as UTF-8; false (nothing appended) beyond the table.
  bool append_utf8(size_t index, std::string& out) const;
};

// The first character of every non-empty line, in line order. Lines are not trimmed. A line
// whose first bytes are not valid UTF-8 contributes U+FFFD, so it still keeps its class slot.
std::vector<char32_t> dictionary_chars(std::span<const std::string> lines);

// Without `lines` the 36 characters "0-9a-z" are used; a given but empty list gives none.
CharTable build_char_table(const std::optional<std::vector<std::string>>& lines, bool append_space);

}  // namespace vorn_ocr_core
