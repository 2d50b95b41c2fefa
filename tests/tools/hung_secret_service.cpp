// A Secret Service that never answers: takes org.freedesktop.secrets on the
// session bus and drops every method call sent to it, as a keyring waiting
// for a password prompt nobody sees would hold its callers. Prints "ready"
// once it owns the name and "call <member>" for each call it swallows; runs
// until it is killed.
#include <gio/gio.h>

#include <cstdio>

namespace {

GDBusMessage* DropCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  std::printf("call %s\n", g_dbus_message_get_member(message) ? g_dbus_message_get_member(message) : "?");
  std::fflush(stdout);
  g_object_unref(message);
  return nullptr;
}

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "hung_secret_service: no session bus: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_add_filter(bus, DropCalls, nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.secrets", 4u /* DO_NOT_QUEUE */),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "hung_secret_service: %s\n", error->message);
    return 1;
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  if (result != 1 /* PRIMARY_OWNER */) {
    std::fprintf(stderr, "hung_secret_service: the name is taken\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
