// The workers that capture the screen for the selection window and show it over the frozen
// picture: one per Alt+Q press, one per show_snipper call; and the capture shortcut itself.
#pragma once

#include <chrono>

#include "velmora_shell/shell.h"

namespace velmora {

// The capture shortcut: Alt with the physical Q key.
inline velmora_shell::Shortcut capture_shortcut() {
  return velmora_shell::Shortcut{velmora_shell::Modifier::Alt, "Q"};
}

// Acts on the press of the capture shortcut only.
void handle_capture_shortcut(velmora_shell::AppHandle& app, const velmora_shell::Shortcut& shortcut,
                             const velmora_shell::ShortcutEvent& event);

void run_shortcut_capture_worker(velmora_shell::AppHandle& app,
                                 std::chrono::steady_clock::time_point press);
void run_snipper_capture_task(velmora_shell::AppHandle& app);

// Command bodies (the dispatcher calls them on the main thread; each returns at once).
void show_snipper(velmora_shell::AppHandle& app, const std::string& mode);

}  // namespace velmora
