// Request paths, asset paths, byte ranges, content types, the opener's patterns, the
// navigation rule and the data folders.
#include <gtest/gtest.h>

#include <cstdlib>

#include "rules.h"

namespace {

using namespace velmora_desktop;

// Checks the rules for requests, navigation, events and folders, mostly as tables of an input and
// its expected answer, where no value means refused. Page and asset requests go through two steps:
// uri_path() takes the path off a URI of the given origin, then page_key() or asset_file_path()
// turns it into a table key or a file path. The data folder tests change environment variables, so
// their fixture saves and restores them.
TEST(DesktopRules, PageKeysFromRequestPaths) {
  struct Case {
    const char* uri;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"velmora://app", "/index.html"},
      {"velmora://app/", "/index.html"},
      {"velmora://app/?x=1#top", "/index.html"},
      {"velmora://app/styles.css", "/styles.css"},
      {"velmora://app/assets/logo.png?v=2", "/assets/logo.png"},
      {"velmora://app//assets//logo.png", "/assets/logo.png"},
      {"velmora://app/with%20space.txt", "/with space.txt"},
      {"velmora://app/%E6%96%87.js", "/\xE6\x96\x87.js"},
      {"velmora://app/bad%zz", std::nullopt},
      {"velmora://app/bad%4", std::nullopt},
      {"velmora://application/index.html", std::nullopt},
      {"velmora://other/index.html", std::nullopt},
      {"https://app/index.html", std::nullopt},
  };
  for (const Case& c : cases) {
    // The second step runs only if the first gave a path, so a case expecting no key passes
    // whichever step refuses it.
    auto path = uri_path(c.uri, kAppOrigin);
    auto key = path ? page_key(*path) : std::nullopt;
    EXPECT_EQ(key, c.key) << c.uri;
  }
}

TEST(DesktopRules, AssetPathsAreDecodedAbsoluteAndNeverClimb) {
  struct Case {
    const char* uri;
    std::optional<std::string> file;
  };
  // The first slash after the host only separates; what follows must itself be absolute once
  // decoded, so "/%2Ftmp" and "//tmp" work and "/relative%2Fpath" does not. Climbing is judged
  // after decoding and by whole components: ".." is refused, also at the end, while "..hidden" is
  // an ordinary name. A decoded zero byte is refused, as it would end a C string path early.
  const Case cases[] = {
      {"velmora-asset://localhost/%2Frun%2Fuser%2F0%2Fvelmora-ocr%2Fkorvani_preview_1.bmp",
       "/run/user/0/velmora-ocr/korvani_preview_1.bmp"},
      {"velmora-asset://localhost//tmp/a%20b.bmp", "/tmp/a b.bmp"},
      {"velmora-asset://localhost/%2Ftmp%2F..%2Fetc%2Fpasswd", std::nullopt},
      {"velmora-asset://localhost/%2F..%2Fetc", std::nullopt},
      {"velmora-asset://localhost/%2Ftmp%2F..", std::nullopt},
      {"velmora-asset://localhost/%2Ftmp%2F..hidden", "/tmp/..hidden"},
      {"velmora-asset://localhost/%2Ftmp%2F.%2Fx", "/tmp/./x"},
      {"velmora-asset://localhost/relative%2Fpath", std::nullopt},
      {"velmora-asset://localhost/%2Ftmp%2Fa%00b", std::nullopt},
      {"velmora-asset://localhost/%2Ftmp%2Fbad%G1", std::nullopt},
      {"velmora-asset://localhost/", std::nullopt},
      {"velmora-asset://elsewhere/%2Ftmp%2Fx", std::nullopt},
  };
  for (const Case& c : cases) {
    auto path = uri_path(c.uri, kAssetOrigin);
    auto file = path ? asset_file_path(*path) : std::nullopt;
    EXPECT_EQ(file, c.file) << c.uri;
  }
}

