// The result window's size and place, the translation panel's place, and the window commands.
#include <gtest/gtest.h>

#include "placement/placement.h"
#include "screen_fixture.h"

namespace velmora {

// Lets a failed comparison show the coordinates. GoogleTest finds it by argument-dependent lookup,
// which does not look into unnamed namespaces, so it stands outside the one below.
void PrintTo(const LogicalPoint& point, std::ostream* out) {
  *out << "(" << point.x << ", " << point.y << ")";
}

namespace {

using testing::FakeMonitor;
using testing::ScreenFixture;

// Takes a string and not a char because a Chinese character is several bytes long. A count of zero
// or less gives an empty string.
std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(PopupSize, EstimateFollowsLinesAndCharacterWidths) {
  struct Case {
    std::string text;
    PopupSize want;
  };
  // The expected sizes fit 8.5 per narrow and 15 per Chinese character plus 40, held to 200 … 480,
  // and 22 per line plus 76, held to 120 … 350. Twenty "a" give 170 + 40 = 210; thirty "中" give
  // 490, cut to 480. Three lines give 66 + 76 = 142, and thirteen give 362, cut to 350. The widest
  // line sets the width.
  const Case cases[] = {
      {"", {200, 120}},
      {"\n", {200, 120}},  // one empty line: 98, raised
      {repeat("a", 20), {210, 120}},
      {repeat("a", 20) + "\r\n" + "b", {210, 120}},  // the CR before LF is not part of the line
      {repeat("中", 30), {480, 120}},
      {"ab中", {200, 120}},
      {repeat("a", 40), {380, 120}},
      {repeat("x\n", 12), {200, 340}},  // the trailing LF adds no line
      {repeat("x\n", 13), {200, 350}},
      {"a\n\nb", {200, 142}},
      {repeat("中", 20) + "\n" + repeat("a", 10), {340, 120}},
  };
  for (const Case& c : cases) EXPECT_EQ(estimate_popup_size(c.text), c.want) << c.text;
}

// Makes a known monitor; the unknown one in the panel cases is a default-made ScreenFrame instead.
ScreenFrame frame(int32_t x, int32_t y, uint32_t w, uint32_t h, double scale) {
  return ScreenFrame{x, y, w, h, scale, true};
}

// The order of choice is right, left, below, above. The result is then held on the monitor, with
// the top left corner winning when the window is larger than the monitor.
TEST(PopupPlacement, RightLeftBelowAboveAndTheClamps) {
  const ScreenFrame primary = frame(0, 0, 1920, 1080, 1.0);
  struct Case {
    const char* what;
    ScreenFrame monitor;
    // Logical pixels counted from the monitor's own corner, whereas the expected x and y are
    // physical pixels of the whole desktop.
    MonitorRegion selection;
    PopupSize size;
    int32_t x, y;
  };
  // The gap is 15 logical pixels. First case: x = 100 + 200 + 15 = 315, y = 100 + 25 - 60 = 65. At
  // scale 1.5 the selection is 75 high and the window 180, so centring adds (75 - 180) / 2 = -52
  // to 150 and gives 98; rounding down would give 97. For the side place that runs off the bottom,
  // 925 + 200 exceeds 1080, so y becomes 1000 - 200 - 15 = 785 while x stays 315.
  const Case cases[] = {
      {"right, centred vertically", primary, {100, 100, 200, 50}, {210, 120}, 315, 65},
      {"scale 1.5: the centring division truncates toward zero",
       frame(0, 0, 2880, 1620, 1.5),
       {100, 100, 200, 50},
       {210, 120},
       472,
       98},
      {"left when the right has no room", primary, {1700, 100, 150, 40}, {210, 120}, 1475, 60},
      {"below when neither side has room", primary, {0, 500, 1900, 100}, {480, 350}, 710, 615},
      {"above when below runs past the bottom", primary, {0, 900, 1900, 100}, {480, 350}, 710, 535},
      {"a side place whose top runs past the bottom goes above",
       primary,
       {100, 1000, 200, 50},
       {210, 200},
       315,
       785},
      {"top clamped to the monitor", primary, {100, 0, 200, 20}, {210, 120}, 315, 0},
      {"above and then clamped", primary, {0, 0, 1900, 1080}, {480, 350}, 710, 0},
      {"left clamped", primary, {-1500, 500, 3000, 100}, {480, 350}, 0, 615},
      {"larger than its monitor: the monitor's corner",
       frame(100, 50, 400, 300, 1.0),
       {10, 10, 50, 50},
       {480, 350},
       100,
       50},
      {"second monitor right of the primary",
       frame(1920, 0, 1280, 1024, 1.0),
       {100, 100, 200, 50},
       {210, 120},
       2235,
       65},
      {"monitor left of and above the primary",
       frame(-1280, -1024, 1280, 1024, 1.0),
       {100, 100, 200, 50},
       {210, 120},
       -965,
       -959},
      {"left of a selection near that monitor's right edge",
       frame(-1280, -1024, 1280, 1024, 1.0),
       {1100, 100, 150, 40},
       {210, 120},
       -405,
       -964},
      {"selection far beyond the range: held on the monitor",
       primary,
       {2147483647, 2147483647, 2147483647, 2147483647},
       {480, 350},
       1440,
       730},
  };
  for (const Case& c : cases) {
    auto at = popup_position(c.monitor, c.selection, c.size);
    EXPECT_EQ(at.x, c.x) << c.what;
    EXPECT_EQ(at.y, c.y) << c.what;
  }
}

TEST(PanelPlacement, BesideTheRegionAndInsideTheMonitor) {
  const ScreenFrame primary = frame(0, 0, 1920, 1080, 1.0);
  struct Case {
    const char* what;
    ScreenFrame monitor;
    MonitorRegion region;
    // Logical pixels of the desktop, unlike the physical ones popup_position returns, and
    // fractional where the centring gives a half.
    LogicalPoint want;
  };
  // The panel is 420 x 150 and keeps 16 from the region and from the monitor's edges. First case:
  // x = 100 + 150 + 16 = 266, y = 100 + 20 - 75 = 45. Near the bottom, y is held at 1080 - 150 -
  // 16 = 914. The scale 2 monitor starts at -2560 / 2 = -1280 in logical pixels, so x = -1280 +
  // 316 = -964.
  const Case cases[] = {
      {"right of the region", primary, {100, 100, 150, 40}, {266, 45}},
      {"left when the right has no room", primary, {1700, 100, 150, 40}, {1264, 45}},
      {"up from the bottom", primary, {10, 1000, 100, 60}, {126, 914}},
      {"no room on either side: below, centred", primary, {0, 100, 1800, 40}, {690, 156}},
      {"top edge margin", primary, {10, 0, 100, 20}, {126, 16}},
      {"odd height keeps its half", primary, {10, 100, 100, 41}, {126, 45.5}},
      {"monitor unknown: the candidate", ScreenFrame{}, {1700, 100, 150, 40}, {1866, 45}},
      {"second monitor", frame(1920, 0, 1280, 1024, 1.0), {100, 100, 150, 40}, {2186, 45}},
      {"scale 2 monitor left of the primary",
       frame(-2560, 0, 2560, 1440, 2.0),
       {100, 100, 200, 50},
       {-964, 50}},
  };
  for (const Case& c : cases) EXPECT_EQ(panel_position(c.monitor, c.region), c.want) << c.what;
}

// A wide region used to get the panel over its own left part (x 16 … 436 for a region from
// x 206 to 1694), where the panel's blanking hid those words from monitoring.
TEST(PanelPlacement, WideRegionGetsThePanelBelowOrAboveIt) {
  const ScreenFrame primary = frame(0, 0, 1920, 1080, 1.0);
  struct Case {
    const char* what;
    ScreenFrame monitor;
    MonitorRegion region;
    LogicalPoint want;
  };
  // Centred under the region, x = 206 + 744 - 210 = 740 and y = 300 + 200 + 16 = 516. With the
  // region at y 800, below would end at 1016 + 150 = 1166, past 1080, so the panel goes above at
  // 800 - 150 - 16 = 634.
  const Case cases[] = {
      {"below", primary, {206, 300, 1488, 200}, {740, 516}},
      {"above when below runs off", primary, {206, 800, 1488, 200}, {740, 634}},
      {"second monitor", frame(1920, 0, 1920, 1080, 1.0), {206, 300, 1488, 200}, {2660, 516}},
      {"scale 2: logical pixels of the monitor",
       frame(0, 0, 3840, 2160, 2.0),
       {206, 300, 1488, 200},
       {740, 516}},
      // Nothing fits: the side where the panel covers least of the region (above: 66 rows of
      // it; right 210 columns, left 230, below 86 rows).
      {"nothing fits", primary, {206, 100, 1488, 900}, {740, 16}},
  };
  for (const Case& c : cases) {
    const LogicalPoint at = panel_position(c.monitor, c.region);
    EXPECT_EQ(at, c.want) << c.what;
  }
  // The figure: nothing of the region under the panel.
  const MonitorRegion wide{206, 300, 1488, 200};
  // 420 and 150 are the panel's size. Being clear of the region on one side is enough, and
  // touching edges count as apart.
  const LogicalPoint at = panel_position(primary, wide);
  const bool apart = at.x + 420 <= wide.x || at.x >= wide.x + wide.width || at.y + 150 <= wide.y ||
                     at.y >= wide.y + wide.height;
  EXPECT_TRUE(apart) << at.x << "," << at.y;
}

TEST(ResizePopup, KeepsTheBottomOnTheMonitor) {
  using velmora_shell::WindowMonitor;
  const WindowMonitor primary{{0, 0}, {1920, 1080}, 1.0};
  // The new bottom would be 900 + 300 = 1200, so the top rises to 1080 - 300 = 780. A window
  // taller than the monitor gets the monitor's top, and one that ends exactly at 1080 needs no
  // move, which is nullopt.
  EXPECT_EQ(resized_top(primary, 900, 300), 780);
  EXPECT_EQ(resized_top(primary, 900, 1200), 0);
  EXPECT_EQ(resized_top(primary, 700, 380), std::nullopt);
  // The height is logical and the top physical: 300 becomes 600 at scale 2, and 1440 - 600 = 840.
  // On the monitor that ends at y 0, the same rule gives -300.
  EXPECT_EQ(resized_top(WindowMonitor{{0, 0}, {2880, 1440}, 2.0}, 900, 300), 840);
  EXPECT_EQ(resized_top(WindowMonitor{{1920, -1024}, {1280, 1024}, 1.0}, -200, 300), -300);
  EXPECT_EQ(resized_top(WindowMonitor{{1920, -1024}, {1280, 1024}, 1.0}, -200, 5000), -1024);
}

TEST(PlacePopup, SizesMovesShowsAndFocusesOnTheSelectionsMonitor) {
  ScreenFixture f;
  const FakeMonitor primary{{"primary", 0, 0, 1920, 1080}, 1.0};
  const FakeMonitor right{{"right", 1920, 0, 1280, 1024}, 1.0};
  f.set_monitors({primary, right});
  // The selection window decides the monitor, so the popup lands on the right one: 1920 + 315 =
  // 2235.
  f.put_snipper_on(right);
  position_popup_task(f.shell, f.shell.get_window("popup"), repeat("a", 20),
                      MonitorRegion{100, 100, 200, 50});
  EXPECT_EQ(f.trail(), (std::vector<std::string>{
                           "popup.set_size_logical(210,120)",
                           "popup.set_position_physical(2235,65)",
                           "popup.show()",
                           "popup.set_focus()",
                       }));
  // The size and place are applied before the window is shown, and the popup now reports the
  // monitor it was moved to.
  auto monitor = f.shell.get_window("popup")->current_monitor();
  ASSERT_TRUE(monitor.ok() && monitor.value().has_value());
  EXPECT_EQ(monitor.value()->position.x, 1920);
}

// Two monitors replaced by one smaller screen left the selection window and the result window
// on no monitor, and the result window never appeared again.
TEST(PlacePopup, WindowsLeftOffEveryMonitorPlaceOnTheNearestOne) {
  ScreenFixture f;
  f.set_monitors({FakeMonitor{{"only", 0, 0, 1280, 1024}, 1.0}});
  f.shell.clear_window_monitor("snipper");
  // At x 1920 the selection window lies wholly outside the 1280 pixels that are left.
  f.shell.place_window("snipper", {1920, 0}, {1920, 1080});
  f.shell.place_window("popup", {3067, 313}, {300, 200});
  // The selection is taken relative to the remaining monitor: right of it would end at 1315 + 210
  // = 1525, past 1280, so x = 1100 - 210 - 15 = 875.
  position_popup_task(f.shell, f.shell.get_window("popup"), repeat("a", 20),
                      MonitorRegion{1100, 100, 200, 50});
  EXPECT_EQ(f.trail(), (std::vector<std::string>{
                           "popup.set_size_logical(210,120)",
                           "popup.set_position_physical(875,65)",  // left of it: no room right
                           "popup.show()",
                           "popup.set_focus()",
                       }));
  // Its fit to the text keeps its bottom on that monitor too.
  f.shell.clear_records();
  f.shell.place_window("popup", {3067, 900}, {300, 200});
  resize_popup(f.shell, "popup", 300, 300);
  // The top is corrected to 1024 - 300 = 724, but x stays at 3067: fitting the height moves the
  // window vertically and not sideways.
  EXPECT_EQ(f.trail().back(), "popup.set_position_physical(3067,724)");
}

TEST(PlacePopup, WithoutAnyMonitorTheWindowStaysAsItWas) {
  ScreenFixture f;
  f.shell.set_window_monitor("snipper", std::nullopt);
  f.shell.set_window_monitor("popup", std::nullopt);
  // With no monitor to place on, the task stops before its first step, so the popup is neither
  // resized nor shown.
  position_popup_task(f.shell, f.shell.get_window("popup"), "text", MonitorRegion{1, 2, 3, 4});
  EXPECT_TRUE(f.trail().empty());
}

TEST(ResizePopupCommand, MovesUpOnlyWhenTheBottomWouldLeaveTheMonitor) {
  ScreenFixture f;
  f.shell.place_window("popup", {100, 900}, {300, 100});
  // Ends at 1200 and is moved up to 780. The next call starts from there, ends at 930 and needs no
  // move.
  resize_popup(f.shell, "popup", 300, 300);
  resize_popup(f.shell, "popup", 300, 150);
  f.shell.set_window_monitor("popup", std::nullopt);
  // Without a monitor the size is still set, but there is no bottom edge to keep to. The unknown
  // label after it leaves no record.
  resize_popup(f.shell, "popup", 310, 160);
  resize_popup(f.shell, "nobody", 1, 1);
  EXPECT_EQ(f.trail(), (std::vector<std::string>{
                           "popup.set_size_logical(300,300)",
                           "popup.set_position_physical(100,780)",
                           "popup.set_size_logical(300,150)",
                           "popup.set_size_logical(310,160)",
                       }));
}

TEST(TranslationPanel, PlacedBesideTheRegionShownWithoutFocus) {
  ScreenFixture f;
  f.put_snipper_on({{"screen-0", 0, 0, 1920, 1080}, 1.0});
  show_translation_panel(f.shell, 1700, 100, 150, 40);
  // The place is 1700 - 420 - 16 = 1264, since the right side has no room. Cursor handling and
  // content protection are set before the panel is shown, and no focus call follows.
  EXPECT_EQ(f.trail(), (std::vector<std::string>{
                           "translation_overlay.set_size_logical(420,150)",
                           "translation_overlay.set_position_logical(1264,45)",
                           "translation_overlay.set_ignore_cursor_events(false)",
                           "translation_overlay.set_content_protected(true)",
                           "translation_overlay.show()",
                       }));
}

TEST(WindowCommands, HideAndMinimizeByLabelAndIgnoreUnknownOnes) {
  ScreenFixture f;
  hide_window(f.shell, "popup");
  minimize_window(f.shell, "main");
  // Labels are matched exactly, so the capital letter finds no window, and neither does the empty
  // label.
  hide_window(f.shell, "Popup");
  minimize_window(f.shell, "");
  f.shell.fail_window("snipper", std::string("gone wrong"));
  hide_window(f.shell, "snipper");
  show_translation_panel(f.shell, 1, 2, 3, 4);  // ignored failures do not stop the steps
  f.shell.fail_window("snipper", std::nullopt);
  EXPECT_EQ(f.trail()[0], "popup.hide()");
  EXPECT_EQ(f.trail()[1], "main.minimize()");
  // Two successful commands and the panel's five steps make seven; the unknown labels and the
  // failed hide add nothing.
  EXPECT_EQ(f.trail().size(), 7u);
}

}  // namespace
}  // namespace velmora
