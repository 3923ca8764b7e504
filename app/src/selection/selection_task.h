// The selection recognition task that on_snipped starts.
#pragma once

#include <chrono>

#include "startup/states.h"
#include "velmora_shell/shell.h"

namespace velmora {

// How long a capture waits at most after the selection window was hidden for the screen
// beneath it to repaint, and how long the screen there must have been still before (longer
// than a toolkit takes to redraw on its next frame).
inline constexpr std::chrono::milliseconds kRepaintSettle{50};
inline constexpr std::chrono::milliseconds kRepaintQuiet{24};

// Captures and recognises the rectangle, then sends "ocr_popup_result" (and queues the
// result window's placement) and "snipper_ocr_result". `after_hide`: the selection window was
// just taken off the screen.
void process_snip(velmora_shell::AppHandle& app, const MonitorRegion& rect, bool after_hide);

// Command bodies (the dispatcher calls them on the main thread; each returns at once).
void on_snipped(velmora_shell::AppHandle& app, int32_t x, int32_t y, int32_t width, int32_t height);

}  // namespace velmora
