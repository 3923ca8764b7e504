/*
 * Exercises the in-memory shell through its public calls: window setters and their queue, monitors
 * and scales, closing, commands, threads, sleeping clocks, captures, shortcut and tray. Tests set
 * up monitors, windows or a builder first, act, then compare state, status or the recorded
 * operations. Where work runs on other threads they wait for it with wait_idle, wait_for_sleepers
 * or a future before checking, so the results do not hang on timing.
 */
#include "velmora_shell/memory_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace velmora_shell::memory {
namespace {

using namespace std::chrono_literals;

WindowSettings settings(std::string label, double width, double height) {
  WindowSettings s;
  s.label = std::move(label);
  s.width = width;
  s.height = height;
  return s;
}

AppContext context_with(std::vector<WindowSettings> windows) {
  AppContext context;
  context.windows = std::move(windows);
  return context;
}

// A setter from a worker must not take effect before the main queue runs it, and must
// then be recorded in call order.
TEST(MemoryShellTest, SettersFromWorkersWaitForTheMainQueue) {
  MemoryShell shell;
  // Starting the shell with this context creates the window that the worker looks up below.
  ASSERT_TRUE(shell.run(ShellBuilder{}, context_with({settings("result", 300, 200)})).ok());
  ASSERT_TRUE(shell
                  .spawn_thread([&] {
                    auto w = shell.get_window("result");
                    (void)w->set_position_physical(10, 20);
                    (void)w->show();
                  })
                  .ok());
  // Waits for the worker to finish, so the empty record after it shows that both setters are
  // queued, not that they have yet to be called.
  ASSERT_TRUE(shell.wait_idle());
  EXPECT_TRUE(shell.window_ops("result").empty());
  EXPECT_FALSE(shell.window_state("result")->visible);
  // One queue entry per setter, hence two.
  EXPECT_EQ(shell.run_main_queue(), 2);
  auto ops = shell.window_ops("result");
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].operation, "set_position_physical");
  EXPECT_EQ(ops[0].arguments, "10,20");
  EXPECT_EQ(ops[1].operation, "show");
  EXPECT_TRUE(shell.window_state("result")->visible);
}

TEST(MemoryShellTest, LogicalSizesUseTheCurrentMonitorsScale) {
  MemoryShell shell;
  shell.set_monitors({{{"left", 0, 0, 1920, 1080}, 1.0}, {{"right", 1920, 0, 2880, 1620}, 1.5}});
  // Created at the first monitor's scale of 1.0, so it is 100 by 100 physical pixels.
  shell.add_window(settings("popup", 100, 100));
  auto w = shell.get_window("popup");
  // The move has to come first: it puts the centre at x 2050, on the right monitor, whose scale
  // the next call then uses. Called on the test's own thread, the setters take effect without
  // running the queue.
  ASSERT_TRUE(w->set_position_physical(2000, 100).ok());
  ASSERT_TRUE(w->set_size_logical(200, 50.5).ok());
  EXPECT_EQ(w->outer_size()->width, 300u);
  // 50.5 times 1.5 is 75.75, which rounds to 76.
  EXPECT_EQ(w->outer_size()->height, 76u);
  auto monitor = w->current_monitor();
  ASSERT_TRUE(monitor.ok() && monitor->has_value());
  EXPECT_EQ(monitor.value()->position.x, 1920);
  EXPECT_DOUBLE_EQ(monitor.value()->scale_factor, 1.5);
  // The record holds the logical values as passed in, not the physical result. Index 1 is the call
  // after the move.
  EXPECT_EQ(shell.window_ops("popup")[1].arguments, "200,50.5");
  // Off every monitor: the nearest one; none only without monitors.
  ASSERT_TRUE(w->set_position_physical(-5000, 0).ok());
  // The window is 300 wide by now, so its centre is at x -4850, nearest to the left monitor.
  ASSERT_TRUE(w->current_monitor()->has_value());
  EXPECT_EQ(w->current_monitor().value()->position.x, 0);
  shell.set_monitors({});
  // The read still succeeds; it is the monitor inside that is missing.
  EXPECT_FALSE(w->current_monitor()->has_value());
}

