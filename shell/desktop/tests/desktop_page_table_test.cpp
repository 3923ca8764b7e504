// The compiled page table: every fixture file comes back byte for byte under its key, lookups
// are exact, and a damaged entry counts as missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "velmora_desktop/page_table.h"

namespace velmora_desktop_tests {
// Compares the fixture folder on disk with the table made from it, both ways: each file through
// lookup(), and the whole list of names through keys(). Further tests try keys that nearly match
// and change a returned copy. The last one builds a small table by hand from damaged brotli
// entries, after showing that the undamaged stream decodes.
std::shared_ptr<const velmora_shell::PageAssets> fixture_page_table();
}

namespace {

namespace fs = std::filesystem;
const fs::path kFixture = fs::path(VORN_SOURCE_DIR) / "shell/desktop/tests/pages";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(DesktopPageTable, EveryFileOfTheFolderComesBackByteForByte) {
  auto table = velmora_desktop_tests::fixture_page_table();
  std::vector<std::string> expected;
  for (const auto& entry : fs::recursive_directory_iterator(kFixture)) {
    if (!entry.is_regular_file()) continue;
    std::string key = "/" + entry.path().lexically_relative(kFixture).generic_string();
    expected.push_back(key);
    auto bytes = table->lookup(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, read_file(entry.path())) << key;
  }
  // Directory iteration has no fixed order, while keys() is expected sorted. Comparing the full
  // lists also catches a key that has no file.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(table->keys(), expected);
  // An empty file is present with an empty text, which differs from the missing value of an
  // unknown key.
  EXPECT_EQ(table->lookup("/empty.txt"), std::optional<std::string>(""));
}

TEST(DesktopPageTable, LookupIsAnExactCaseSensitiveMatchOfTheWholeKey) {
  auto table = velmora_desktop_tests::fixture_page_table();
  // Lookup decodes no percent escapes: "/with%20space.txt" misses although "/with space.txt" is
  // there.
  for (const char* key : {"index.html", "/INDEX.HTML", "/index.htm", "/index.html/", "//index.html",
                          "/nested", "/nested/deeper", "/with%20space.txt", ""}) {
    EXPECT_FALSE(table->lookup(key).has_value()) << key;
  }
  EXPECT_TRUE(table->lookup("/with space.txt").has_value());
}

TEST(DesktopPageTable, EachLookupDecodesAFreshCopy) {
  auto table = velmora_desktop_tests::fixture_page_table();
  auto first = table->lookup("/index.html");
  ASSERT_TRUE(first);
  // Changes only the caller's string; if it were shared with the table, the next lookup would
  // return "changed" too.
  first->assign("changed");
  EXPECT_NE(table->lookup("/index.html"), first);
}

TEST(DesktopPageTable, AnEntryThatFailsToDecodeCountsAsMissing) {
  static const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
  // A valid stream of "abc" (quality 0) declared with the wrong length, and one cut short.
  std::string abc = "abc";
  // The literal is split because "abc" are hex digits and would otherwise be read as part of the
  // \x80 escape. The numbers are the 7 encoded bytes and the 3 decoded ones.
  auto good = velmora_desktop::brotli_decode(reinterpret_cast<const unsigned char*>("\x0b\x01\x80"
                                                                                    "abc"
                                                                                    "\x03"),
                                             7, 3);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, abc);
  // Each entry gives its key, its bytes, their count and the declared decoded length. "/long" and
  // "/short" hold the good 3-byte stream but declare 2 and 4; "/truncated" declares the right 3
  // but has only 5 of the 7 bytes.
  static const velmora_desktop::PageEntry entries[] = {
      {"/bad", garbage, sizeof garbage, 4},
      {"/long",
       reinterpret_cast<const unsigned char*>("\x0b\x01\x80"
                                              "abc"
                                              "\x03"),
       7, 2},
      {"/short",
       reinterpret_cast<const unsigned char*>("\x0b\x01\x80"
                                              "abc"
                                              "\x03"),
       7, 4},
      {"/truncated",
       reinterpret_cast<const unsigned char*>("\x0b\x01\x80"
                                              "ab"),
       5, 3},
  };
  velmora_desktop::CompiledPageTable table(entries, 4);
  for (const char* key : {"/bad", "/long", "/short", "/truncated"})
    EXPECT_FALSE(table.lookup(key)) << key;
}

}  // namespace
