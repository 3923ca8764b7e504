/*
 * Works out where the result window and the translation panel go, then applies that to the
 * windows. The geometry functions take plain numbers and touch no window; the functions that take
 * the app handle find the window and its monitor, ask the geometry for an answer and carry it out.
 * The result window is computed in physical pixels of the virtual screen and the panel in logical
 * pixels, so coordinates of the two must not be mixed.
 */
#include "placement/placement.h"

#include <algorithm>

#include "common/names.h"
#include "startup/setup.h"
#include "velmora_shell/stage_marks.h"
#include "vornocr/vornocr.h"

namespace velmora {
namespace {

double line_width(std::string_view line) {
  double width = 0;
  // Counted per decoded code point, not per byte: "ab" and one Chinese character give 8.5 + 8.5 +
  // 15 = 32, though that character takes three bytes.
  for (char32_t c : vorn_ocr_core::decode_utf8_lossy(line))
    width += c < 128 ? kAsciiWidth : kOtherWidth;
  return width;
}

// `value` held to [low, high]; `low` when the range is empty (a window larger than its
// monitor starts at the monitor's edge).
int64_t hold(int64_t value, int64_t low, int64_t high) {
  // Tested first because std::clamp is undefined when its upper bound is below its lower one.
  if (high < low) return low;
  return std::clamp(value, low, high);
}

}  // namespace

PopupSize estimate_popup_size(std::string_view text) {
  double widest = 0;
  size_t lines = 0;
  size_t start = 0;
  // A final line feed opens no further line: "a\n" counts 1, "a\n\nb" counts 3. Empty text counts
  // 0 and ends at the minimum size, 200 by 120.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    widest = std::max(widest, line_width(line));
    ++lines;
    start = end + 1;
  }
  double width = std::min(std::max(widest + kWidthRoom, kPopupMinWidth), kPopupMaxWidth);
  // Two lines give 44 + 76 = 120, just the minimum; thirteen give 362 and are cut to 350.
  double height = std::min(std::max(kLineHeight * double(lines) + kHeightRoom, kPopupMinHeight),
                           kPopupMaxHeight);
  return PopupSize{width, height};
}

velmora_shell::PhysicalPosition popup_position(const ScreenFrame& monitor,
                                               const MonitorRegion& selection, PopupSize size) {
  const double s = monitor.scale;
  const int64_t pw = to_physical(size.width, s);
  const int64_t ph = to_physical(size.height, s);
  // The monitor's origin is already physical, so only the selection's offset is scaled. The sums
  // are 64-bit so that coordinates near the 32-bit limits cannot overflow.
  const int64_t X = int64_t(monitor.x) + to_physical(selection.x, s);
  const int64_t Y = int64_t(monitor.y) + to_physical(selection.y, s);
  const int64_t W = to_physical(selection.width, s);
  const int64_t H = to_physical(selection.height, s);
  const int64_t G = to_physical(kGap, s);
  const int64_t left_edge = monitor.x, top_edge = monitor.y;
  const int64_t right_edge = left_edge + monitor.width, bottom_edge = top_edge + monitor.height;

  // At scale 1 on a monitor spanning 0 to 1920, a selection at 1500 of width 200 and a window 300
  // wide would reach 2015, so the window goes left, to 1500 - 300 - 15 = 1185.
  int64_t left = X + W + G + pw <= right_edge ? X + W + G : X - pw - G;
  int64_t top;
  if (left >= left_edge) {
    top = Y + (H - ph) / 2;
  } else {
    left = X + (W - pw) / 2;
    top = Y + H + G;
  }
  // This also applies to a window centred beside the selection, which then ends one gap above the
  // selection's top.
  if (top + ph > bottom_edge) top = Y - ph - G;
  // Holding comes last, so staying on the monitor wins over keeping clear of the selection.
  left = hold(left, left_edge, right_edge - pw);
  top = hold(top, top_edge, bottom_edge - ph);
  return {saturate_i32(left), saturate_i32(top)};
}

