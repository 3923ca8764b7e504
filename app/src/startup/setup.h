// The setup step that start-up hands to the shell, and the window and tray handlers it installs.
#pragma once

#include <string>

#include "velmora_shell/shell.h"

namespace velmora {

// Registers the shortcut, starts the engine loading, hides main on close, builds the tray.
void setup_app(velmora_shell::AppHandle& app, const velmora_shell::Shortcut& shortcut);

// The main window's close button hides it instead; every other event passes.
void hide_main_on_close(velmora_shell::Window& main, velmora_shell::WindowEvent& event);

// A close request on any other window (a window manager's close, Alt+F4) is refused and the
// window hides: each page lives as long as the program.
void hide_on_close(velmora_shell::Window& window, velmora_shell::WindowEvent& event);

// Whether the shell has reported that no tray host shows the icon (TrayState; false without one).
bool tray_host_missing(const velmora_shell::AppHandle& app);

// Main's close request while no tray shows the icon: the program ends with code 0, as the tray
// menu's quit does (a hidden main window could not be reached again).
void quit_on_main_close(velmora_shell::AppHandle& app, velmora_shell::WindowEvent& event);
// The same for main's own close control (hide_window of the main window), and the log line that
// says so.
void quit_without_tray(velmora_shell::AppHandle& app);

// Another start of the program asked this one to show itself: the main window is shown.
void on_second_start(velmora_shell::AppHandle& app);

// The tray menu's "quit" ends the program with code 0 (quit_app); other ids do nothing.
void on_tray_menu_event(velmora_shell::AppHandle& app, const std::string& item_id);

// Ends the program with code 0, leaving no preview bitmap behind.
void quit_app(velmora_shell::AppHandle& app);

// A left-button release on the tray icon shows the main window; nothing else does anything.
void on_tray_icon_event(velmora_shell::AppHandle& app, const velmora_shell::TrayIconEvent& event);

// Centres, shows and focuses the window, then sends "window_show" (null).
void show_main_window(velmora_shell::AppHandle& app, velmora_shell::Window& main);

}  // namespace velmora
