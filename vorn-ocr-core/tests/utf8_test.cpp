#include "core/utf8.h"

#include <gtest/gtest.h>

namespace vorn_ocr_core {
namespace {

// Guards the strict and the lossy form against each other: every ill-formed sequence is
// refused by the one and becomes exactly one U+FFFD per maximal prefix in the other.
TEST(Utf8, StrictRefusesWhatLossyReplaces) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::vector<char32_t> lossy;
  };
  const char32_t R = kReplacementCharacter;
  const Case cases[] = {
      {"ascii", "ab", true, {U'a', U'b'}},
      {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, {0xE9, 0x20AC, 0x1F600}},
      {"overlong", "\xC0\xAFx", false, {R, R, U'x'}},
      {"overlong three", "\xE0\x80\x80", false, {R, R, R}},
      {"surrogate", "\xED\xA0\x80", false, {R, R, R}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, {R, R, R, R}},
      {"cut sequence", "a\xE2\x82z", false, {U'a', R, U'z'}},
      {"cut at the end", "\xF0\x9F\x98", false, {R}},
      {"stray continuation", "\x80", false, {R}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.lossy);
    std::string encoded;
    for (char32_t v : c.lossy) append_utf8(encoded, v);
    EXPECT_EQ(to_valid_utf8(c.bytes), encoded);
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.bytes)));
  }
  std::string s;
  append_utf8(s, 0xD800);
  append_utf8(s, 0x110000);
  EXPECT_EQ(s, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vorn_ocr_core