TEST(MemoryShellTest, CoverMonitorAndThePointersMonitor) {
  MemoryShell shell;
  shell.set_monitors({{{"left", 0, 0, 1920, 1080}, 1.0}, {{"right", 1920, 0, 2880, 1620}, 1.5}});
  shell.add_window(settings("snipper", 800, 600));
  auto pointer = shell.pointer_monitor();
  ASSERT_TRUE(pointer.ok() && pointer->has_value());
  EXPECT_EQ(pointer.value()->position.x, 0) << "at 0,0 until told";
  // The right monitor ends at y 1620, so the pointer is on no monitor and the nearest one has to
  // be found.
  shell.set_pointer({2500, 1700});  // below the right one
  pointer = shell.pointer_monitor();
  ASSERT_TRUE(pointer.ok() && pointer->has_value());
  EXPECT_EQ(pointer.value()->position.x, 1920);
  EXPECT_DOUBLE_EQ(pointer.value()->scale_factor, 1.5);

  auto w = shell.get_window("snipper");
  ASSERT_TRUE(w->cover_monitor(*pointer.value()).ok());
  // The monitor's x, y, width and height, already physical, so its scale of 1.5 is not applied.
  EXPECT_EQ(shell.window_ops("snipper").back().arguments, "1920,0,2880,1620");
  EXPECT_EQ(w->outer_position()->x, 1920);
  EXPECT_EQ(w->outer_size()->width, 2880u);
  EXPECT_EQ(w->outer_size()->height, 1620u);

  shell.fail_monitor_listing("no display");
  // The pointer's monitor depends on the same listing that is set to fail here.
  EXPECT_EQ(shell.pointer_monitor().error(), "no display");
}

TEST(MemoryShellTest, CloseRequestCanBePreventedAndOtherwiseClosesTheWindow) {
  MemoryShell shell;
  shell.add_window(settings("main", 800, 600));
  shell.add_window(settings("result", 300, 200));
  shell.get_window("main")->on_window_event([](WindowEvent& e) {
    // The handler runs before the window is closed, and its flag in the event is what keeps the
    // window open.
    if (e.kind == WindowEventKind::CloseRequested) e.prevent_close = true;
  });
  EXPECT_FALSE(shell.request_close("main"));
  EXPECT_NE(shell.get_window("main"), nullptr);
  // The handle is taken before closing, to show below that an old handle outlives its window but
  // its setters fail.
  auto result = shell.get_window("result");
  EXPECT_TRUE(shell.request_close("result"));
  // A closed window is no longer handed out, although the shell keeps its slot.
  EXPECT_EQ(shell.get_window("result"), nullptr);
  EXPECT_FALSE(result->show().ok());
}

TEST(MemoryShellTest, CommandsAnswerNowLaterOrNotFound) {
  MemoryShell shell;
  ShellBuilder builder;
  builder.on_command([&](CommandCall& call) {
    if (call.name == "now") {
      // Answers before the handler returns, echoing the window label. No such window exists, as
      // the label is passed through unchecked.
      call.resolve(JsonText{"\"" + call.window_label + "\""});
      return true;
    }
    if (call.name == "later") {
      // Copied out because the task may run after the handler has returned and the call is gone.
      auto resolve = call.resolve;
      (void)call.app.tasks().spawn([resolve] { resolve(JsonText{"null"}); });
      return true;
    }
    // Thrown out of the handler, this must become a failed reply instead of ending the test.
    if (call.name == "throws") throw std::runtime_error("bad");
    return false;
  });
  ASSERT_TRUE(shell.run(std::move(builder), {}).ok());
  EXPECT_EQ(shell.invoke("main", "now", nlohmann::json::object())->text, "\"main\"");
  EXPECT_EQ(shell.invoke("main", "later", std::vector<uint8_t>{1, 2})->text, "null");
  EXPECT_EQ(shell.invoke("main", "nope", nlohmann::json::object()).error(),
            "Command nope not found");
  EXPECT_FALSE(shell.invoke("main", "throws", nlohmann::json::object()).ok());
  // The entry is the text given to guard, "command " and the command's name, and not the
  // exception's message. The unknown command adds none.
  EXPECT_EQ(shell.failures(), std::vector<std::string>{"command throws"});
}

