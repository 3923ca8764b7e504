// The setup step: the capture shortcut, the engine's background loading, the main window's
// close button and the tray; and the handlers behind the tray and the close button.
#include "engine_loading.h"
#include "log.h"
#include "panic.h"
#include "preview_file.h"
#include "setup.h"
#include "velmora_shell/preview_folder.h"

namespace velmora {

using velmora_shell::JsonText;

// A refused shortcut is only logged and setup goes on, while a failed loading thread, an unusable
// icon or a failed tray ends in panic.
void setup_app(velmora_shell::AppHandle& app, const velmora_shell::Shortcut& shortcut) {
  auto registered = app.register_shortcut(shortcut);
  if (registered.ok()) {
    log_line("Registered global shortcut: Alt+Q.");
  } else {
    log_line("Failed to register Alt+Q shortcut: " + registered.error());
  }

  auto loading = spawn_background_ocr_init(app);
  if (!loading.ok()) panic("the OCR engine loading thread could not start: " + loading.error());

  if (auto main = app.get_window("main")) {
    // A shared_ptr captured in the window's own handler could keep the window alive through
    // itself. The weak_ptr avoids that, and the handler does nothing once the window is gone.
    std::weak_ptr<velmora_shell::Window> handle = main;
    main->on_window_event([handle](velmora_shell::WindowEvent& event) {
      if (auto window = handle.lock()) hide_main_on_close(*window, event);
    });
  }

  const velmora_shell::RgbaIcon& icon = app.context().default_window_icon;
  // The pixel buffer must hold four bytes per pixel, so a 32 by 32 icon needs exactly 4096. The
  // cast makes the product a size_t, the type it is compared with.
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != size_t(icon.width) * icon.height * 4) {
    panic("the application configuration has no default window icon for the tray");
  }
  velmora_shell::TraySpec tray;
  tray.icon = icon;
  tray.menu = {velmora_shell::TrayMenuItem{"quit", "退出 Velmora OCR", true}};
  // The left click is kept for on_icon, which brings the main window back.
  tray.menu_on_left_click = false;
  tray.on_menu = [](velmora_shell::AppHandle& app, const std::string& id) {
    on_tray_menu_event(app, id);
  };
  tray.on_icon = [](velmora_shell::AppHandle& app, const velmora_shell::TrayIconEvent& event) {
    on_tray_icon_event(app, event);
  };
  auto created = app.create_tray(std::move(tray));
  if (!created.ok()) panic("the tray icon could not be created: " + created.error());

  log_line("Setup completed successfully.");
}

void hide_main_on_close(velmora_shell::Window& main, velmora_shell::WindowEvent& event) {
  if (event.kind != velmora_shell::WindowEventKind::CloseRequested) return;
  // Set before hiding, so the window survives and show_main_window can show it again later.
  event.prevent_close = true;
  (void)main.hide();
}

void on_tray_menu_event(velmora_shell::AppHandle& app, const std::string& item_id) {
  // The id must stay equal to the one given to the TrayMenuItem in setup_app; other ids are
  // ignored.
  if (item_id == "quit") quit_app(app);
}

void quit_app(velmora_shell::AppHandle& app) {
  // While the program runs the newest previews stay (one may be on its way to the selection
  // page); once it ends nothing reads them.
  if (auto folder = velmora_shell::preview_folder()) remove_previews(folder.value());
  app.request_exit(0);
}

void on_tray_icon_event(velmora_shell::AppHandle& app, const velmora_shell::TrayIconEvent& event) {
  // Acting only on the release of the left button shows the window once per click, not once for
  // the press and again for the release.
  if (event.kind != velmora_shell::TrayIconEventKind::Click ||
      event.button != velmora_shell::MouseButton::Left ||
      event.button_state != velmora_shell::MouseButtonState::Up) {
    return;
  }
  if (auto main = app.get_window("main")) show_main_window(app, *main);
}

void show_main_window(velmora_shell::AppHandle& app, velmora_shell::Window& main) {
  (void)main.center();
  (void)main.show();
  (void)main.set_focus();
  // The results of the three window calls are dropped, so the event goes out even when one of them
  // failed.
  app.emit("window_show", JsonText{"null"});
}

}  // namespace velmora
