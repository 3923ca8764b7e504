// The desktop shell with fixture pages, for the end-to-end tests. Commands:
//   echo {..}                 -> the arguments as given
//   ordered                   -> {"z":1,"a":[2],"m":null} as that text
//   fail                      -> rejected with "fixture failure"
//   caller                    -> the calling window's label
//   emit_from_worker {event, payload} -> null; a worker thread then emits the event
//   late_answer               -> answered "late" from a worker thread after 100 ms
//   show_self, hide_self      -> shows or hides the calling window
//   resize_self {width, height} -> sizes the calling window (logical pixels)
//   move_self {x, y}          -> moves the calling window (physical pixels); answers its outer
//                                position and monitor name as read right after the move
// The tray's left click shows main (centred, focused, "window_show"), its menu's "quit" ends
// the process with code 0, and main's close request hides it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "velmora_shell/shell.h"

namespace velmora_e2e {
std::shared_ptr<const velmora_shell::PageAssets> fixture_pages();
}

namespace {

using namespace velmora_shell;

// The program's four windows, as the back end configures them.
std::vector<WindowSettings> windows() {
  return {
      {.label = "main",
       .url = "index.html",
       .title = "Velmora OCR",
       .width = 760,
       .height = 480,
       .center = true,
       .transparent = true},
      {.label = "snipper",
       .url = "snipper.html",
       .title = "Velmora OCR Snipper",
       .width = 800,
       .height = 600,
       .fullscreen = true,
       .transparent = true,
       .always_on_top = true,
       .skip_taskbar = true},
      {.label = "popup",
       .url = "popup.html",
       .title = "Velmora OCR Result",
       .width = 350,
       .height = 220,
       .always_on_top = true,
       .skip_taskbar = true},
      {.label = "translation_overlay",
       .url = "overlay.html",
       .title = "Velmora OCR Translation",
       .width = 420,
       .height = 150,
       .transparent = true,
       .always_on_top = true,
       .skip_taskbar = true,
       .shadow = false},
  };
}

RgbaIcon icon() {
  RgbaIcon i{32, 32, std::vector<uint8_t>(32 * 32 * 4)};
  for (size_t p = 0; p < 32 * 32; ++p) {
    i.rgba[p * 4 + 0] = 0x20;
    i.rgba[p * 4 + 1] = 0x80;
    i.rgba[p * 4 + 2] = static_cast<uint8_t>(p % 256);
    i.rgba[p * 4 + 3] = 0xff;
  }
  return i;
}

bool handle(CommandCall& call) {
  const nlohmann::json* args = std::get_if<nlohmann::json>(&call.args);
  if (call.name == "echo") {
    call.resolve(JsonText{args != nullptr ? args->dump() : "\"bytes\""});
  } else if (call.name == "ordered") {
    call.resolve(JsonText{R"({"z":1,"a":[2],"m":null})"});
  } else if (call.name == "fail") {
    call.resolve(CommandReply::failure("fixture failure"));
  } else if (call.name == "caller") {
    call.resolve(JsonText{nlohmann::json(call.window_label).dump()});
  } else if (call.name == "emit_from_worker") {
    std::string event = args != nullptr ? args->value("event", "probe_event") : "probe_event";
    std::string payload =
        args != nullptr && args->contains("payload") ? (*args)["payload"].dump() : "null";
    AppHandle* app = &call.app;
    Status started = app->tasks().spawn_thread([app, event, payload] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      app->emit(event, JsonText{payload});
    });
    call.resolve(started ? CommandReply(JsonText{"null"}) : CommandReply::failure(started.error()));
  } else if (call.name == "show_self" || call.name == "hide_self") {
    auto window = call.app.get_window(call.window_label);
    if (window) (void)(call.name == "show_self" ? window->show() : window->hide());
    call.resolve(JsonText{"null"});
  } else if (call.name == "resize_self") {
    auto window = call.app.get_window(call.window_label);
    if (window && args != nullptr)
      (void)window->set_size_logical(args->value("width", 0.0), args->value("height", 0.0));
    call.resolve(JsonText{"null"});
  } else if (call.name == "move_self") {
    auto window = call.app.get_window(call.window_label);
    if (!window || args == nullptr) {
      call.resolve(CommandReply::failure("no window or no arguments"));
      return true;
    }
    (void)window->set_position_physical(args->value("x", 0), args->value("y", 0));
    auto at = window->outer_position();
    auto monitor = window->current_monitor();
    nlohmann::json answer = nlohmann::json::array();
    if (at.ok()) answer = {at->x, at->y};
    answer.push_back(monitor.ok() && monitor.value() ? nlohmann::json(monitor.value()->position.x)
                                                     : nlohmann::json());
    call.resolve(JsonText{answer.dump()});
  } else if (call.name == "late_answer") {
    auto resolve = call.resolve;
    Status started = call.app.tasks().spawn_thread([resolve] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      resolve(JsonText{"\"late\""});
    });
    if (!started) call.resolve(CommandReply::failure(started.error()));
  } else {
    return false;
  }
  return true;
}

void setup(AppHandle& app) {
  if (auto main = app.get_window(app.context().main_window)) {
    main->on_window_event([main](WindowEvent& event) {
      if (event.kind == WindowEventKind::CloseRequested) {
        event.prevent_close = true;
        (void)main->hide();
      }
    });
  }
  TraySpec spec;
  spec.icon = app.context().default_window_icon;
  spec.menu = {{"quit", "退出 Velmora OCR", true}};
  spec.on_menu = [](AppHandle& a, const std::string& id) {
    if (id == "quit") a.request_exit(0);
  };
  spec.on_icon = [](AppHandle& a, const TrayIconEvent& e) {
    if (e.kind != TrayIconEventKind::Click || e.button != MouseButton::Left ||
        e.button_state != MouseButtonState::Up)
      return;
    if (auto main = a.get_window(a.context().main_window)) {
      (void)main->center();
      (void)main->show();
      (void)main->set_focus();
      a.emit("window_show", JsonText{"null"});
    }
  };
  Status tray = app.create_tray(std::move(spec));
  std::fprintf(stderr, "probe: setup done, tray %s\n", tray ? "made" : tray.error().c_str());
}

}  // namespace

int main() {
  ShellBuilder builder;
  builder.on_command(handle).on_setup(setup).on_failure(
      [](std::exception_ptr, std::string_view where) {
        std::fprintf(stderr, "probe: failure in %.*s\n", int(where.size()), where.data());
      });
  AppContext context;
  context.product_name = "Velmora OCR";
  context.version = "0.1.4";
  context.identifier = "com.korvani.app";
  context.windows = windows();
  context.main_window = context.windows[0].label;
  // The main and the selection pages send the pages' event; the back end sends probe_event.
  context.page_events = {{context.windows[0].label, {"page_event"}},
                         {context.windows[1].label, {"page_event"}}};
  context.default_window_icon = icon();
  context.opener_scope = {{"mailto:*", "tel:*", "http://*", "https://*"}};
  context.pages = velmora_e2e::fixture_pages();
  auto shell = make_platform_shell();
  Status status = shell->run(std::move(builder), std::move(context));
  std::fprintf(stderr, "probe: the shell failed: %s\n", status.ok() ? "" : status.error().c_str());
  return 1;
}
