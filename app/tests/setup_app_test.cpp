// The setup step's order and failures, the main window's close button, and the tray.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "capture/capture_workers.h"
#include "capture/preview_file.h"
#include "commands/dispatcher.h"
#include "screen_fixture.h"
#include "startup/app_context.h"
#include "startup/setup.h"
#include "startup/startup.h"
#include "support/app_test_log.h"
#include "velmora_shell/preview_folder.h"

namespace velmora {
namespace {

using testing::ScreenFixture;
using velmora_shell::MouseButton;
using velmora_shell::MouseButtonState;
using velmora_shell::TrayIconEvent;
using velmora_shell::TrayIconEventKind;

// A shell whose context has the four windows and a default icon, set up by setup_app.
struct SetupFixture {
  velmora_shell::memory::MemoryShell shell;
  // Built before the constructor's body runs, so it already listens when setup writes its lines.
  testing::LogTail log;

  // The hook runs before the shell starts, because a failure has to be armed by the time setup_app
  // asks for the shortcut, the tray or a thread. An empty hook is skipped.
  explicit SetupFixture(std::function<void(velmora_shell::memory::MemoryShell&)> before = {}) {
    testing::test_log_path();
    testing::test_runtime_dir();
    if (before) before(shell);
    velmora_shell::ShellBuilder builder;
    // The states are handed to the builder before run, so they are there for setup and for the
    // commands and events the tests send later.
    builder.manage(std::make_shared<OcrState>());
    builder.manage(std::make_shared<MonitorState>());
    builder.manage(std::make_shared<LoginFlowState>());
    builder.manage(std::make_shared<TrayState>());
    builder.on_setup([](velmora_shell::AppHandle& app) { setup_app(app, capture_shortcut()); });
    builder.on_command(dispatch_command);
    velmora_shell::AppContext context;
    context.windows = {testing::window("main", 800, 600), testing::window("snipper", 1920, 1080),
                       testing::window("popup", 350, 220),
                       testing::window("translation_overlay", 420, 150)};
    // Two by two pixels of four bytes each make the 16 bytes. The tray test looks for the same
    // bytes to see that this icon was handed on.
    context.default_window_icon = {2, 2, std::vector<uint8_t>(16, 200)};
    // The fatal gtest assertions return from their function and cannot be used in a constructor,
    // so a shell that fails to run ends the test program here.
    if (!shell.run(std::move(builder), std::move(context)).ok()) std::abort();
  }

