// Alt+Q and show_snipper: tell the selection page its mode, put the selection window over the
// monitor under the pointer, then capture on a worker thread, hand the page the preview and
// show the selection window.
#include "capture/capture_workers.h"
#include "capture/capture.h"
#include "common/names.h"
#include "common/panic.h"
#include "common/trace.h"
#include "recognition/payloads.h"
#include "startup/log.h"
#include "startup/setup.h"
#include "velmora_shell/stage_marks.h"

namespace velmora {
namespace {

using velmora_shell::JsonText;
using SteadyTime = std::chrono::steady_clock::time_point;

struct WorkerLines {
  const char* before_event;
  const char* closing;
};

void capture_and_show(velmora_shell::AppHandle& app, SteadyTime from, const WorkerLines& lines) {
  velmora_shell::mark_stage("worker");
  auto path = capture_snipper_screen(app);
  auto snipper = app.get_window(kSnipperWindow);
  if (!path) {
    // The page dims the live screen without a frozen picture; the error is not shown.
    if (!snipper) return;
    app.emit(kFreezeScreenEvent, JsonText{json_string("")});
    (void)snipper->show();
    (void)snipper->set_focus();
    return;
  }
  if (!snipper) return;
  trace(lines.before_event, app.clock().now() - from);
  app.emit(kFreezeScreenEvent, JsonText{json_string(path.value())});
  velmora_shell::mark_stage("freeze_screen sent");
  (void)snipper->show();
  (void)snipper->set_focus();
  trace(lines.closing, app.clock().now() - from);
}

// The selection opens on the monitor the user works on: the one under the pointer at the
// press, as the server lists the monitors then. Without an answer the window stays where it is.
void cover_pointer_monitor(velmora_shell::AppHandle& app, velmora_shell::Window& snipper) {
  auto monitor = app.pointer_monitor();
  if (!monitor.ok() || !monitor.value()) return;
  (void)snipper.cover_monitor(*monitor.value());
}

}  // namespace

void run_shortcut_capture_worker(velmora_shell::AppHandle& app, SteadyTime press) {
  capture_and_show(app, press, {"快捷键子线程即将发射事件，耗时: ", "快捷键处理完成，总耗时: "});
}

void run_snipper_capture_task(velmora_shell::AppHandle& app) {
  const SteadyTime start = app.clock().now();
  trace("开始执行后台截图任务...");
  capture_and_show(app, start,
                   {"准备发射 freeze_screen 事件, 耗时: ", "已调用 show(), 距按下按键总耗时: "});
}

void handle_capture_shortcut(velmora_shell::AppHandle& app, const velmora_shell::Shortcut& shortcut,
                             const velmora_shell::ShortcutEvent& event) {
  if (event.state != velmora_shell::ShortcutState::Pressed || !(event.shortcut == shortcut)) return;
  velmora_shell::mark_stage("handler");
  trace("=== 快捷键 Alt+Q 被按下 ===");
  const SteadyTime press = app.clock().now();
  auto snipper = app.get_window(kSnipperWindow);
  if (!snipper) return;
  app.emit(kSetSnipperModeEvent, JsonText{json_string("ocr")});
  cover_pointer_monitor(app, *snipper);
  auto started =
      spawn_guarded_thread(app, [&app, press] { run_shortcut_capture_worker(app, press); });
  if (!started.ok()) log_line("The capture for Alt+Q could not start: " + started.error());
}

void show_snipper(velmora_shell::AppHandle& app, const std::string& mode) {
  auto snipper = app.get_window(kSnipperWindow);
  if (!snipper) return;
  app.emit(kSetSnipperModeEvent, JsonText{json_string(mode)});
  cover_pointer_monitor(app, *snipper);
  auto started = spawn_guarded_thread(app, [&app] { run_snipper_capture_task(app); });
  if (!started.ok()) log_line("The capture for the selection could not start: " + started.error());
}

}  // namespace velmora
