// One object of the tray on the session bus: exported with its interface from
// tray_interfaces.xml, its properties and methods answered from the tables of its class T,
// which derives from TrayDbusObject<T> and declares
//   static constexpr const char* kPath, kInterface;
//   static std::span<const TrayDbusProperty<T>> properties();
//   static std::span<const TrayDbusMethod<T>> methods();
#pragma once

#include <gio/gio.h>

#include <memory>
#include <span>
#include <string_view>

#include "object_id.h"
#include "velmora_shell/shell.h"

namespace velmora_desktop {

template <class T>
struct TrayDbusProperty {
  std::string_view name;
  GVariant* (*value)(const T&);
};

template <class T>
struct TrayDbusMethod {
  std::string_view name;
  void (*run)(T&, GVariant* parameters, GDBusMethodInvocation* call);
};

// The registration, undone when it ends.
class TrayDbusExport {
 public:
  // Exports `object` at `path` with the interface `name` of tray_interfaces.xml.
  template <class T>
  static velmora_shell::Expected<TrayDbusExport> of(GDBusConnection* bus, const char* path,
                                                    const char* name, T& object) {
    static const GDBusInterfaceVTable vtable{&call<T>, &property<T>, nullptr, {}};
    return make(bus, path, name, &vtable, &object);
  }

 private:
  static velmora_shell::Expected<TrayDbusExport> make(GDBusConnection* bus, const char* path,
                                                      const char* name,
                                                      const GDBusInterfaceVTable* vtable,
                                                      gpointer object);

  template <class T>
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer object) {
    for (const TrayDbusMethod<T>& known : T::methods()) {
      if (known.name == method) return known.run(*static_cast<T*>(object), parameters, invocation);
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
  }

  template <class T>
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* name, GError** error, gpointer object) {
    for (const TrayDbusProperty<T>& known : T::properties()) {
      if (known.name == name) return known.value(*static_cast<const T*>(object));
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  DbusRegistration registration_;
};

// The base of a tray object: made and exported in one step, then kept in place (the bus holds
// its address) until it ends, which takes it off the bus.
template <class T>
class TrayDbusObject {
 public:
  template <class... Args>
  static velmora_shell::Expected<std::unique_ptr<T>> export_on(GDBusConnection* bus,
                                                               Args&&... args) {
    auto object = std::make_unique<T>(std::forward<Args>(args)...);
    auto exported = TrayDbusExport::of(bus, T::kPath, T::kInterface, *object);
    if (!exported) return velmora_shell::Expected<std::unique_ptr<T>>::failure(exported.error());
    object->export_ = std::move(exported.value());
    return object;
  }
  TrayDbusObject(const TrayDbusObject&) = delete;
  TrayDbusObject& operator=(const TrayDbusObject&) = delete;

 protected:
  TrayDbusObject() = default;
  ~TrayDbusObject() = default;

 private:
  TrayDbusExport export_;
};

}  // namespace velmora_desktop
