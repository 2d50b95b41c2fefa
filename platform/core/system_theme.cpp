/*
 * Reads the desktop's color-scheme through the portal's Settings.Read call over a private
 * session-bus connection. The watcher keeps such a connection open on a detached thread that runs
 * its own GLib main loop and turns each SettingChanged signal into a callback. Each path first
 * requires a session bus address, so GLib never autolaunches a bus. Any failure comes out as
 * ColorScheme::Unknown.
 */
#include "platform/core/system_theme.h"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/diag.h"

namespace qv {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
// Milliseconds allowed for the Read call, so a portal that does not answer cannot stall the
// caller.
constexpr int kCallTimeoutMs = 500;

bool HaveSessionBus() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus && *bus;  // never let GLib autolaunch a bus
}

// The value arrives as v, sometimes nested once more (older portals: v<v<u>>).
ColorScheme FromVariant(GVariant* v) {
  // Takes ownership of v: each unwrapped layer is released, and the final value is released before
  // returning.
  while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  ColorScheme r = ColorScheme::Unknown;
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
    const guint32 n = g_variant_get_uint32(v);
    // For example, 1 becomes Dark and 2 Light, while 7 counts as NoPreference rather than Unknown,
    // because the portal did answer.
    r = n <= 2 ? static_cast<ColorScheme>(n) : ColorScheme::NoPreference;
  }
  if (v) g_variant_unref(v);
  return r;
}

ColorScheme Read(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kSettingsInterface, "Read",
                                                g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (error) g_error_free(error);
  if (!reply) return ColorScheme::Unknown;
  GVariant* value = nullptr;
  // value gets its own reference, which FromVariant releases.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return FromVariant(value);
}

GDBusConnection* OpenPrivateBus() {
  if (!HaveSessionBus()) return nullptr;
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  if (!address) return nullptr;
  error = nullptr;
  // A connection of our own: the watcher thread's main context owns it.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (error) g_error_free(error);
  return bus;
}

struct WatchState {
  std::function<void(ColorScheme)> onChange;
};

void OnSettingChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      gpointer data) {
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // Parameters of any other shape are dropped before g_variant_get, whose format must match them.
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  // The portal signals every setting change; only appearance color-scheme reaches the callback.
  // value is released on both paths, by FromVariant on this one.
  if (std::strcmp(ns, kNamespace) != 0 || std::strcmp(key, kKey) != 0) {
    g_variant_unref(value);
    return;
  }
  static_cast<WatchState*>(data)->onChange(FromVariant(value));
}

}  // namespace

ColorScheme ReadColorScheme() {
  GDBusConnection* bus = OpenPrivateBus();
  if (!bus) return ColorScheme::Unknown;
  const ColorScheme r = Read(bus);
  // The one-shot connection is closed and released here; only the watcher keeps one open.
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return r;
}

bool IsSystemLightTheme() {
  const ColorScheme c = ReadColorScheme();
  return c == ColorScheme::Light || c == ColorScheme::NoPreference;
}

bool StartSystemThemeWatcher(std::function<void(ColorScheme)> onChange) {
  GDBusConnection* bus = OpenPrivateBus();
  if (!bus) return false;
  // This first read only proves the portal answers; its value is not passed to onChange.
  if (Read(bus) == ColorScheme::Unknown) {  // no portal, or it lacks the setting
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return false;
  }
  auto* state = new WatchState{std::move(onChange)};  // lives as long as the thread
  std::thread([bus, state] {
    GMainContext* context = g_main_context_new();
    // With the new context as thread default, the subscription dispatches on this thread's loop,
    // so onChange runs here, not on the UI thread.
    g_main_context_push_thread_default(context);
    g_dbus_connection_signal_subscribe(bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, OnSettingChanged, state, nullptr);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    g_main_loop_run(loop);  // until the process ends
  }).detach();
  return true;
}

}  // namespace qv
