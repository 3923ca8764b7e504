// The global shortcut: a passive key grab on the root window, on a connection of its own
// that an event thread serves.
#include "velmora_x11/x11.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

#include "connection.h"
#include "velmora_shell/os_error.h"
#include "velmora_shell/stage_marks.h"
#include "velmora_shell/unique_fd.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace velmora_x11 {
namespace {

using velmora_shell::Expected;
using velmora_shell::Modifier;
using velmora_shell::Shortcut;
using velmora_shell::ShortcutState;
using velmora_shell::UniqueFd;

bool has(Modifier set, Modifier one) {
  return (uint32_t(set) & uint32_t(one)) != 0;
}

// XKB's names of the physical keys of the letters and digits (the US positions).
const char* physical_key_name(const std::string& key) {
  static const char* const letters[26] = {"AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05",
                                          "AC06", "AD08", "AC07", "AC08", "AC09", "AB07", "AB06",
                                          "AD09", "AD10", "AD01", "AD04", "AC02", "AD05", "AD07",
                                          "AB04", "AD02", "AB02", "AD06", "AB01"};
  static const char* const digits[10] = {"AE10", "AE01", "AE02", "AE03", "AE04",
                                         "AE05", "AE06", "AE07", "AE08", "AE09"};
  if (key.size() != 1) return nullptr;
  const char c = key[0];
  // Upper case only: 'Q' - 'A' is 16, which gives "AD01". A lower-case letter or a longer name
  // such as "F1" gets nullptr, and keycode_of then goes by keysym.
  if (c >= 'A' && c <= 'Z') return letters[c - 'A'];
  if (c >= '0' && c <= '9') return digits[c - '0'];
  return nullptr;
}

// Answers 0 when the keyboard cannot be read or has no key of that name; X keycodes start at 8, so
// 0 is free to mean none.
KeyCode keycode_by_xkb_name(Display* dpy, const char* name) {
  XkbDescPtr xkb = XkbGetMap(dpy, 0, XkbUseCoreKbd);
  if (xkb == nullptr) return 0;
  KeyCode found = 0;
  if (XkbGetNames(dpy, XkbKeyNamesMask, xkb) == Success && xkb->names != nullptr &&
      xkb->names->keys != nullptr) {
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
      // XKB key names are fixed four-byte fields with no terminator when full, so the comparison
      // must be bounded.
      if (std::strncmp(xkb->names->keys[code].name, name, XkbKeyNameLength) == 0) {
        found = KeyCode(code);
        break;
      }
    }
  }
  XkbFreeKeyboard(xkb, 0, True);
  return found;
}

// The key's code: the physical key for letters and digits, else the key that produces the
// named keysym ("F1", "space").
KeyCode keycode_of(Display* dpy, const std::string& key) {
  if (const char* name = physical_key_name(key)) {
    if (KeyCode code = keycode_by_xkb_name(dpy, name)) return code;
  }
  std::string sym_name = key;
  // Keysym names are case-sensitive, and the unshifted key carries the lower-case one: "A" is
  // looked up as "a", while "F1" keeps its spelling.
  if (key.size() == 1) sym_name[0] = char(std::tolower(static_cast<unsigned char>(key[0])));
  KeySym sym = XStringToKeysym(sym_name.c_str());
  if (sym == NoSymbol) sym = XStringToKeysym(key.c_str());
  return sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
}

// The modifier bit that holds one of the keysyms (Alt, Super, NumLock vary by server).
unsigned int modifier_mask_of(Display* dpy, std::initializer_list<KeySym> syms,
                              unsigned int fallback) {
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (map == nullptr) return fallback;
  unsigned int mask = 0;
  // The map has eight rows of max_keypermod keycodes: Shift, Lock, Control, then Mod1 to Mod5. A
  // match in row 3 gives 1 << 3, which is Mod1Mask. The search ends at the first row that matches,
  // so the result is a single bit.
  for (int mod = 0; mod < 8 && mask == 0; ++mod) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      KeyCode code = map->modifiermap[mod * map->max_keypermod + i];
      // Unused slots in a row hold 0.
      if (code == 0) continue;
      for (KeySym sym : syms) {
        // The second test also finds a key that carries the keysym at another shift level or group
        // than the first.
        if (XkbKeycodeToKeysym(dpy, code, 0, 0) == sym || XKeysymToKeycode(dpy, sym) == code) {
          mask = 1u << mod;
        }
      }
    }
  }
  XFreeModifiermap(map);
  return mask != 0 ? mask : fallback;
}