// The folder's text must be followed by a separator, or "velmora-ocr-other" would count as lying
// inside "velmora-ocr". The folder does not lie inside itself.
TEST(DesktopRules, PathInsideNeedsTheFolderAndASeparator) {
  EXPECT_TRUE(path_inside("/run/user/0/velmora-ocr/a.bmp", "/run/user/0/velmora-ocr"));
  EXPECT_TRUE(path_inside("/run/user/0/velmora-ocr/a.bmp", "/run/user/0/velmora-ocr/"));
  EXPECT_FALSE(path_inside("/run/user/0/velmora-ocr", "/run/user/0/velmora-ocr"));
  EXPECT_FALSE(path_inside("/run/user/0/velmora-ocr-other/a.bmp", "/run/user/0/velmora-ocr"));
  EXPECT_FALSE(path_inside("/etc/passwd", "/run/user/0/velmora-ocr"));
  // The root and an empty folder contain nothing by this rule, so neither opens up the whole file
  // system.
  EXPECT_FALSE(path_inside("/etc/passwd", "/"));
  EXPECT_FALSE(path_inside("/etc/passwd", ""));
}

TEST(DesktopRules, ByteRanges) {
  struct Case {
    const char* header;
    uint64_t size;
    RangeKind kind;
    uint64_t first, last;
  };
  // Both ends are inclusive. Of 100 bytes, "-10" means the last ten, 90 to 99; "-500" is cut to
  // start at 0 and "90-500" to end at 99. A start at or past the size, or a suffix of zero, cannot
  // be satisfied. Malformed, reversed and multiple ranges are ignored, which gives the whole file.
  // The last header holds 2^64, one more than uint64_t can hold; wrapped to 0 it would wrongly be
  // a partial answer.
  const Case cases[] = {
      {"", 100, RangeKind::Whole, 0, 0},
      {"bytes=0-9", 100, RangeKind::Partial, 0, 9},
      {"bytes=10-", 100, RangeKind::Partial, 10, 99},
      {"bytes=-10", 100, RangeKind::Partial, 90, 99},
      {"bytes=-500", 100, RangeKind::Partial, 0, 99},
      {"bytes=90-500", 100, RangeKind::Partial, 90, 99},
      {"bytes = 5-6", 100, RangeKind::Whole, 0, 0},
      {"bytes=100-", 100, RangeKind::Unsatisfiable, 0, 0},
      {"bytes=-0", 100, RangeKind::Unsatisfiable, 0, 0},
      {"bytes=0-0", 0, RangeKind::Unsatisfiable, 0, 0},
      {"bytes=9-5", 100, RangeKind::Whole, 0, 0},
      {"bytes=0-1,5-6", 100, RangeKind::Whole, 0, 0},
      {"items=0-1", 100, RangeKind::Whole, 0, 0},
      {"bytes=a-b", 100, RangeKind::Whole, 0, 0},
      {"bytes=18446744073709551616-", 100, RangeKind::Whole, 0, 0},
  };
  for (const Case& c : cases) {
    RangeAnswer a = parse_range(c.header, c.size);
    EXPECT_EQ(a.kind, c.kind) << c.header;
    // The other kinds carry no range, so the zeros in their rows are only fillers.
    if (c.kind == RangeKind::Partial) {
      EXPECT_EQ(a.range.first, c.first) << c.header;
      EXPECT_EQ(a.range.last, c.last) << c.header;
    }
  }
}

