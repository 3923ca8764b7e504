// Header only by design: the names the back end shares with the pages and the shell, the
// labels of the four windows and the names of the events sent to the pages.
#pragma once

#include <string_view>

namespace velmora {

// Window labels.
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSnipperWindow = "snipper";            // the selection window
inline constexpr std::string_view kPopupWindow = "popup";                // the result window
inline constexpr std::string_view kPanelWindow = "translation_overlay";  // the translation panel

// Events sent to the pages by the back end (set_snipper_mode also by the main page).
inline constexpr std::string_view kAuthCallbackEvent = "auth-callback";
inline constexpr std::string_view kLoginBrowserFailedEvent = "login-browser-failed";
inline constexpr std::string_view kLoginFlowExpiredEvent = "login-flow-expired";
inline constexpr std::string_view kFreezeScreenEvent = "freeze_screen";
inline constexpr std::string_view kSetSnipperModeEvent = "set_snipper_mode";
inline constexpr std::string_view kSnipperOcrResultEvent = "snipper_ocr_result";
inline constexpr std::string_view kOcrPopupResultEvent = "ocr_popup_result";
inline constexpr std::string_view kMonitorOcrStartEvent = "monitor_ocr_start";
inline constexpr std::string_view kMonitorOcrResultEvent = "monitor_ocr_result";
inline constexpr std::string_view kMonitorRegionSelectedEvent = "monitor_region_selected";
inline constexpr std::string_view kWindowShowEvent = "window_show";

// Events that pages send to pages: the main page feeds the translation panel, which tells the
// main page when it has loaded and when it was closed.
inline constexpr std::string_view kPanelUpdateEvent = "translation-overlay-update";
inline constexpr std::string_view kPanelClearEvent = "translation-overlay-clear";
inline constexpr std::string_view kPanelReadyEvent = "translation-panel-ready";
inline constexpr std::string_view kPanelClosedEvent = "translation-panel-closed";

}  // namespace velmora
