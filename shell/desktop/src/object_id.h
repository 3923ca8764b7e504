// Owners of ids that a GObject hands out and takes back: a signal handler, an object exported
// on a D-Bus connection. The object's reference is held as long as the id.
#pragma once

#include <gio/gio.h>

#include <utility>

#include "g_ref.h"

namespace velmora_desktop {

template <class Object, class Id, auto give_back>
class ObjectId {
 public:
  ObjectId() = default;
  ObjectId(Object* object, Id id) : object_(GRef<Object>::take_new_ref(object)), id_(id) {}
  ObjectId(ObjectId&& other) noexcept
      : object_(std::move(other.object_)), id_(std::exchange(other.id_, 0)) {}
  ObjectId& operator=(ObjectId&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::move(other.object_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ObjectId(const ObjectId&) = delete;
  ObjectId& operator=(const ObjectId&) = delete;
  ~ObjectId() { reset(); }

  void reset() {
    if (object_ && id_ != 0) give_back(object_.get(), id_);
    id_ = 0;
    object_.reset();
  }

 private:
  GRef<Object> object_;
  Id id_ = 0;
};

inline void disconnect_signal(GObject* instance, gulong id) {
  g_signal_handler_disconnect(instance, id);
}
inline void unregister_dbus_object(GDBusConnection* bus, guint id) {
  g_dbus_connection_unregister_object(bus, id);
}

// A signal handler whose data is a C++ object, owned: it is disconnected when its owner ends,
// so that an instance that outlives the owner (a menu entry its menu keeps) never calls into a
// freed object.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data)
      : id_(G_OBJECT(instance), g_signal_connect(instance, signal, handler, data)) {}

 private:
  ObjectId<GObject, gulong, disconnect_signal> id_;
};

// An object exported on a D-Bus connection, unregistered when this ends.
using DbusRegistration = ObjectId<GDBusConnection, guint, unregister_dbus_object>;

}  // namespace velmora_desktop
