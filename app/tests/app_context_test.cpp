/*
 * Compares the context that build_app_context returns with literal values: the program's identity,
 * the address patterns the opener may open, the events pages may send, the windows and the default
 * icon. Each test builds its own context from a null argument, so the tests share no state and may
 * run in any order. The windows are compared by their place in the list, the page events by window
 * label. A changed title, size or event name therefore has to be changed here as well.
 */
#include "startup/app_context.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(AppContextTest, IdentityAndScope) {
  auto context = build_app_context(nullptr);
  EXPECT_EQ(context.product_name, "Velmora OCR");
  EXPECT_EQ(context.version, "0.1.4");
  EXPECT_EQ(context.identifier, "com.korvani.app");
  EXPECT_EQ(context.opener_scope.allow,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

// A page could send any event to every page: a forged "auth-callback" from the translation
// panel's page signed the user in. A page sends only the events pages send to each other.
TEST(AppContextTest, PagesSendOnlyThePagesEvents) {
  const auto context = build_app_context(nullptr);
  using Events = std::vector<std::string>;
  // The count catches a further window that gains events. For the two windows named below, `at`
  // throws if their entry is missing, which also fails the test.
  EXPECT_EQ(context.page_events.size(), 2u);
  EXPECT_EQ(
      context.page_events.at("main"),
      (Events{"set_snipper_mode", "translation-overlay-update", "translation-overlay-clear"}));
  EXPECT_EQ(context.page_events.at("translation_overlay"),
            (Events{"translation-panel-ready", "translation-panel-closed"}));
  EXPECT_EQ(context.page_events.count("snipper") + context.page_events.count("popup"), 0u);
}

TEST(AppContextTest, FourWindowsAsConfigured) {
  struct Row {
    const char* label;
    const char* url;
    const char* title;
    double width, height;
    bool center, fullscreen, transparent, always_on_top, skip_taskbar, shadow;
  };
  const Row rows[] = {
      {"main", "index.html", "Velmora OCR", 760, 480, true, false, true, false, false, true},
      {"snipper", "snipper.html", "Velmora OCR Snipper", 800, 600, false, true, true, true, true,
       true},
      {"popup", "popup.html", "Velmora OCR Result", 350, 220, false, false, false, true, true,
       true},
      {"translation_overlay", "overlay.html", "Velmora OCR Translation", 420, 150, false, false,
       true, true, true, false},
  };
  auto context = build_app_context(nullptr);
  // Rows and windows are matched by index, so their order counts too. A wrong number ends the test
  // here, before `windows[i]` could read past the end.
  ASSERT_EQ(context.windows.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const auto& w = context.windows[i];
    const Row& r = rows[i];
    SCOPED_TRACE(r.label);
    EXPECT_EQ(w.label, r.label);
    EXPECT_EQ(w.url, r.url);
    EXPECT_EQ(w.title, r.title);
    EXPECT_EQ(w.width, r.width);
    EXPECT_EQ(w.height, r.height);
    EXPECT_EQ(w.center, r.center);
    EXPECT_EQ(w.fullscreen, r.fullscreen);
    EXPECT_EQ(w.transparent, r.transparent);
    EXPECT_EQ(w.always_on_top, r.always_on_top);
    EXPECT_EQ(w.skip_taskbar, r.skip_taskbar);
    EXPECT_EQ(w.shadow, r.shadow);
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.decorations);
    EXPECT_FALSE(w.resizable);
    EXPECT_FALSE(w.content_protected);
  }
}

TEST(AppContextTest, DefaultIconIs32By32Rgba) {
  auto icon = build_app_context(nullptr).default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Corners transparent, centre opaque: a drawn tile, not an empty buffer.
  EXPECT_EQ(icon.rgba[3], 0);
  // Four bytes a pixel with alpha last: row 16, column 16 is pixel 16 * 32 + 16 = 528, and its
  // alpha is byte 528 * 4 + 3 = 2115.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

}  // namespace
}  // namespace velmora
