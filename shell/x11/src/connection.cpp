#include "connection.h"

#include <X11/Xlibint.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "velmora_shell/os_error.h"

namespace velmora_x11::detail {
namespace {

struct Slot {
  int first_error = 0;
  bool broken = false;
};

std::mutex registry_mutex;
// Never destroyed: detached threads may still close their connections during exit.
std::map<Display*, Slot>& registry() {
  static auto* slots = new std::map<Display*, Slot>();
  return *slots;
}

// Xlib's process-wide I/O error handler before ours (GDK's, or Xlib's own), and the shell's
// hook for the loss of a display that is not ours.
XIOErrorHandler previous_io_handler = nullptr;
std::function<void(const std::string&)>* display_lost = nullptr;

// Every X error of one of our connections ends here, on the thread that reads it, before Xlib
// would hand it to the process-wide error handler: the error is recorded for the request
// that caused it whatever that handler is (GDK swaps it for its own while it holds an error
// trap, and its own ignores errors of displays that GDK did not open).
Bool record_error(Display* display, XErrorEvent* event, xError*) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  auto it = registry().find(display);
  if (it != registry().end() && it->second.first_error == 0)
    it->second.first_error = event->error_code;
  return False;  // consumed: never reported further
}

// Called by Xlib when one of our connections breaks, after the process-wide I/O error handler
// has returned; the connection is then marked and replaced on next use.
void connection_broke(Display* display, void*) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  auto it = registry().find(display);
  if (it != registry().end()) it->second.broken = true;
}

bool is_ours(Display* display) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  return registry().count(display) != 0;
}

// The process-wide I/O error handler. A broken connection of ours returns to Xlib, which then
// calls connection_broke; the loss of any other connection (GDK's) is the display's loss.
int on_io_error(Display* display) {
  if (is_ours(display)) return 0;
  const int error = errno;
  XIOErrorHandler previous = nullptr;
  std::function<void(const std::string&)>* lost = nullptr;
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    previous = previous_io_handler;
    lost = display_lost;
  }
  if (lost != nullptr) {
    const char* name = DisplayString(display);
    std::string why = std::string("the connection to the X display ") +
                      (name != nullptr ? name : "") + " was lost";
    if (error != 0 && error != EAGAIN) why += ": " + velmora_shell::os_error_text(error);
    (*lost)(why);
  }
  return previous != nullptr ? previous(display) : 0;
}

// Ours first in the chain: keeps the handler that was there before (not ourselves).
void take_io_handler() {
  XIOErrorHandler previous = XSetIOErrorHandler(on_io_error);
  std::lock_guard<std::mutex> lock(registry_mutex);
  if (previous != on_io_error) previous_io_handler = previous;
}

void install_handler_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    take_io_handler();
  });
}

// Connections of threads that ended, kept for the next capturing thread: opening a connection
// and attaching its shared-memory image costs far more than a capture. Never destroyed, so
// that no thread ending during the process's exit finds it gone.
constexpr size_t kIdleConnections = 2;
std::mutex idle_mutex;
std::vector<std::unique_ptr<Connection>>& idle_connections() {
  static auto* idle = new std::vector<std::unique_ptr<Connection>>();
  return *idle;
}

// A thread's connection goes back to the idle ones when the thread ends.
struct ThreadSlot {
  std::unique_ptr<Connection> connection;
  ~ThreadSlot() {
    if (!connection || connection->broken()) return;
    std::lock_guard<std::mutex> lock(idle_mutex);
    if (idle_connections().size() < kIdleConnections) {
      idle_connections().push_back(std::move(connection));
    }
  }
};
thread_local ThreadSlot thread_slot;

std::unique_ptr<Connection> idle_connection() {
  std::lock_guard<std::mutex> lock(idle_mutex);
  auto& idle = idle_connections();
  while (!idle.empty()) {
    std::unique_ptr<Connection> conn = std::move(idle.back());
    idle.pop_back();
    if (!conn->broken()) return conn;
  }
  return nullptr;
}

}  // namespace

velmora_shell::Expected<std::unique_ptr<Connection>> Connection::open() {
  install_handler_once();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* name = std::getenv("DISPLAY");
    return velmora_shell::Expected<std::unique_ptr<Connection>>::failure(
        std::string("cannot open the X display \"") + (name != nullptr ? name : "") + "\"");
  }
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    registry()[display] = Slot{};
  }
  for (int code = 1; code < 256; ++code) XESetWireToError(display, code, record_error);
  XSetIOErrorExitHandler(display, connection_broke, nullptr);
  return std::unique_ptr<Connection>(new Connection(display));
}

Connection::~Connection() {
  attachment.reset();
  XCloseDisplay(display_);
  std::lock_guard<std::mutex> lock(registry_mutex);
  registry().erase(display_);
}

bool Connection::broken() const {
  std::lock_guard<std::mutex> lock(registry_mutex);
  auto it = registry().find(display_);
  return it == registry().end() || it->second.broken;
}

int Connection::sync_and_take_error() {
  if (!broken()) XSync(display_, False);
  return take_error();
}

int Connection::take_error() {
  std::lock_guard<std::mutex> lock(registry_mutex);
  auto it = registry().find(display_);
  if (it == registry().end()) return 0;
  int code = it->second.first_error;
  it->second.first_error = 0;
  return code;
}

velmora_shell::Expected<Connection*> thread_connection() {
  if (thread_slot.connection && thread_slot.connection->broken()) thread_slot.connection.reset();
  if (!thread_slot.connection) thread_slot.connection = idle_connection();
  if (!thread_slot.connection) {
    auto opened = Connection::open();
    if (!opened) return velmora_shell::Expected<Connection*>::failure(opened.error());
    thread_slot.connection = std::move(opened.value());
  }
  return thread_slot.connection.get();
}

std::string error_name(Display* display, int code) {
  char text[128] = {0};
  XGetErrorText(display, code, text, sizeof text - 1);
  return std::string(text) + " (X error " + std::to_string(code) + ")";
}

}  // namespace velmora_x11::detail

namespace velmora_x11 {

void handle_display_loss(std::function<void(const std::string& why)> lost) {
  using namespace detail;
  install_handler_once();
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    // Kept for the life of the process: Xlib may call it from any thread until the end.
    display_lost = new std::function<void(const std::string&)>(std::move(lost));
  }
  take_io_handler();
}

}  // namespace velmora_x11
