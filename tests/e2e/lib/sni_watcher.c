/* A stand-in org.kde.StatusNotifierWatcher for end-to-end tests and benchmarks. It owns the
 * watcher's name on the session bus and prints one line per registered item to standard
 * output, "registered <service> <sender>", flushed at once, and says that a tray host is
 * there. Ends on SIGTERM or SIGINT. */
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>
#include <string.h>

/* Runs a GLib main loop that answers D-Bus calls for a single exported object. The XML below is
   parsed in main and handed to on_bus, which exports the object; from then on GLib calls on_call
   for methods and on_property for reads. Both callbacks share the item list, which on_call fills
   and on_property returns. Losing the name or receiving a signal quits the loop, and main then
   returns. */
static const char* introspection =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' "
    "direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' "
    "direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

/* Owned copies of the registered service strings, in order of arrival. Each registration appends,
   so a service that registers twice is listed twice. */
static GPtrArray* items;
static GMainLoop* loop;

static void on_call(GDBusConnection* bus, const gchar* sender, const gchar* path,
                    const gchar* iface, const gchar* method, GVariant* params,
                    GDBusMethodInvocation* invocation, gpointer data) {
  (void)path;
  (void)data;
  if (strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = NULL;
    /* The & in the format borrows the string from params instead of copying it, so it is not freed
       here and the list needs its own g_strdup copy. */
    g_variant_get(params, "(&s)", &service);
    g_ptr_array_add(items, g_strdup(service));
    g_dbus_method_invocation_return_value(invocation, NULL);
    printf("registered %s %s\n", service, sender);
    fflush(stdout);
    g_dbus_connection_emit_signal(bus, NULL, "/StatusNotifierWatcher", iface,
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", service),
                                  NULL);
  } else {
    /* RegisterStatusNotifierHost lands here. It declares no results, but the caller still waits
       for a reply, so an empty one is sent. */
    g_dbus_method_invocation_return_value(invocation, NULL);
  }
}

static GVariant* on_property(GDBusConnection* bus, const gchar* sender, const gchar* path,
                             const gchar* iface, const gchar* name, GError** error, gpointer data) {
  (void)bus;
  (void)sender;
  (void)path;
  (void)iface;
  (void)error;
  (void)data;
  if (strcmp(name, "RegisteredStatusNotifierItems") == 0) {
    /* The length is passed because a GPtrArray is not NULL-terminated by default; with no items
       the reply is an empty array. */
    return g_variant_new_strv((const gchar* const*)items->pdata, (gssize)items->len);
  }
  if (strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  /* Only ProtocolVersion is left of the three declared properties, and its declared type i
     requires an int32. */
  return g_variant_new_int32(0);
}

static void on_bus(GDBusConnection* bus, const gchar* name, gpointer data) {
  (void)name;
  GDBusNodeInfo* node = (GDBusNodeInfo*)data;
  static const GDBusInterfaceVTable vtable = {on_call, on_property, NULL, {0}};
  /* GLib calls on_bus before it requests the name, so the object is already there when clients see
     the name appear. */
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                    NULL, NULL, NULL);
}

static void on_name(GDBusConnection* bus, const gchar* name, gpointer data) {
  (void)bus;
  (void)data;
  printf("watching %s\n", name);
  fflush(stdout);
}

/* Also called when the session bus cannot be reached, not only when another process owns the name. */
static void on_lost(GDBusConnection* bus, const gchar* name, gpointer data) {
  (void)bus;
  (void)data;
  fprintf(stderr, "sni-watcher: lost or could not own %s\n", name);
  g_main_loop_quit(loop);
}

static gboolean on_signal(gpointer data) {
  (void)data;
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(void) {
  items = g_ptr_array_new_with_free_func(g_free);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, NULL);
  loop = g_main_loop_new(NULL, FALSE);
  /* With no flags a present owner is not replaced; GLib reports that case through on_lost. */
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus, on_name, on_lost, node, NULL);
  /* GLib runs on_signal from the main loop, not in signal context, so it may call GLib functions
     freely. */
  g_unix_signal_add(SIGTERM, on_signal, NULL);
  g_unix_signal_add(SIGINT, on_signal, NULL);
  g_main_loop_run(loop);
  return 0;
}