std::string shortcut_text(const Shortcut& s) {
  std::string text;
  if (has(s.modifiers, Modifier::Control)) text += "Ctrl+";
  if (has(s.modifiers, Modifier::Alt)) text += "Alt+";
  if (has(s.modifiers, Modifier::Shift)) text += "Shift+";
  if (has(s.modifiers, Modifier::Super)) text += "Super+";
  return text + s.key;
}

// Owns the connection that holds the grabs. While the event thread runs, it alone uses that
// connection; the destructor touches it only after the join. The callback runs on the event
// thread, so the grab must not be destroyed from inside it: the thread would join itself.
class X11ShortcutGrab final : public ShortcutGrab {
 public:
  X11ShortcutGrab(std::unique_ptr<detail::Connection> conn, KeyCode code,
                  std::vector<unsigned int> masks, UniqueFd wake, Callback callback)
      : conn_(std::move(conn)),
        code_(code),
        masks_(std::move(masks)),
        wake_(std::move(wake)),
        callback_(std::move(callback)) {
    // Started in the body, once the members that serve() reads are initialised.
    thread_ = std::thread([this] { serve(); });
  }

  ~X11ShortcutGrab() override {
    // The thread sleeps in poll without a timeout; a nonzero count makes the eventfd readable and
    // so ends serve().
    uint64_t one = 1;
    ssize_t written = write(wake_.get(), &one, sizeof one);
    (void)written;
    thread_.join();
    ungrab(*conn_, code_, masks_);
  }

  // Static because start() also needs it, to undo grabs before an object exists. The sync sends
  // the requests and collects any error they cause.
  static void ungrab(detail::Connection& conn, KeyCode code,
                     const std::vector<unsigned int>& masks) {
    if (conn.broken()) return;
    for (unsigned int mask : masks) XUngrabKey(conn.display(), code, mask, conn.root());
    conn.sync_and_take_error();
  }

 private:
  void serve() {
    Display* dpy = conn_->display();
    const int xfd = ConnectionNumber(dpy);
    bool down = false;  // auto-repeat sends further presses while the key stays down
    while (!conn_->broken()) {
      // The queue is emptied before each poll: Xlib may already have read events off the socket,
      // and poll would not report those.
      while (!conn_->broken() && XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        // Only the keycode is compared, not the modifiers, so the release is still reported when
        // the user lets go of Ctrl before the key.
        if (event.xkey.keycode != code_) continue;
        const bool press = event.type == KeyPress;
        // Press, press, press, release reaches the callback as one Pressed and one Released.
        if (press && down) continue;
        down = press;
        if (press) velmora_shell::mark_stage("key read");
        try {
          callback_(press ? ShortcutState::Pressed : ShortcutState::Released,
                    uint32_t(event.xkey.time));
        } catch (...) {
          // The owner's callback has its own failure boundary; nothing may end this thread.
        }
      }
      conn_->take_error();
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      // After a hang-up the thread leaves only once no event is queued; otherwise the loop
      // delivers the rest first.
      if ((fds[0].revents & (POLLERR | POLLHUP)) != 0 && XPending(dpy) == 0) return;
    }
  }

  std::unique_ptr<detail::Connection> conn_;
  KeyCode code_;
  std::vector<unsigned int> masks_;
  UniqueFd wake_;
  Callback callback_;
  std::thread thread_;
};

}  // namespace

