// X connections of this library. Each thread that captures or lists monitors gets a
// connection of its own (captures overlap on worker threads); the shortcut's event thread
// owns another. X errors on any of our connections are recorded here and never reach the
// process-wide handler: each connection consumes its own errors per request, so GDK's error
// traps (which swap the process-wide handler) do not hide them. A connection of ours that
// breaks is marked and replaced on next use; the process-wide I/O handler passes the loss of
// any other connection (GDK's) to the shell's hook.
#pragma once

#include <memory>
#include <string>

// Before Xlib, whose Status macro would rename the shell's Status class.
#include "velmora_shell/shell.h"

#include <X11/Xlib.h>

namespace velmora_x11::detail {

// An open connection whose errors are recorded instead of reported.
class Connection {
 public:
  // Opens $DISPLAY; fails with a text naming the display.
  static velmora_shell::Expected<std::unique_ptr<Connection>> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  // True once the connection to the server broke; every later request is void.
  bool broken() const;

  // Waits for the server to handle every request sent so far and answers the first X error
  // code recorded since the last call (0: none), clearing it.
  int sync_and_take_error();
  // The first recorded error code without a round trip, cleared.
  int take_error();

  // Per-connection state of another part of this library (the capture's shared-memory
  // image), released before the connection closes.
  struct Attachment {
    virtual ~Attachment() = default;
  };
  std::unique_ptr<Attachment> attachment;

 private:
  explicit Connection(Display* display) : display_(display) {}
  Display* display_;
};

// The calling thread's connection, for this thread alone while it runs: taken on first use
// from those that ended threads left behind, else opened (again after it broke). When the
// thread ends it is kept for the next thread (a few at most; the rest are closed).
velmora_shell::Expected<Connection*> thread_connection();

// "BadAccess (10)" and the like, for error texts.
std::string error_name(Display* display, int code);

}  // namespace velmora_x11::detail
