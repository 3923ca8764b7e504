// The workers that capture the screen for the selection window and show it over the frozen
// picture: one per Alt+Q press, one per show_snipper call.
#pragma once

#include <chrono>

#include "velmora_shell/shell.h"

namespace velmora {

void run_shortcut_capture_worker(velmora_shell::AppHandle& app,
                                 std::chrono::steady_clock::time_point press);
void run_snipper_capture_task(velmora_shell::AppHandle& app);

}  // namespace velmora
