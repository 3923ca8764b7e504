// The program's compiled-in configuration: identity, the four windows, the opener's scope and
// the default window icon.
#pragma once

#include <memory>

#include "velmora_shell/shell.h"

namespace velmora {

// Assembles constants only; cannot fail.
velmora_shell::AppContext build_app_context(std::shared_ptr<const velmora_shell::PageAssets> pages);

// The 32 x 32 RGBA product icon, drawn in code (no image file is read at start).
velmora_shell::RgbaIcon default_window_icon();

}  // namespace velmora