  // Keeps only the calls made on the application itself, in the order they were made. Window calls
  // and events are left out, so a test can compare the whole list.
  std::vector<std::string> app_calls() const {
    std::vector<std::string> out;
    for (const auto& r : shell.records()) {
      if (r.kind == testing::RecordKind::App) out.push_back(r.operation + "(" + r.arguments + ")");
    }
    return out;
  }
  // Picks the shortcut lines and those that start with "Setup"; rfind with position 0 matches only
  // at the start. Other lines, such as those of the engine's loading, are left out because their
  // timing against setup is not fixed.
  std::vector<std::string> setup_lines() const {
    std::vector<std::string> out;
    for (const auto& m : log.messages()) {
      if (m.find("shortcut") != std::string::npos || m.rfind("Setup", 0) == 0) out.push_back(m);
    }
    return out;
  }
};

// The exact lists fix three things: the shortcut is registered before the tray is created, each
// happens once, and the completion line comes after the shortcut's line.
TEST(SetupApp, RegistersLoadsInstallsTheCloseHandlerThenBuildsTheTray) {
  SetupFixture f;
  EXPECT_EQ(f.app_calls(),
            (std::vector<std::string>{"register_shortcut(Alt+Q)", "create_tray(quit)"}));
  EXPECT_EQ(f.setup_lines(), (std::vector<std::string>{"Registered global shortcut: Alt+Q.",
                                                       "Setup completed successfully."}));
  EXPECT_EQ(f.shell.registered_shortcuts(),
            std::vector<velmora_shell::Shortcut>{capture_shortcut()});
  auto tray = f.shell.tray();
  ASSERT_TRUE(tray);
  ASSERT_EQ(tray->menu.size(), 1u);
  EXPECT_EQ(tray->menu[0].id, "quit");
  EXPECT_EQ(tray->menu[0].text, "退出 Velmora OCR");
  EXPECT_TRUE(tray->menu[0].enabled);
  // A left click must stay free for showing the main window, so it may not open the menu.
  EXPECT_FALSE(tray->menu_on_left_click);
  EXPECT_EQ(tray->icon.width, 2u);
  EXPECT_EQ(tray->icon.rgba, std::vector<uint8_t>(16, 200));
  // The load itself may take minutes under the sanitizers on a loaded machine; its start is
  // what setup owes.
  EXPECT_TRUE(f.log.wait_for("Loading standard OCR model.", std::chrono::seconds(60)))
      << "the engine's loading was not started";
}

// A shortcut that cannot be had is not fatal. The shell's reason is appended to the log line,
// setup still completes, and the tray click at the end proves that the main window can be reached
// without the shortcut.
TEST(SetupApp, ShortcutHeldElsewhereIsLoggedAndSetupGoesOn) {
  SetupFixture f([](auto& shell) {
    shell.fail_shortcut_registration(std::string("another program holds Alt+Q"));
  });
  EXPECT_EQ(f.setup_lines(), (std::vector<std::string>{
                                 "Failed to register Alt+Q shortcut: another program holds Alt+Q",
                                 "Setup completed successfully."}));
  EXPECT_TRUE(f.shell.has_tray());
  f.shell.fire_tray_icon(
      TrayIconEvent{TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Up});
  EXPECT_TRUE(f.shell.window_state("main")->visible);
}

// The setup step as start-up wires it swallowed these failures: the program ran on without a
// tray (nothing to reach it by) or without ever loading its engine.
TEST(SetupApp, MissingIconTrayOrThreadEndsTheProgramWith101AfterTheLogLine) {
  // Each case breaks one thing setup cannot do without. The reason is searched for as a part of a
  // log line, so it need not be the whole text; the thread case stops after its colon because what
  // follows is not fixed here.
  struct Case {
    const char* what;
    std::function<void(velmora_shell::memory::MemoryShell&)> before;
    bool with_icon;
    const char* reason;
  };
  const Case cases[] = {
      {"no icon", {}, false, "no default window icon"},
      {"tray refused",
       [](auto& shell) { shell.fail_tray(std::string("cannot export the tray icon")); }, true,
       "the tray icon could not be created: cannot export the tray icon"},
      {"no loading thread", [](auto& shell) { shell.fail_thread_creation(true); }, true,
       "the OCR engine loading thread could not start: "},
  };
  for (const Case& c : cases) {
    testing::test_log_path();
    testing::test_runtime_dir();
    velmora_shell::memory::MemoryShell shell;
    if (c.before) c.before(shell);
    testing::LogTail log;
    StartupOptions options;  // the shipped setup step
    // Starts from the context the program itself builds and takes away only the icon, so the other
    // cases run with the real one. Holding the case by reference is fine, since it outlives
    // run_app.
    options.build_context = [&c](std::shared_ptr<const velmora_shell::PageAssets> pages) {
      velmora_shell::AppContext context = build_app_context(std::move(pages));
      if (!c.with_icon) context.default_window_icon = {};
      return context;
    };
    (void)run_app(shell, nullptr, options);
    EXPECT_EQ(shell.exit_code(), std::optional<int>(kExitFatal)) << c.what;
    // Exactly one such line: the failure must be logged, and not a second time on its way out. The
    // path shows that it was raised in the setup step and not while the context was built.
    EXPECT_EQ(log.count_starting("Unhandled panic: panicked at app/src/startup/setup.cpp:"), 1u)
        << c.what;
    // Gathered over all messages, because the reason may stand anywhere in the log, while a
    // completion line anywhere would mean that setup went on past the failure.
    bool named = false, completed = false;
    for (const auto& m : log.messages()) {
      named = named || m.find(c.reason) != std::string::npos;
      completed = completed || m.rfind("Setup completed", 0) == 0;
    }
    EXPECT_TRUE(named) << c.what;
    EXPECT_FALSE(completed) << c.what;
  }
}

TEST(MainWindowClose, HidesInsteadOfClosing) {
  SetupFixture f;
  // The main window starts hidden, so it is shown first; otherwise the check that a close hides it
  // would prove nothing.
  f.shell.fire_tray_icon(
      TrayIconEvent{TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Up});
  ASSERT_TRUE(f.shell.window_state("main")->visible);
  // False means that the close was refused. The window must survive as an object, because the tray
  // and the results need it again later.
  EXPECT_FALSE(f.shell.request_close("main"));
  EXPECT_NE(f.shell.get_window("main"), nullptr);
  EXPECT_FALSE(f.shell.window_state("main")->visible);
  // Another kind of window event must not bring the hidden window back.
  f.shell.fire_window_event("main", velmora_shell::WindowEventKind::Focused);
  EXPECT_FALSE(f.shell.window_state("main")->visible);
}

// A window manager's close (Alt+F4) destroyed the small windows for good: from then on Alt+Q
// and every result showed nothing until a restart.
TEST(WindowClose, EverySmallWindowRefusesTheCloseAndHides) {
  SetupFixture f;
  // Each window is shown before its close, so that hiding can be observed, and must still be found
  // afterwards, since later selections and results reuse the same window.
  for (const char* label : {"snipper", "popup", "translation_overlay"}) {
    ASSERT_TRUE(f.shell.get_window(label)->show().ok());
    EXPECT_FALSE(f.shell.request_close(label)) << label;
    ASSERT_NE(f.shell.get_window(label), nullptr) << label;
    EXPECT_FALSE(f.shell.window_state(label)->visible) << label;
    f.shell.fire_window_event(label, velmora_shell::WindowEventKind::Focused);
    EXPECT_FALSE(f.shell.window_state(label)->visible) << label << ": only a close hides it";
  }
}

// Without any tray host the program could not be reached: every window stayed hidden.
TEST(TrayHost, NoneShowsMainWhoseCloseQuitsUntilATrayAppears) {
  SetupFixture f;
  auto tray = f.shell.tray();
  // on_host is how the tray reports whether anything on the desktop displays it. The test calls it
  // by hand; until the first report the main window stays hidden.
  ASSERT_TRUE(tray && tray->on_host);
  EXPECT_FALSE(f.shell.window_state("main")->visible);

  // With no tray to click, the main window is shown at once, and its page is told through
  // window_show with a null payload, as when it is shown in other ways.
  tray->on_host(f.shell, false);
  EXPECT_TRUE(f.shell.window_state("main")->visible);
  EXPECT_EQ(f.shell.events("window_show"), std::vector<std::string>{"null"});
  EXPECT_EQ(f.log.count_starting("No system tray has appeared: the main window is shown"), 1u);

  // The window manager's close ends the program, as the tray menu's quit does.
  EXPECT_FALSE(f.shell.request_close("main"));
  // The close itself is still refused; the program ends through its exit code instead. The code is
  // an optional, so this also fails if no exit was asked for.
  EXPECT_EQ(f.shell.exit_code(), 0);
  EXPECT_EQ(f.log.count_starting("The main window was closed while no system tray"), 1u);
}

// The page's own close control goes through the hide_window command and not through a window
// manager's close, so the rule for a missing tray has to hold on that road as well. It applies to
// the main window only: hiding the result window must not end the program.
TEST(TrayHost, NoneMakesTheMainPagesCloseControlEndTheProgramToo) {
  SetupFixture f;
  f.shell.tray()->on_host(f.shell, false);
  // Other windows still only hide.
  ASSERT_TRUE(f.shell.invoke("popup", "hide_window", nlohmann::json{{"label", "popup"}}).ok());
  EXPECT_FALSE(f.shell.exit_code());
  ASSERT_TRUE(f.shell.invoke("main", "hide_window", nlohmann::json{{"label", "main"}}).ok());
  EXPECT_EQ(f.shell.exit_code(), 0);
}

// The rule follows the latest report and is not fixed by the first one. After false and then true,
// both ways of closing hide the main window again and set no exit code.
TEST(TrayHost, ATrayAppearingLaterMakesTheCloseHideAgain) {
  SetupFixture f;
  auto tray = f.shell.tray();
  tray->on_host(f.shell, false);
  tray->on_host(f.shell, true);
  EXPECT_EQ(f.log.count_starting("A system tray has appeared"), 1u);
  EXPECT_FALSE(f.shell.request_close("main"));
  EXPECT_FALSE(f.shell.exit_code());
  EXPECT_FALSE(f.shell.window_state("main")->visible);
  // Shown again by the tray, so that the page's control has a visible window to hide.
  f.shell.fire_tray_icon(
      TrayIconEvent{TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Up});
  ASSERT_TRUE(f.shell.invoke("main", "hide_window", nlohmann::json{{"label", "main"}}).ok());
  EXPECT_FALSE(f.shell.exit_code());
  EXPECT_FALSE(f.shell.window_state("main")->visible);

  // A tray there from the start: the log says so, and close hides.
  SetupFixture g;
  // Needs a fresh program: a first report of true gets a different log line from a true that
  // follows a false.
  g.shell.tray()->on_host(g.shell, true);
  EXPECT_EQ(g.log.count_starting("The tray icon is shown by the system tray."), 1u);
  EXPECT_FALSE(g.shell.request_close("main"));
  EXPECT_FALSE(g.shell.exit_code());
}

// Calls the handler directly, as the running copy would when another start is handed over to it.
// Its effect is that of a tray click: a visible window and one window_show event.
TEST(SecondStart, ShowsTheMainWindow) {
  SetupFixture f;
  on_second_start(f.shell);
  EXPECT_TRUE(f.shell.window_state("main")->visible);
  EXPECT_EQ(f.shell.events("window_show"), std::vector<std::string>{"null"});
}

TEST(TrayIcon, OnlyALeftReleaseShowsTheMainWindow) {
  struct Case {
    TrayIconEvent event;
    bool shows;
  };
  // Each later row differs from the first in a single field, so a failure points to the field that
  // was not checked. Accepting the press as well as the release would show the window twice for
  // one click.
  const Case cases[] = {
      {{TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Up}, true},
      {{TrayIconEventKind::Click, MouseButton::Left, MouseButtonState::Down}, false},
      {{TrayIconEventKind::Click, MouseButton::Right, MouseButtonState::Up}, false},
      {{TrayIconEventKind::Click, MouseButton::Middle, MouseButtonState::Up}, false},
      {{TrayIconEventKind::DoubleClick, MouseButton::Left, MouseButtonState::Up}, false},
      {{TrayIconEventKind::Enter, MouseButton::Left, MouseButtonState::Up}, false},
      {{TrayIconEventKind::Move, MouseButton::Left, MouseButtonState::Up}, false},
      {{TrayIconEventKind::Leave, MouseButton::Left, MouseButtonState::Up}, false},
  };
  SetupFixture f;
  for (const Case& c : cases) {
    // Once the first row has shown the window it stays visible, so visibility could not tell the
    // later rows apart. Clearing the records and comparing what each event adds can.
    f.shell.clear_records();
    f.shell.fire_tray_icon(c.event);
    std::vector<std::string> trail;
    for (const auto& r : f.shell.records())
      trail.push_back(r.subject + "." + r.operation + r.arguments);
    if (c.shows) {
      // The order matters to the user: centred before it is shown, so it does not jump, then
      // focused, and the page told last.
      EXPECT_EQ(trail, (std::vector<std::string>{"main.center", "main.show", "main.set_focus",
                                                 "window_show.null"}));
    } else {
      EXPECT_TRUE(trail.empty()) << int(c.event.kind) << " " << int(c.event.button);
    }
  }
}

TEST(TrayMenu, QuitExitsWithZeroOtherItemsDoNothing) {
  SetupFixture f;
  // Item ids are compared exactly. "Quit" with a capital and an empty id leave the exit code
  // unset; only "quit" sets it to 0.
  f.shell.click_tray_menu("Quit");
  f.shell.click_tray_menu("");
  EXPECT_FALSE(f.shell.exit_code());
  f.shell.click_tray_menu("quit");
  EXPECT_EQ(f.shell.exit_code(), 0);
}

// The newest previews stay while the program runs; a quit once left the last one behind.
TEST(TrayMenu, QuitRemovesThePreviews) {
  SetupFixture f;
  auto folder = velmora_shell::preview_folder();
  ASSERT_TRUE(folder.ok()) << folder.error();
  const auto picture = testing::pattern_picture(2, 2, 0);
  ASSERT_TRUE(write_preview(folder.value(), 1, picture).ok());
  ASSERT_TRUE(write_preview(folder.value(), 2, picture).ok());
  // It has a picture's extension but not a preview's name, so it shows that quitting removes the
  // program's own files and does not empty the folder.
  std::ofstream(std::filesystem::path(folder.value()) / "other.bmp") << "kept";
  f.shell.click_tray_menu("quit");
  EXPECT_EQ(f.shell.exit_code(), 0);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder.value()))
    left.push_back(entry.path().filename().string());
  // Both previews must be gone, the newest one included. The list is compared whole, so a file
  // left behind by another test would fail it too.
  EXPECT_EQ(left, std::vector<std::string>{"other.bmp"});
  // Quitting leaves this file alone, so the test takes it away itself to give the next use of the
  // folder a clean start.
  std::filesystem::remove(std::filesystem::path(folder.value()) / "other.bmp");
}

}  // namespace
}  // namespace velmora