// Resolves the key and modifiers to server codes, grabs each lock-state variant and confirms the
// grabs with a round trip, then hands the connection to the object whose thread serves it.
// Failures come back as text.
Expected<std::unique_ptr<ShortcutGrab>> ShortcutGrab::start(const Shortcut& shortcut,
                                                            Callback callback) {
  using Result = Expected<std::unique_ptr<ShortcutGrab>>;
  const std::string name = shortcut_text(shortcut);
  auto opened = detail::Connection::open();
  if (!opened) return Result::failure(opened.error());
  std::unique_ptr<detail::Connection> conn = std::move(opened.value());
  Display* dpy = conn->display();

  const KeyCode code = keycode_of(dpy, shortcut.key);
  if (code == 0) return Result::failure("no key on this keyboard is \"" + shortcut.key + "\"");

  unsigned int base = 0;
  if (has(shortcut.modifiers, Modifier::Alt))
    base |= modifier_mask_of(dpy, {XK_Alt_L, XK_Alt_R}, Mod1Mask);
  if (has(shortcut.modifiers, Modifier::Control)) base |= ControlMask;
  if (has(shortcut.modifiers, Modifier::Shift)) base |= ShiftMask;
  if (has(shortcut.modifiers, Modifier::Super))
    base |= modifier_mask_of(dpy, {XK_Super_L, XK_Super_R}, Mod4Mask);
  // The fallback 0 means that no modifier carries NumLock, and the two masks with and without
  // CapsLock are enough.
  const unsigned int num_lock = modifier_mask_of(dpy, {XK_Num_Lock}, 0);

  // The server matches modifiers exactly, so every lock state needs a grab of its own.
  std::vector<unsigned int> masks = {base, base | LockMask};
  // Ctrl+Alt with Alt on Mod1 and NumLock on Mod2: base is 4 | 8 = 12, and the masks are 12, 14,
  // 28 and 30. If base already holds the NumLock bit, the extra masks would only repeat the first
  // two.
  if (num_lock != 0 && (base & num_lock) == 0) {
    masks.push_back(base | num_lock);
    masks.push_back(base | num_lock | LockMask);
  }

  // Clears errors left by the lookups above, so that the one read after the grabs belongs to them.
  conn->sync_and_take_error();
  for (unsigned int mask : masks) {
    XGrabKey(dpy, code, mask, conn->root(), False, GrabModeAsync, GrabModeAsync);
  }
  // A refused grab comes back as an asynchronous error: wait for it here.
  const int error = conn->sync_and_take_error();
  if (error != 0 || conn->broken()) {
    // Some masks may have been granted and others refused, so the whole set is released.
    X11ShortcutGrab::ungrab(*conn, code, masks);
    if (error == BadAccess) return Result::failure("another program holds " + name);
    return Result::failure(
        "the X server refused the grab of " + name + ": " +
        (error != 0 ? detail::error_name(dpy, error) : std::string("the connection broke")));
  }

  Bool supported = False;
  // By default X repeats a held key as release and press pairs, which `down` would take for real
  // releases. Detectable auto-repeat leaves out the releases in between.
  XkbSetDetectableAutoRepeat(dpy, True, &supported);
  conn->sync_and_take_error();

  UniqueFd wake(eventfd(0, EFD_CLOEXEC));
  if (!wake.valid()) {
    // Saved first, because the Xlib calls in ungrab can overwrite errno.
    const int error_number = errno;
    X11ShortcutGrab::ungrab(*conn, code, masks);
    return Result::failure("cannot make the shortcut's wake-up descriptor: " +
                           velmora_shell::os_error_text(error_number));
  }
  try {
    return std::unique_ptr<ShortcutGrab>(std::make_unique<X11ShortcutGrab>(
        std::move(conn), code, std::move(masks), std::move(wake), std::move(callback)));
  } catch (const std::system_error& e) {
    return Result::failure(std::string("cannot start the shortcut's event thread: ") + e.what());
  }
}

}  // namespace velmora_x11