// A thread that throws reaches the hook once; the others run on.
TEST(MemoryShellTest, ThrowingThreadReachesTheHookAndOthersRunOn) {
  MemoryShell shell;
  std::atomic<int> hooked{0};
  ShellBuilder builder;
  builder.on_failure([&](std::exception_ptr, std::string_view) { ++hooked; });
  ASSERT_TRUE(shell.run(std::move(builder), {}).ok());
  std::atomic<bool> other_done{false};
  ASSERT_TRUE(shell.spawn_thread([] { throw std::runtime_error("boom"); }).ok());
  ASSERT_TRUE(shell.spawn([&] { other_done = true; }).ok());
  // Both counters are written on other threads, so they are read only after the shell is idle.
  ASSERT_TRUE(shell.wait_idle());
  EXPECT_EQ(hooked, 1);
  EXPECT_TRUE(other_done);
  // From here on starting a thread is refused, and the caller learns it from the status.
  shell.fail_thread_creation(true);
  EXPECT_FALSE(shell.spawn_thread([] {}).ok());
}

TEST(MemoryShellTest, ManualClockWakesSleepersOnAdvanceAndStopTokens) {
  MemoryShell shell;
  auto& clock = shell.manual_clock();
  std::atomic<int> woke{0};
  std::stop_source stop;
  // The four outcomes add different amounts: 1 or 100 for the first sleeper, 1000 or 10 for the
  // second. The sum 11 is reached only if the first elapsed and the second was stopped.
  ASSERT_TRUE(shell.spawn([&] { woke += clock.sleep_for(10s) ? 1 : 100; }).ok());
  ASSERT_TRUE(shell.spawn([&] { woke += clock.sleep_for(1h, stop.get_token()) ? 1000 : 10; }).ok());
  // Time must not move before both are asleep; a task that began its sleep after the advance would
  // count its ten seconds from there.
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  clock.advance(9s);
  // Nine of the ten seconds have passed, so nobody may have woken.
  EXPECT_EQ(clock.sleepers(), 2);
  clock.advance(1s);
  stop.request_stop();
  ASSERT_TRUE(shell.wait_idle());
  EXPECT_EQ(woke, 11);
}

// A sleeper still waiting when the shell goes away must not hold its destruction, on the
// manual clock and on the machine's clock that a test injects.
TEST(MemoryShellTest, DestructionEndsPendingSleeps) {
  for (bool real_time : {false, true}) {
    SCOPED_TRACE(real_time ? "machine's clock" : "manual clock");
    auto system = std::make_shared<velmora_shell::SystemClock>();
    auto shell =
        real_time ? std::make_unique<MemoryShell>(system) : std::make_unique<MemoryShell>();
    // Starts at -1, so a sleep that never ended differs from one that was stopped (0) or elapsed
    // (1).
    auto woke = std::make_shared<std::atomic<int>>(-1);  // outlives the shell
    ASSERT_TRUE(
        shell->spawn([&clock = shell->clock(), woke] { *woke = clock.sleep_for(24h) ? 1 : 0; })
            .ok());
    // The shell must be destroyed while the task is really asleep, or the case would prove
    // nothing.
    ASSERT_TRUE(real_time ? system->wait_for_sleepers(1)
                          : shell->manual_clock().wait_for_sleepers(1));
    // Shared with the detached thread, which may still be running when the test has already failed
    // and returned.
    auto destroyed = std::make_shared<std::promise<void>>();
    std::future<void> done = destroyed->get_future();
    // Detached: a destruction that hangs fails this case instead of hanging the suite.
    std::thread([shell = std::move(shell), destroyed]() mutable {
      shell.reset();
      destroyed->set_value();
    }).detach();
    // Far shorter than the 24 hour sleep, so a destructor that waited for it is caught.
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << "destruction waits for the sleeper";
    EXPECT_EQ(*woke, 0) << "the sleep must end as stopped, not as elapsed";
  }
}

