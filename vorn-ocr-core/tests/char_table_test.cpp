#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "processors/decoding/char_table.h"

using namespace vorn_ocr_core;

namespace {

std::u32string chars_of(const CharTable& t) {
  return {t.characters.begin(), t.characters.end()};
}

// A table literal with its leading blank (a plain u32string would stop at the NUL).
template <size_t N>
std::u32string table(const char32_t (&s)[N]) {
  return std::u32string(s, N - 1);
}

struct TableCase {
  const char* name;
  std::optional<std::vector<std::string>> lines;
  std::u32string expected;  // whole table, blank first
};

}  // namespace

// Guards the index layout every decoded class depends on: one class per non-empty line, in
// order, blank first and a space last, nothing trimmed and nothing merged.
TEST(CharTable, BuildsTableFromLines) {
  const std::vector<TableCase> cases = {
      {"empty line shifts nothing", std::vector<std::string>{"a", "", "b"}, table(U"\0ab ")},
      {"only the first character", std::vector<std::string>{"ab"}, table(U"\0a ")},
      {"duplicates kept", std::vector<std::string>{"x", "x"}, table(U"\0xx ")},
      {"space line plus appended space", std::vector<std::string>{"a", " ", "b"}, table(U"\0a b ")},
      {"tab not trimmed", std::vector<std::string>{"\tq"}, table(U"\0\t ")},
      {"multi-byte first character",
       std::vector<std::string>{"\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x98\x80"},
       table(U"\0\u4E2D\U0001F600 ")},
      // A CR left on a line (a lone CR is kept by the line splitter) is not trimmed.
      {"CR after the character", std::vector<std::string>{"a\r", "\r"}, table(U"\0a\r ")},
      // The line splitter keeps a byte-order mark at the front of the first line.
      {"BOM kept as the first character",
       std::vector<std::string>{"\xEF\xBB\xBF"
                                "a",
                                "b"},
       table(U"\0\uFEFFb ")},
      {"given but empty list", std::vector<std::string>{}, table(U"\0 ")},
      {"invalid UTF-8 keeps its slot",
       std::vector<std::string>{"\xFF", "\xC3", "\xED\xA0\x80", "z"},
       table(U"\0\uFFFD\uFFFD\uFFFDz ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CharTable t = build_char_table(c.lines, true);
    EXPECT_EQ(chars_of(t), c.expected);
    EXPECT_EQ(t.blank_index, 0u);
  }
}

TEST(CharTable, DefaultTableWithoutDictionary) {
  const CharTable t = build_char_table(std::nullopt, true);
  ASSERT_EQ(t.size(), 38u);
  EXPECT_EQ(t.get(0), U'\0');
  EXPECT_EQ(t.get(1), U'0');
  EXPECT_EQ(t.get(10), U'9');
  EXPECT_EQ(t.get(11), U'a');
  EXPECT_EQ(t.get(36), U'z');
  EXPECT_EQ(t.get(37), U' ');
  EXPECT_EQ(t.get(38), std::nullopt);
}

TEST(CharTable, NoSpaceWhenNotAsked) {
  const CharTable t = build_char_table(std::vector<std::string>{"a"}, false);
  EXPECT_EQ(chars_of(t), table(U"\0a"));
}

// Guards the UTF-8 output of decoded text, including 4-byte characters and out-of-range classes.
TEST(CharTable, AppendsUtf8) {
  const CharTable t = build_char_table(
      std::vector<std::string>{"a", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"}, true);
  std::string s;
  for (size_t i = 1; i < t.size(); ++i) EXPECT_TRUE(t.append_utf8(i, s));
  EXPECT_EQ(s, "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80 ");
  EXPECT_FALSE(t.append_utf8(t.size(), s));
  EXPECT_EQ(s.size(), 11u);
}
