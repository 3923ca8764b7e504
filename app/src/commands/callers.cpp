#include "commands/callers.h"

#include <cstdint>

#include "common/names.h"

namespace velmora {

namespace {

enum Caller : uint8_t {
  kMain = 1,     // the main page: settings, monitoring, the panel's feed, the sign-in
  kSnipper = 2,  // the selection page: its region and its own hiding
  kPopup = 4,    // the result page: its height and its own hiding
  kPanel = 8,    // the translation panel: its own hiding
};

struct Callers {
  std::string_view command;
  uint8_t windows;
};

constexpr Callers kCallers[] = {
    {"on_snipped", kSnipper},
    {"on_monitor_region_selected", kSnipper},
    {"hide_window", kMain | kSnipper | kPopup | kPanel},
    {"get_api_url", kMain},
    {"change_ocr_model", kMain},
    {"minimize_window", kMain},
    {"start_monitoring", kMain},
    {"stop_monitoring", kMain},
    {"resize_popup", kPopup},
    {"show_translation_panel", kMain},
    {"show_snipper", kMain},
    {"start_login_flow", kMain},
    {"open_login_url", kMain},
};

uint8_t caller_of(std::string_view window) {
  if (window == kMainWindow) return kMain;
  if (window == kSnipperWindow) return kSnipper;
  if (window == kPopupWindow) return kPopup;
  if (window == kPanelWindow) return kPanel;
  return 0;
}

}  // namespace

bool window_may_call(std::string_view window, std::string_view command) {
  for (const Callers& entry : kCallers) {
    if (entry.command == command) return (entry.windows & caller_of(window)) != 0;
  }
  return false;
}

}  // namespace velmora
