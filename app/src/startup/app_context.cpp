/*
 * Builds the shell's configuration in memory, without reading files. Each window starts from one
 * set of hidden, frameless defaults and is then adjusted for its role before being copied into the
 * context. The copies' labels also key the table of events that pages may send, and the icon is
 * computed pixel by pixel.
 */
#include "startup/app_context.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "common/names.h"
#include "placement/placement.h"

namespace velmora {

namespace {

// Callers switch on what differs, such as transparency or staying on top; a flag not set here
// keeps the default of WindowSettings.
velmora_shell::WindowSettings window(std::string_view label, const char* url, const char* title,
                                     double width, double height) {
  velmora_shell::WindowSettings w;
  w.label = std::string(label);
  w.url = url;
  w.title = title;
  w.width = width;
  w.height = height;
  w.visible = false;
  w.decorations = false;
  w.resizable = false;
  w.content_protected = false;
  return w;
}

}  // namespace

velmora_shell::RgbaIcon default_window_icon() {
  // A rounded teal tile with a white viewfinder frame (the selection) and a white text bar.
  constexpr uint32_t kSize = 32;
  velmora_shell::RgbaIcon icon{kSize, kSize, std::vector<uint8_t>(kSize * kSize * 4, 0)};
  // Pixels are stored row by row, four bytes each: (1, 2) starts at byte (2 * 32 + 1) * 4 = 260.
  // Pixels never put stay transparent.
  auto put = [&](uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    uint8_t* p = &icon.rgba[(y * kSize + x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
  };
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      // Rounded corners of radius 6: distance from the nearest corner centre.
      float cx = std::clamp(float(x) + 0.5f, 6.0f, 26.0f);
      float cy = std::clamp(float(y) + 0.5f, 6.0f, 26.0f);
      float d = std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy);
      if (d > 6.0f) continue;
      // The outermost unit fades out: (0, 16) lies 5.5 from its clamped centre and gets alpha 127,
      // while (0, 0) lies about 7.8 away and was skipped.
      uint8_t alpha = d > 5.0f ? uint8_t(255 * (6.0f - d)) : 255;
      // Four L-shaped corners, two pixels thick with arms of six: (6, 8) is white, (6, 15) stays
      // teal.
      bool corner_mark = (x >= 6 && x <= 25 && y >= 6 && y <= 25) &&
                         (((x <= 7 || x >= 24) && (y <= 11 || y >= 20)) ||
                          ((y <= 7 || y >= 24) && (x <= 11 || x >= 20)));
      bool text_bar = x >= 11 && x <= 20 && y >= 14 && y <= 17;
      if (corner_mark || text_bar) {
        put(x, y, 255, 255, 255, alpha);
      } else {
        put(x, y, 0x12, 0x8C, 0x8A, alpha);
      }
    }
  }
  return icon;
}

velmora_shell::AppContext build_app_context(
    std::shared_ptr<const velmora_shell::PageAssets> pages) {
  velmora_shell::AppContext context;
  context.product_name = "Velmora OCR";
  context.version = "0.1.4";
  context.identifier = kAppIdentifier;

  auto main = window(kMainWindow, "index.html", "Velmora OCR", 760, 480);
  main.center = true;
  main.transparent = true;
  auto snipper = window(kSnipperWindow, "snipper.html", "Velmora OCR Snipper", 800, 600);
  snipper.fullscreen = true;
  snipper.transparent = true;
  snipper.always_on_top = true;
  snipper.skip_taskbar = true;
  auto popup = window(kPopupWindow, "popup.html", "Velmora OCR Result", 350, 220);
  popup.always_on_top = true;
  popup.skip_taskbar = true;
  auto overlay =
      window(kPanelWindow, "overlay.html", "Velmora OCR Translation", kPanelWidth, kPanelHeight);
  overlay.transparent = true;
  overlay.always_on_top = true;
  overlay.skip_taskbar = true;
  overlay.shadow = false;
  // The list copies the windows, so later changes to these locals would not reach the context, but
  // their labels remain readable below.
  context.windows = {main, snipper, popup, overlay};
  context.main_window = main.label;
  // The main page tells the selection page its mode and feeds the translation panel; the panel
  // answers that it has loaded or was closed. The rest of the events are the back end's.
  context.page_events = {
      {main.label,
       {std::string(kSetSnipperModeEvent), std::string(kPanelUpdateEvent),
        std::string(kPanelClearEvent)}},
      {overlay.label, {std::string(kPanelReadyEvent), std::string(kPanelClosedEvent)}},
  };

  context.default_window_icon = default_window_icon();
  context.opener_scope.allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  context.pages = std::move(pages);
  return context;
}

}  // namespace velmora
