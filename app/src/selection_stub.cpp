// Placeholder bodies until the selection, monitoring and window commands land.
#include "commands.h"
#include "setup.h"

namespace velmora {
// The empty bodies use none of their parameters, so these stay unnamed. The types must still match
// the declarations, or C++ takes the body for another overload and calls to the declared function
// fail to link.
void on_snipped(velmora_shell::AppHandle&, int32_t, int32_t, int32_t, int32_t) {}
void on_monitor_region_selected(velmora_shell::AppHandle&, int32_t, int32_t, int32_t, int32_t) {}
void start_monitoring(velmora_shell::AppHandle&, int32_t, int32_t, int32_t, int32_t, uint64_t) {}
void stop_monitoring(velmora_shell::AppHandle&) {}
void show_snipper(velmora_shell::AppHandle&, const std::string&) {}
void hide_window(velmora_shell::AppHandle&, const std::string&) {}
void minimize_window(velmora_shell::AppHandle&, const std::string&) {}
void resize_popup(velmora_shell::AppHandle&, const std::string&, double, double) {}
void show_translation_panel(velmora_shell::AppHandle&, int32_t, int32_t, int32_t, int32_t) {}
// A program may hold just one body of this function, and setup_app.cpp defines the same signature.
void setup_app(velmora_shell::AppHandle&, const velmora_shell::Shortcut&) {}
void handle_capture_shortcut(velmora_shell::AppHandle&, const velmora_shell::Shortcut&,
                             const velmora_shell::ShortcutEvent&) {}
}  // namespace velmora
