// A signal handler whose data is a C++ object, owned: it is disconnected when its owner ends,
// so that an instance that outlives the owner (a menu entry its menu keeps, an item that a
// library holds) never calls into a freed object.
#pragma once

#include <glib-object.h>

#include <utility>

#include "g_ref.h"

namespace velmora_desktop {

class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data)
      : instance_(GRef<GObject>::take_new_ref(G_OBJECT(instance))),
        id_(g_signal_connect(instance, signal, handler, data)) {}
  SignalConnection(SignalConnection&& other) noexcept
      : instance_(std::move(other.instance_)), id_(std::exchange(other.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      instance_ = std::move(other.instance_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (instance_ && id_ != 0) g_signal_handler_disconnect(instance_.get(), id_);
    id_ = 0;
    instance_.reset();
  }

 private:
  GRef<GObject> instance_;
  gulong id_ = 0;
};

}  // namespace velmora_desktop
