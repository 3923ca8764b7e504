// The program's compiled-in configuration: identity, the four windows, the opener's scope and
// the default window icon.
#pragma once

#include <memory>

#include "velmora_shell/shell.h"

namespace velmora {

// The application identifier: it names the web views' data folder and the program's name on the
// session bus, which keeps to one copy per user session.
inline constexpr const char* kAppIdentifier = "com.korvani.app";

// Assembles constants only; cannot fail.
velmora_shell::AppContext build_app_context(std::shared_ptr<const velmora_shell::PageAssets> pages);

// The 32 x 32 RGBA product icon, drawn in code (no image file is read at start).
velmora_shell::RgbaIcon default_window_icon();

}  // namespace velmora
