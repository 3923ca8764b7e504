// The product's page table holds every file of the pages folder byte for byte (the pages'
// own tests left out), and each window's page is there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "velmora_desktop/page_table.h"

namespace velmora_desktop {
// Walks the pages folder, looks each kept file up in the product's table and compares the bytes.
// The sorted list of kept files must then equal keys(), so a file left out of the table and an
// entry without a file both fail. The window pages and the logo are also checked by name.
std::shared_ptr<const velmora_shell::PageAssets> product_page_table();
}

namespace {

namespace fs = std::filesystem;

TEST(DesktopProductPages, EveryPageFileIsInTheTableByteForByte) {
  const fs::path pages = fs::path(VORN_SOURCE_DIR) / "pages";
  if (!fs::is_directory(pages)) GTEST_SKIP() << "no pages folder";
  auto table = velmora_desktop::product_page_table();
  std::vector<std::string> expected;
  for (const auto& entry : fs::recursive_directory_iterator(pages)) {
    if (!entry.is_regular_file()) continue;
    std::string relative = entry.path().lexically_relative(pages).generic_string();
    // This filter has to leave out the same files as the table does, or the key lists differ.
    // rfind(..., 0) == 0 tests for a prefix, so only a top-level tests or node_modules folder is
    // skipped, while names starting with a dot are skipped at any depth.
    if (relative.rfind("tests/", 0) == 0 || relative.rfind("node_modules/", 0) == 0 ||
        relative[0] == '.' || relative.find("/.") != std::string::npos ||
        relative == "package.json" || relative == "package-lock.json") {
      continue;
    }
    expected.push_back("/" + relative);
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(table->lookup("/" + relative), std::optional<std::string>(bytes.str())) << relative;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(table->keys(), expected);
  for (const char* page : {"/index.html", "/snipper.html", "/popup.html", "/overlay.html"}) {
    EXPECT_TRUE(table->lookup(page).has_value()) << page;
  }
  auto logo = table->lookup("/assets/logo.png");
  ASSERT_TRUE(logo.has_value());
  // These eight bytes are the signature that opens every PNG file.
  EXPECT_EQ(logo->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
