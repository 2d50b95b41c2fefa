// The system theme against a portal stand-in on a private session bus: it
// owns org.freedesktop.portal.Desktop, answers Settings.Read and emits
// SettingChanged, as the desktop portal does.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/core/system_theme.h"
#include "../tools/no_session_bus.h"

using namespace qv;

namespace {

// Declares only Read and SettingChanged, the two members the tests use.
const char kIntrospection[] =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "</interface></node>";

// Registers the settings object on its own thread and main loop and requests the portal name on
// the session bus; the constructor blocks until that request returns or 10 s pass.
class FakePortal {
 public:
  explicit FakePortal(uint32_t scheme) : scheme_(scheme) {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock lock(mutex_);
    // Run sets owned_ under mutex_; if the request fails, the wait ends on the timeout with owned_
    // false, which the tests check through Owned().
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return owned_; });
  }
  ~FakePortal() {
    // Quitting the loop lets Run return, so the join does not block.
    g_main_loop_quit(loop_);
    thread_.join();
  }
  bool Owned() const { return owned_; }

  // The stored scheme is updated before the signal goes out, so a Read that follows the signal
  // answers with the same value.
  void Change(uint32_t scheme) {
    scheme_ = scheme;
    g_dbus_connection_emit_signal(
        bus_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
        g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(scheme)), nullptr);
    // Flushing makes sure the signal has left before Change returns.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    // Only Read gets a reply.
    if (g_strcmp0(method, "Read") == 0) {
      // Older portals nest the value once more; answer that way to cover it.
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(self->scheme_.load()))));
    }
  }

  void Run() {
    GMainContext* context = g_main_context_new();
    // Made the thread default so the connection and the object dispatch on this thread's loop
    // rather than on the global default context.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // Static so the vtable outlives Run's stack frame while the object stays registered.
    static const GDBusInterfaceVTable vtable = {OnCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    // Any reply to RequestName counts as owning the name; the reply code is not examined.
    GVariant* r =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
    {
      std::lock_guard lock(mutex_);
      owned_ = r != nullptr;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    // The node info is released only after the loop ends, while the registration made from it is
    // still in use.
    g_dbus_node_info_unref(info);
  }

  // Atomic because Change writes it on the test thread while OnCall reads it on the loop thread.
  std::atomic<uint32_t> scheme_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool owned_ = false;
};

TEST(SystemTheme, NoBusMeansDark) {
  const std::string saved = getenv("DBUS_SESSION_BUS_ADDRESS") ? getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  qvtest::WithoutSessionBus();
  // With no bus the scheme is Unknown and the light-theme check is false, which means dark.
  EXPECT_EQ(ReadColorScheme(), ColorScheme::Unknown);
  EXPECT_FALSE(IsSystemLightTheme());
  EXPECT_FALSE(StartSystemThemeWatcher([](ColorScheme) {}));
  // If the variable was unset, it is restored as an empty string.
  setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
}

TEST(SystemTheme, NoPortalOnTheBusMeansDark) {
  EXPECT_EQ(ReadColorScheme(), ColorScheme::Unknown);
  EXPECT_FALSE(StartSystemThemeWatcher([](ColorScheme) {}));
}

TEST(SystemTheme, ReadsAndWatchesThePortal) {
  // As the expectations show, 1 reads as Dark, 2 as Light, and 0 (no preference) as light.
  FakePortal portal(1);
  ASSERT_TRUE(portal.Owned());
  EXPECT_EQ(ReadColorScheme(), ColorScheme::Dark);
  EXPECT_FALSE(IsSystemLightTheme());

  std::mutex m;
  std::condition_variable cv;
  std::vector<ColorScheme> seen;
  ASSERT_TRUE(StartSystemThemeWatcher([&](ColorScheme c) {
    std::lock_guard lock(m);
    seen.push_back(c);
    cv.notify_all();
  }));
  // The watcher subscribes on its own thread; keep announcing until it hears.
  std::unique_lock lock(m);
  // Up to 100 rounds of 100 ms, about 10 s, before giving up.
  for (int i = 0; i < 100 && seen.empty(); ++i) {
    // The lock is released while signalling so the callback can take m.
    lock.unlock();
    portal.Change(2);
    lock.lock();
    cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return !seen.empty(); });
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), ColorScheme::Light);
  lock.unlock();
  EXPECT_TRUE(IsSystemLightTheme());
  portal.Change(0);
  EXPECT_TRUE(IsSystemLightTheme());  // no preference: the desktop's default, light
}

}  // namespace
