/*
 * Exports one tray interface at a path on the bus: parses the XML descriptions, picks the
 * interface by name, and registers it with the caller's function table and object. The result
 * holds the registration, or the text of the step that failed.
 */
#include "tray_dbus.h"

#include <string>

#include "tray_interfaces.h"

namespace velmora_desktop {

velmora_shell::Expected<TrayDbusExport> TrayDbusExport::make(GDBusConnection* bus, const char* path,
                                                             const char* name,
                                                             const GDBusInterfaceVTable* vtable,
                                                             gpointer object) {
  using Result = velmora_shell::Expected<TrayDbusExport>;
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kTrayInterfaces, &error);
  if (node == nullptr) {
    return Result::failure(std::string("tray interface description: ") + error->message);
  }
  // Borrowed from `node`, so it must not be used after that is released at the end of the
  // function.
  GDBusInterfaceInfo* interface = g_dbus_node_info_lookup_interface(node, name);
  if (interface == nullptr) {
    return Result::failure(std::string("tray interface description: no ") + name);
  }
  // The registration holds the interface's description.
  const guint id =
      g_dbus_connection_register_object(bus, path, interface, vtable, object, nullptr, &error);
  // GLib never gives 0 as a valid id; it means failure, for instance when the path already carries
  // this interface.
  if (id == 0) {
    return Result::failure(std::string("cannot export the tray icon on the session bus: ") +
                           (error != nullptr ? error->message : "unknown"));
  }
  TrayDbusExport done;
  done.registration_ = DbusRegistration(bus, id);
  return Result(std::move(done));
}

}  // namespace velmora_desktop
