// The setup step: the capture shortcut, the engine's background loading, the main window's
// close button and the tray; and the handlers behind the tray and the close button.
#include <atomic>
#include <memory>

#include "capture/preview_file.h"
#include "common/names.h"
#include "common/panic.h"
#include "engine/engine_loading.h"
#include "startup/log.h"
#include "startup/setup.h"
#include "startup/states.h"
#include "velmora_shell/preview_folder.h"

namespace velmora {

using velmora_shell::JsonText;

namespace {

// Logs only when a report changes something. Both flags are swapped with exchange, which hands
// back the old value: the reports absent, absent, present log the missing tray, then nothing, then
// the tray that appeared.
void on_tray_host(velmora_shell::AppHandle& app, TrayState& tray, bool present) {
  const bool first = !tray.reported.exchange(true);
  const bool was_present = tray.host_present.exchange(present);
  if (!present) {
    if (!first && !was_present) return;
    log_line(
        "No system tray has appeared: the main window is shown, and closing it ends Velmora OCR "
        "until a tray appears.");
    // An earlier close may have hidden the main window, and without an icon there is no click to
    // bring it back.
    if (auto main = app.get_window(kMainWindow)) show_main_window(app, *main);
  } else if (first) {
    log_line("The tray icon is shown by the system tray.");
  } else if (!was_present) {
    log_line(
        "A system tray has appeared: the tray icon is registered, and closing the main window "
        "hides it again.");
  }
}

// Every window refuses a close request: main as the tray's state says, the others hide.
void install_close_handlers(velmora_shell::AppHandle& app) {
  // A configured label that has no window is skipped. The main handler captures `app` by
  // reference, so `app` must outlive it; windows are held weakly, so a handler does not keep its
  // window alive.
  for (const velmora_shell::WindowSettings& settings : app.context().windows) {
    auto window = app.get_window(settings.label);
    if (!window) continue;
    std::weak_ptr<velmora_shell::Window> handle = window;
    if (settings.label == kMainWindow) {
      window->on_window_event([&app, handle](velmora_shell::WindowEvent& event) {
        // The tray state is read at each event, not once during setup, so the same button hides or
        // quits as the tray comes and goes. Events other than a close request fall to the second
        // branch, where hide_on_close ignores them.
        if (event.kind == velmora_shell::WindowEventKind::CloseRequested &&
            tray_host_missing(app)) {
          quit_on_main_close(app, event);
        } else if (auto w = handle.lock()) {
          hide_main_on_close(*w, event);
        }
      });
    } else {
      window->on_window_event([handle](velmora_shell::WindowEvent& event) {
        if (auto w = handle.lock()) hide_on_close(*w, event);
      });
    }
  }
}

}  // namespace

bool tray_host_missing(const velmora_shell::AppHandle& app) {
  // `has` is asked first so that the state is looked up only when it is managed.
  return app.states().has<TrayState>() && !app.state<TrayState>().host_present;
}

// A shortcut that cannot be registered or a screen that cannot be read is only logged and setup
// goes on. A failed loading thread, icon check or tray panics instead, so the final log line means
// all three worked.
void setup_app(velmora_shell::AppHandle& app, const velmora_shell::Shortcut& shortcut) {
  auto registered = app.register_shortcut(shortcut);
  if (registered.ok()) {
    log_line("Registered global shortcut: Alt+Q.");
  } else {
    log_line("Failed to register Alt+Q shortcut: " + registered.error());
  }
  // On a Wayland desktop the program starts but reads no screen: said once, here.
  if (auto unreadable = app.screen_unreadable()) {
    log_line("The screen cannot be captured: " + *unreadable + ".");
  }

  auto loading = spawn_background_ocr_init(app);
  if (!loading.ok()) panic("the OCR engine loading thread could not start: " + loading.error());

  install_close_handlers(app);

  const velmora_shell::RgbaIcon& icon = app.context().default_window_icon;
  // At four bytes per pixel, a 32 by 32 icon must hold exactly 4096 bytes. The cast makes the
  // whole product a size_t.
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != size_t(icon.width) * icon.height * 4) {
    panic("the application configuration has no default window icon for the tray");
  }
  velmora_shell::TraySpec tray;
  tray.icon = icon;
  // The id must stay equal to the one on_tray_menu_event compares with, or the item does nothing.
  tray.menu = {velmora_shell::TrayMenuItem{"quit", "退出 Velmora OCR", true}};
  tray.menu_on_left_click = false;
  tray.on_menu = [](velmora_shell::AppHandle& app, const std::string& id) {
    on_tray_menu_event(app, id);
  };
  tray.on_icon = [](velmora_shell::AppHandle& app, const velmora_shell::TrayIconEvent& event) {
    on_tray_icon_event(app, event);
  };
  // The callback looks TrayState up, so it is set only when that state is managed.
  if (app.states().has<TrayState>()) {
    tray.on_host = [](velmora_shell::AppHandle& app, bool present) {
      on_tray_host(app, app.state<TrayState>(), present);
    };
  }
  auto created = app.create_tray(std::move(tray));
  if (!created.ok()) panic("the tray icon could not be created: " + created.error());

  log_line("Setup completed successfully.");
}

void hide_main_on_close(velmora_shell::Window& main, velmora_shell::WindowEvent& event) {
  hide_on_close(main, event);
}

void hide_on_close(velmora_shell::Window& window, velmora_shell::WindowEvent& event) {
  if (event.kind != velmora_shell::WindowEventKind::CloseRequested) return;
  // Set before hiding, whose result is ignored: the close is refused even if the hide fails.
  event.prevent_close = true;
  (void)window.hide();
}

void quit_on_main_close(velmora_shell::AppHandle& app, velmora_shell::WindowEvent& event) {
  if (event.kind != velmora_shell::WindowEventKind::CloseRequested) return;
  // The window's own close is refused because the exit goes through quit_app, which removes the
  // previews first.
  event.prevent_close = true;
  quit_without_tray(app);
}

void quit_without_tray(velmora_shell::AppHandle& app) {
  log_line("The main window was closed while no system tray shows the icon: Velmora OCR ends.");
  quit_app(app);
}

void on_second_start(velmora_shell::AppHandle& app) {
  log_line("Another start of Velmora OCR asked for the main window.");
  if (auto main = app.get_window(kMainWindow)) show_main_window(app, *main);
}

void on_tray_menu_event(velmora_shell::AppHandle& app, const std::string& item_id) {
  if (item_id == "quit") quit_app(app);
}

void quit_app(velmora_shell::AppHandle& app) {
  // While the program runs the newest previews stay (one may be on its way to the selection
  // page); once it ends nothing reads them.
  if (auto folder = velmora_shell::preview_folder()) remove_previews(folder.value());
  // Requested even when there is no preview folder to clear.
  app.request_exit(0);
}

void on_tray_icon_event(velmora_shell::AppHandle& app, const velmora_shell::TrayIconEvent& event) {
  // Acting on the release alone keeps the press of the same click from showing the window too.
  if (event.kind != velmora_shell::TrayIconEventKind::Click ||
      event.button != velmora_shell::MouseButton::Left ||
      event.button_state != velmora_shell::MouseButtonState::Up) {
    return;
  }
  if (auto main = app.get_window(kMainWindow)) show_main_window(app, *main);
}

void show_main_window(velmora_shell::AppHandle& app, velmora_shell::Window& main) {
  (void)main.center();
  (void)main.show();
  (void)main.set_focus();
  // Sent last and regardless of whether the three window calls succeeded.
  app.emit(kWindowShowEvent, JsonText{"null"});
}

}  // namespace velmora
