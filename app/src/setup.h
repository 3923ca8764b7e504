// The setup step and the shortcut handler that start-up hands to the shell.
#pragma once

#include "velmora_shell/shell.h"

namespace velmora {

// The capture shortcut: Alt with the physical Q key.
inline velmora_shell::Shortcut capture_shortcut() {
  return velmora_shell::Shortcut{velmora_shell::Modifier::Alt, "Q"};
}

// Registers the shortcut, starts the engine loading, hides main on close, builds the tray.
void setup_app(velmora_shell::AppHandle& app, const velmora_shell::Shortcut& shortcut);

// Acts on the press of the capture shortcut only.
void handle_capture_shortcut(velmora_shell::AppHandle& app, const velmora_shell::Shortcut& shortcut,
                             const velmora_shell::ShortcutEvent& event);

}  // namespace velmora