namespace {

// How much of the region a panel at `at` would cover, in square logical pixels.
double covered(const LogicalPoint& at, double left, double top, double right, double bottom) {
  const double w = std::min(at.x + kPanelWidth, right) - std::max(at.x, left);
  const double h = std::min(at.y + kPanelHeight, bottom) - std::max(at.y, top);
  // Both sides are tested because two negative extents would multiply to a positive area.
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

LogicalPoint panel_position(const ScreenFrame& monitor, const MonitorRegion& region) {
  const double s = monitor.scale;
  // A monitor that starts at physical 1920 with scale 1.5 starts at logical 1280.
  const double L = monitor.known ? monitor.x / s : 0;
  const double T = monitor.known ? monitor.y / s : 0;
  // The region's edges in the monitor's logical frame.
  const double left = L + double(region.x), top = T + double(region.y);
  const double right = left + double(region.width), bottom = top + double(region.height);
  const LogicalPoint beside_right{right + kPanelGap,
                                  top + (double(region.height) - kPanelHeight) / 2};
  if (!monitor.known) return beside_right;
  const double R = L + monitor.width / s;
  const double B = T + monitor.height / s;

  // Vertically centred beside the region, the top and bottom kept inside the monitor.
  auto beside = [&](double px) {
    double py = beside_right.y;
    if (py + kPanelHeight > B) py = B - (kPanelHeight + kPanelGap);
    // The top is checked after the bottom, so it wins on a monitor too short for the panel.
    if (py < T) py = T + kPanelGap;
    return LogicalPoint{px, py};
  };
  // Horizontally centred below or above it, kept inside the monitor's sides.
  auto across = [&](double py) {
    double px = left + (double(region.width) - kPanelWidth) / 2;
    px = std::min(px, R - (kPanelWidth + kPanelGap));
    px = std::max(px, L + kPanelGap);
    return LogicalPoint{px, py};
  };

  const double right_x = beside_right.x;
  const double left_x = left - (kPanelWidth + kPanelGap);
  const double below_y = bottom + kPanelGap;
  const double above_y = top - (kPanelHeight + kPanelGap);
  // With the right edge at 1920, a region ending at 1400 fits the panel (1416 + 420 = 1836); one
  // ending at 1500 does not (1936), and the left is tried.
  if (right_x + kPanelWidth <= R) return beside(right_x);
  if (left_x >= L) return beside(left_x);
  if (below_y + kPanelHeight <= B) return across(below_y);
  if (above_y >= T) return across(above_y);

  // Nothing fits: the side with most room, where the panel, held on the monitor, covers
  // least of the region (right, left, below, above on a tie).
  auto inside_x = [&](double px) {
    // beside() corrects only the vertical position and across() only the horizontal, so each
    // candidate's other axis is held here first.
    return std::max(std::min(px, R - (kPanelWidth + kPanelGap)), L + kPanelGap);
  };
  auto inside_y = [&](double py) {
    return std::max(std::min(py, B - (kPanelHeight + kPanelGap)), T + kPanelGap);
  };
  const LogicalPoint candidates[] = {
      beside(inside_x(right_x)),
      beside(inside_x(left_x)),
      across(inside_y(below_y)),
      across(inside_y(above_y)),
  };
  const LogicalPoint* best = &candidates[0];
  for (const LogicalPoint& c : candidates) {
    // The strict comparison keeps the earlier candidate on a tie, so the array's order is the
    // order of preference.
    if (covered(c, left, top, right, bottom) < covered(*best, left, top, right, bottom)) best = &c;
  }
  return *best;
}

std::optional<int32_t> resized_top(const velmora_shell::WindowMonitor& monitor, int32_t top,
                                   double height_logical) {
  const int64_t hp = to_physical(height_logical, monitor.scale_factor);
  const int64_t bottom_edge = int64_t(monitor.position.y) + monitor.size.height;
  if (int64_t(top) + hp <= bottom_edge) return std::nullopt;
  // On a monitor from 0 to 1080, a window 300 high at 900 moves to 780; one taller than the
  // monitor gets the monitor's top.
  return saturate_i32(std::max<int64_t>(monitor.position.y, bottom_edge - hp));
}

void place_popup(velmora_shell::AppHandle& app, velmora_shell::Window& popup,
                 const MonitorRegion& selection, PopupSize size) {
  // The selection's own monitor is the frame; the result window's monitor only stands in
  // when the selection window has none.
  ScreenFrame frame = selection_frame(app);
  if (!frame.known) frame = frame_of(current_monitor_of(popup));
  // Leaving here means the window is neither resized nor shown.
  if (!frame.known) return;
  const velmora_shell::PhysicalPosition at = popup_position(frame, selection, size);
  (void)popup.set_size_logical(size.width, size.height);
  (void)popup.set_position_physical(at.x, at.y);
  (void)popup.show();
  (void)popup.set_focus();
}

void position_popup_task(velmora_shell::AppHandle& app,
                         std::shared_ptr<velmora_shell::Window> popup, const std::string& text,
                         const MonitorRegion& selection) {
  if (!popup) return;
  place_popup(app, *popup, selection, estimate_popup_size(text));
}

void resize_popup(velmora_shell::AppHandle& app, const std::string& calling_window, double width,
                  double height) {
  auto window = app.get_window(calling_window);
  if (!window) return;
  (void)window->set_size_logical(width, height);
  velmora_shell::mark_stage("fitted");
  auto monitor = current_monitor_of(*window);
  if (!monitor) return;
  auto position = window->outer_position();
  if (!position.ok()) return;
  // The requested height is used, not one read back from the window, and only the top changes.
  if (auto top = resized_top(*monitor, position->y, height)) {
    (void)window->set_position_physical(position->x, *top);
  }
}

void show_translation_panel(velmora_shell::AppHandle& app, int32_t x, int32_t y, int32_t width,
                            int32_t height) {
  auto panel = app.get_window(kPanelWindow);
  if (!panel) return;
  ScreenFrame frame = selection_frame(app);
  if (!frame.known) frame = frame_of(current_monitor_of(*panel));
  // An unknown frame does not stop the panel as it stops the result window: panel_position then
  // answers a place right of the region, measured from origin 0.
  const LogicalPoint at = panel_position(frame, MonitorRegion{x, y, width, height});
  (void)panel->set_size_logical(kPanelWidth, kPanelHeight);
  (void)panel->set_position_logical(at.x, at.y);
  (void)panel->set_ignore_cursor_events(false);
  (void)panel->set_content_protected(true);
  (void)panel->show();
}

void hide_window(velmora_shell::AppHandle& app, const std::string& label) {
  // Hidden without a tray, the main window could not be reached again.
  if (label == kMainWindow && tray_host_missing(app) && app.get_window(label)) {
    // Reached only while the main window exists; returning afterwards skips the hide.
    quit_without_tray(app);
    return;
  }
  if (auto window = app.get_window(label)) (void)window->hide();
}

void minimize_window(velmora_shell::AppHandle& app, const std::string& label) {
  if (auto window = app.get_window(label)) (void)window->minimize();
}

}  // namespace velmora
