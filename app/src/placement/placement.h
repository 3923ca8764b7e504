// Sizing and placing the result window beside a selection and the translation panel beside
// the monitored region, and the pages' plain window commands. Every window failure is ignored; a
// missing window does nothing.
//
// The rectangles are logical pixels of the selection window's monitor; both windows are placed
// within that monitor's bounds, so they land on the monitor of their selection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/screen_geometry.h"
#include "startup/states.h"
#include "velmora_shell/shell.h"

namespace velmora {

// The translation panel's size in logical pixels (the window is made with it and placed by it).
inline constexpr double kPanelWidth = 420;
inline constexpr double kPanelHeight = 150;
// How far the panel keeps from the screen's edges, in logical pixels.
inline constexpr double kPanelGap = 16;

// The result window's size estimate, in logical pixels: per code point of a line, per line, the
// room around the text, and the bounds of the result.
inline constexpr double kAsciiWidth = 8.5;
inline constexpr double kOtherWidth = 15.0;
inline constexpr double kWidthRoom = 40;
inline constexpr double kLineHeight = 22;
inline constexpr double kHeightRoom = 76;
inline constexpr double kPopupMinWidth = 200;
inline constexpr double kPopupMaxWidth = 480;
inline constexpr double kPopupMinHeight = 120;
inline constexpr double kPopupMaxHeight = 350;
// The gap between the result window and its selection, in logical pixels.
inline constexpr double kGap = 15;

struct PopupSize {
  double width = 0;
  double height = 0;
  bool operator==(const PopupSize&) const = default;
};

// The result window's size for a text: the widest line at kAsciiWidth per ASCII code point and
// kOtherWidth per other code point, plus kWidthRoom, within kPopupMinWidth … kPopupMaxWidth;
// kLineHeight per line plus kHeightRoom, within kPopupMinHeight … kPopupMaxHeight.
PopupSize estimate_popup_size(std::string_view text);

// Where the result window goes (physical pixels of the virtual screen): right of the
// selection, else left of it, centred vertically; with room on neither side centred below
// it; above it when that runs past the bottom; then held on the monitor (its top-left corner
// where the window is larger than the monitor).
velmora_shell::PhysicalPosition popup_position(const ScreenFrame& monitor,
                                               const MonitorRegion& selection, PopupSize size);

// The panel's position in logical pixels, never over the region where the monitor has room:
// right of the region, else left of it (centred vertically, kept kPanelGap inside the top and
// bottom); with room on neither side, below it, else above it (centred horizontally, kept
// inside the sides); when nothing fits, on the side where it covers least of the region.
// Without a known monitor, right of the region.
struct LogicalPoint {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPoint&) const = default;
};
LogicalPoint panel_position(const ScreenFrame& monitor, const MonitorRegion& region);

// The top a window of height `height_logical` whose top is `top` must move to so that its
// bottom stays on the monitor; nothing when it fits.
std::optional<int32_t> resized_top(const velmora_shell::WindowMonitor& monitor, int32_t top,
                                   double height_logical);

// Sizes, moves, shows and focuses the result window; nothing when no monitor is known.
void place_popup(velmora_shell::AppHandle& app, velmora_shell::Window& popup,
                 const MonitorRegion& selection, PopupSize size);

// The one-shot main-thread task that the selection task queues.
void position_popup_task(velmora_shell::AppHandle& app,
                         std::shared_ptr<velmora_shell::Window> popup, const std::string& text,
                         const MonitorRegion& selection);

// Command bodies (the dispatcher calls them on the main thread; each returns at once).
void hide_window(velmora_shell::AppHandle& app, const std::string& label);

void minimize_window(velmora_shell::AppHandle& app, const std::string& label);

void resize_popup(velmora_shell::AppHandle& app, const std::string& calling_window, double width,
                  double height);

void show_translation_panel(velmora_shell::AppHandle& app, int32_t x, int32_t y, int32_t width,
                            int32_t height);

}  // namespace velmora