TEST(DesktopRules, ContentTypesOfThePageFiles) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/main.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/styles.css"), "text/css; charset=utf-8");
  // The extension is matched without regard to case.
  EXPECT_EQ(content_type_for("/assets/logo.PNG"), "image/png");
  EXPECT_EQ(content_type_for("/tmp/korvani_preview_1.bmp"), "image/bmp");
  // The dot belongs to the folder's name, so the file has no extension and gets the general type.
  EXPECT_EQ(content_type_for("/a.dir/noext"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/README"), "application/octet-stream");
}

TEST(DesktopRules, OpenerAllowsOnlyItsFourPatterns) {
  const velmora_shell::OpenerScope scope{{"mailto:*", "tel:*", "http://*", "https://*"}};
  for (const char* url : {"https://example.com/a?b#c", "http://127.0.0.1:8080/",
                          "HTTPS://Example.com", "mailto:someone@example.com", "tel:+123"}) {
    EXPECT_TRUE(opener_allows(scope, url)) << url;
  }
  for (const char* url :
       {"file:///etc/passwd", "ftp://example.com", "javascript:alert(1)", "https:example.com",
        " https://example.com", "", "velmora://app/index.html", "xdg-open"}) {
    EXPECT_FALSE(opener_allows(scope, url)) << url;
  }
  // A scope without patterns allows nothing.
  EXPECT_FALSE(opener_allows(velmora_shell::OpenerScope{}, "https://example.com"));
}

TEST(DesktopRules, PagesSendOnlyTheirListedEvents) {
  velmora_shell::AppContext context;
  // "panel" is listed without events and "popup" is not listed; neither may send. Event names are
  // matched with their case, so "Feed" is not "feed".
  context.page_events = {{"main", {"set_mode", "feed"}}, {"panel", {}}};
  EXPECT_TRUE(page_may_emit(context, "main", "set_mode"));
  EXPECT_TRUE(page_may_emit(context, "main", "feed"));
  EXPECT_FALSE(page_may_emit(context, "main", "auth-callback"));
  EXPECT_FALSE(page_may_emit(context, "main", "Feed"));
  EXPECT_FALSE(page_may_emit(context, "panel", "feed"));
  EXPECT_FALSE(page_may_emit(context, "popup", "feed"));
}

TEST(DesktopRules, ViewsStayOnTheApplicationOrigin) {
  EXPECT_TRUE(navigation_allowed("velmora://app/index.html"));
  EXPECT_TRUE(navigation_allowed("velmora://app/popup.html#x"));
  EXPECT_TRUE(navigation_allowed("about:blank"));
  for (const char* uri : {"https://example.com/", "http://127.0.0.1/", "file:///etc/passwd",
                          "velmora-asset://localhost/%2Ftmp%2Fx", "velmora://app.evil/",
                          "velmora://apps/", "data:text/html,x"}) {
    EXPECT_FALSE(navigation_allowed(uri)) << uri;
  }
  EXPECT_TRUE(new_window_goes_to_opener("https://example.com/login"));
  EXPECT_TRUE(new_window_goes_to_opener("HTTP://example.com/"));
  // Narrower than the opener's own patterns: a mailto address passes opener_allows() above but is
  // not handed over from a new window.
  for (const char* uri :
       {"mailto:a@b", "file:///etc/passwd", "velmora://app/index.html", "javascript:1"}) {
    EXPECT_FALSE(new_window_goes_to_opener(uri)) << uri;
  }
}

// Environment variables belong to the whole process, so the values found before each test are put
// back after it.
class DesktopDataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    save("XDG_DATA_HOME");
    save("XDG_CACHE_HOME");
    save("HOME");
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void save(const char* name) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  // An empty optional marks a variable that was not set, which TearDown() must unset again, not
  // set to an empty text.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DesktopDataFolder, NamedAfterTheIdentifierUnderTheXdgDataFolder) {
  setenv("HOME", "/home/u", 1);
  // The trailing slash must not be doubled in the result.
  setenv("XDG_DATA_HOME", "/data/", 1);
  EXPECT_EQ(web_data_folder("com.korvani.app"), "/data/com.korvani.app");
  // A relative or empty XDG_DATA_HOME counts as unset, and the folder under HOME is used.
  setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(web_data_folder("com.korvani.app"), "/home/u/.local/share/com.korvani.app");
  setenv("XDG_DATA_HOME", "", 1);
  EXPECT_EQ(web_data_folder("com.korvani.app"), "/home/u/.local/share/com.korvani.app");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(web_data_folder("com.korvani.app"), "/home/u/.local/share/com.korvani.app");
  unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(web_cache_folder("com.korvani.app"), "/home/u/.cache/com.korvani.app");
  unsetenv("HOME");
  // Without HOME the base folder is not fixed here, so only the ending and the leading slash are
  // checked. The last match of the name must begin exactly its own length before the end.
  EXPECT_EQ(web_data_folder("com.korvani.app").rfind("/com.korvani.app"),
            web_data_folder("com.korvani.app").size() - std::string("/com.korvani.app").size());
  EXPECT_EQ(web_data_folder("com.korvani.app")[0], '/');
}

TEST(DesktopRules, TheBridgeScriptCarriesItsWindowsLabelAsAString) {
  // The quote in the label would end the script's string early if it were not escaped; "</script>"
  // is expected unchanged. No placeholder may remain.
  std::string script = bridge_script("main\"</script>");
  EXPECT_NE(script.find("const label = \"main\\\"</script>\";"), std::string::npos);
  EXPECT_EQ(script.find("__VELMORA_WINDOW_LABEL__"), std::string::npos);
}

}  // namespace
