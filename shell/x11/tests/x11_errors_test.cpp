// X errors and broken connections of this library under the process-wide handlers that GDK
// installs in the program: a refused request is still seen as refused while another error
// handler holds the process-wide slot (GDK swaps in its own for each error trap, and its own
// ignores displays that GDK did not open); a broken connection of ours is replaced instead of
// ending the process; the loss of any other connection reaches the shell's hook.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "connection.h"
#include "velmora_x11/x11.h"

// After the shell header: Xlib's macros (Status, None) would rename its names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace velmora_x11 {
namespace {

using velmora_shell::Modifier;
using velmora_shell::Shortcut;

// Stands in for GDK's I/O error handler, which ends the process at once.
int exiting_io_handler(Display*) {
  std::fputs("the handler before ours ran\n", stderr);
  _exit(7);
}

// Breaks the connection `victim` from a second connection, as the server does to a killed client.
void kill_client_of(Display* victim) {
  Window marker = XCreateSimpleWindow(victim, DefaultRootWindow(victim), 0, 0, 1, 1, 0, 0, 0);
  XSync(victim, False);
  Display* killer = XOpenDisplay(nullptr);
  XKillClient(killer, marker);
  XSync(killer, False);
  XCloseDisplay(killer);
}

// The grab of a key that another client held "succeeded" while GDK held an error trap: the
// BadAccess went to GDK's handler, which dropped it.
TEST(X11Errors, AGrabRefusedWhileAnotherHandlerHoldsTheProcessWideSlotStillFails) {
  ASSERT_TRUE(list_monitors().ok());  // this library's connections exist, as in the program
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode q = XKeysymToKeycode(other, XK_q);
  XGrabKey(other, q, Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  static int swallowed;
  swallowed = 0;
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) {
    ++swallowed;
    return 0;
  });
  auto refused = ShortcutGrab::start(Shortcut{Modifier::Alt, "Q"}, [](auto, auto) {});
  XSetErrorHandler(previous);

  ASSERT_FALSE(refused.ok()) << "the grab succeeded on a key another client holds";
  EXPECT_EQ(refused.error(), "another program holds Alt+Q");
  EXPECT_EQ(swallowed, 0) << "an error of our connection reached the process-wide handler";
  XUngrabKey(other, q, Mod1Mask, DefaultRootWindow(other));
  XCloseDisplay(other);
}

// The reconnecting code never ran: the process-wide I/O handler (GDK's) ended the process
// first, from whichever thread saw its connection break.
TEST(X11DisplayLossDeathTest, ABrokenConnectionOfOursIsReplacedAndTheProcessGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        XSetIOErrorHandler(exiting_io_handler);
        if (!capture_rect(0, 0, 4, 4).ok()) _exit(2);
        auto conn = detail::thread_connection();
        if (!conn.ok()) _exit(3);
        kill_client_of(conn.value()->display());
        bool recovered = false;
        for (int attempt = 0; attempt < 3 && !recovered; ++attempt) {
          recovered = capture_rect(0, 0, 4, 4).ok();
        }
        std::fprintf(stderr, "recovered=%d\n", recovered ? 1 : 0);
        _exit(recovered ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "recovered=1");
}

TEST(X11DisplayLossDeathTest, LosingAnotherConnectionCallsTheHookWithTheDisplaysName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        XSetIOErrorHandler(exiting_io_handler);
        handle_display_loss([](const std::string& why) {
          std::fprintf(stderr, "lost: %s\n", why.c_str());
          _exit(1);
        });
        Display* gdk = XOpenDisplay(nullptr);  // stands in for GDK's display
        if (gdk == nullptr) _exit(2);
        kill_client_of(gdk);
        XSync(gdk, False);
        _exit(3);
      },
      ::testing::ExitedWithCode(1),
      "lost: the connection to the X display :[0-9]+(\\.[0-9]+)? was lost");
}

}  // namespace
}  // namespace velmora_x11
