#include "connection.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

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
XErrorHandler previous_handler = nullptr;

int record_error(Display* display, XErrorEvent* event) {
  XErrorHandler chain = nullptr;
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    auto it = registry().find(display);
    if (it != registry().end()) {
      if (it->second.first_error == 0) it->second.first_error = event->error_code;
      return 0;
    }
    chain = previous_handler;
  }
  return chain != nullptr ? chain(display, event) : 0;
}

// Called by Xlib instead of exit() when one of our connections breaks; the connection is
// then marked and replaced on next use.
void connection_broke(Display* display, void*) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  auto it = registry().find(display);
  if (it != registry().end()) it->second.broken = true;
}

void install_handler_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XErrorHandler previous = XSetErrorHandler(record_error);
    std::lock_guard<std::mutex> lock(registry_mutex);
    // A second install (ours) must not chain to itself.
    previous_handler = previous == record_error ? nullptr : previous;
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