TEST(MemoryShellTest, CapturesTrayShortcutAndEventsAreRecorded) {
  MemoryShell shell;
  std::vector<std::string> seen;
  ShellBuilder builder;
  builder.on_shortcut([&](AppHandle&, const ShortcutEvent& e) {
    seen.push_back(e.state == ShortcutState::Pressed ? "pressed" : "released");
  });
  ASSERT_TRUE(shell.run(std::move(builder), {}).ok());
  auto listed = shell.capture_monitors();
  ASSERT_TRUE(listed.ok());
  const std::vector<CaptureMonitor> monitors = listed.value();
  // Without set_monitors the shell lists one monitor, which the captures below address as
  // "screen-0".
  ASSERT_EQ(monitors.size(), 1u);
  // No picture has been set yet, so this is a failure and not an exception.
  EXPECT_FALSE(shell.capture_monitor(monitors[0]).ok());
  shell.set_capture("screen-0", RgbaImage{1, 1, {1, 2, 3, 255}});
  EXPECT_EQ(shell.capture_monitor(monitors[0])->pixels[2], 3);
  shell.fail_capture("screen-0", "capture failed");
  EXPECT_EQ(shell.capture_monitor(monitors[0]).error(), "capture failed");
  // Takes precedence over the failure set just before.
  shell.throw_on_capture("screen-0", "library threw");
  EXPECT_THROW((void)shell.capture_monitor(monitors[0]), std::runtime_error);
  shell.fail_monitor_listing("no display");
  EXPECT_EQ(shell.capture_monitors().error(), "no display");
  shell.fail_monitor_listing(std::nullopt);
  EXPECT_TRUE(shell.capture_monitors().ok());

  Shortcut alt_q{Modifier::Alt, "Q"};
  // Not registered yet, so the press is refused and the handler is not called; seen holds only the
  // two later presses.
  EXPECT_FALSE(shell.press_shortcut(alt_q));
  shell.fail_shortcut_registration("taken");
  EXPECT_FALSE(shell.register_shortcut(alt_q).ok());
  shell.fail_shortcut_registration(std::nullopt);
  ASSERT_TRUE(shell.register_shortcut(alt_q).ok());
  EXPECT_TRUE(shell.press_shortcut(alt_q));
  EXPECT_TRUE(shell.press_shortcut(alt_q, ShortcutState::Released));
  EXPECT_EQ(seen, (std::vector<std::string>{"pressed", "released"}));

  std::string clicked;
  TraySpec tray;
  tray.menu = {{"show", "Show"}, {"quit", "Quit"}};
  tray.on_menu = [&](AppHandle&, const std::string& id) { clicked = id; };
  ASSERT_TRUE(shell.create_tray(std::move(tray)).ok());
  shell.click_tray_menu("quit");
  EXPECT_EQ(clicked, "quit");

  shell.emit("ocr-result", JsonText{"{\"a\":1}"});
  shell.request_exit(0);
  auto records = shell.records();
  // The registration, the tray, the event and the exit request. The refused registration, the
  // presses, the tray click and the captures leave no record.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].operation, "register_shortcut");
  EXPECT_EQ(records[0].arguments, "Alt+Q");
  EXPECT_EQ(records[1].arguments, "show,quit");
  EXPECT_EQ(records[2].kind, RecordKind::Event);
  EXPECT_EQ(records[2].arguments, "{\"a\":1}");
  EXPECT_EQ(shell.exit_code(), 0);
}

}  // namespace
}  // namespace velmora_shell::memory
