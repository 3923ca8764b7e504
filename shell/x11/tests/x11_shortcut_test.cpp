// The Alt+Q grab against a real X server: xdotool's keys reach it in every lock state, a key
// held by another client fails the grab, and the grab lets the key go when it ends.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "velmora_x11/x11.h"
#include "x_fixtures.h"

// After the shell header: Xlib's macros (Status, None) would rename its names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace velmora_x11 {
namespace {

using velmora_shell::Modifier;
using velmora_shell::Shortcut;
using velmora_shell::ShortcutState;

struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<ShortcutState, uint32_t>> events;

  ShortcutGrab::Callback callback() {
    return [this](ShortcutState state, uint32_t time) {
      std::lock_guard<std::mutex> lock(mutex);
      events.emplace_back(state, time);
      changed.notify_all();
    };
  }
  bool wait_for(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return events.size() >= count; });
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return events.size();
  }
};

const Shortcut kAltQ{Modifier::Alt, "Q"};

TEST(X11Shortcut, XdotoolAltQReachesTheGrabInEveryLockState) {
  Seen seen;
  auto grab = ShortcutGrab::start(kAltQ, seen.callback());
  ASSERT_TRUE(grab.ok()) << grab.error();

  ASSERT_EQ(testing::run("xdotool key alt+q"), 0);
  ASSERT_TRUE(seen.wait_for(2));
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(seen.events[0].first, ShortcutState::Pressed);
    EXPECT_EQ(seen.events[1].first, ShortcutState::Released);
    EXPECT_NE(seen.events[0].second, 0u) << "the press carries the server's timestamp";
  }

  // NumLock, CapsLock and both on: the same key still reaches the grab.
  size_t expected = 2;
  for (const char* locks : {"Num_Lock", "Caps_Lock", "Num_Lock"}) {
    ASSERT_EQ(testing::run(std::string("xdotool key ") + locks), 0);
    ASSERT_EQ(testing::run("xdotool key alt+q"), 0);
    expected += 2;
    EXPECT_TRUE(seen.wait_for(expected)) << "after toggling " << locks;
  }
  ASSERT_EQ(testing::run("xdotool key Caps_Lock"), 0);

  // Other keys and Q without Alt do not.
  ASSERT_EQ(testing::run("xdotool key alt+w q ctrl+q"), 0);
  ASSERT_EQ(testing::run("xdotool key alt+q"), 0);
  ASSERT_TRUE(seen.wait_for(expected + 2));
  EXPECT_EQ(seen.size(), expected + 2);
}

TEST(X11Shortcut, KeyHeldByAnotherClientFailsTheGrabUntilItIsLetGo) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode q = XKeysymToKeycode(other, XK_q);
  XGrabKey(other, q, Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  Seen seen;
  auto refused = ShortcutGrab::start(kAltQ, seen.callback());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "another program holds Alt+Q");

  XUngrabKey(other, q, Mod1Mask, DefaultRootWindow(other));
  XSync(other, False);
  auto granted = ShortcutGrab::start(kAltQ, seen.callback());
  ASSERT_TRUE(granted.ok()) << granted.error();

  // While we hold it, the other client is the one refused; once our grab ends it is free.
  int refused_code = 0;
  static int* slot;
  slot = &refused_code;
  auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
    *slot = e->error_code;
    return 0;
  });
  XGrabKey(other, q, Mod1Mask | Mod2Mask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);
  EXPECT_EQ(refused_code, BadAccess);

  granted.value().reset();
  refused_code = 0;
  XGrabKey(other, q, Mod1Mask | Mod2Mask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);
  EXPECT_EQ(refused_code, 0);
  XSetErrorHandler(previous);
  XCloseDisplay(other);
}

TEST(X11Shortcut, UnknownKeyFailsWithItsName) {
  Seen seen;
  auto grab = ShortcutGrab::start(Shortcut{Modifier::Alt, "NoSuchKeyName"}, seen.callback());
  ASSERT_FALSE(grab.ok());
  EXPECT_NE(grab.error().find("NoSuchKeyName"), std::string::npos) << grab.error();
}

}  // namespace
}  // namespace velmora_x11
