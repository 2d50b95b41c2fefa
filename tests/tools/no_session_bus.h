// Tests that want no session bus point its address at a place no bus can be.
// Unsetting the address instead lets libdbus and GLib launch a bus for the
// display, one that activates whatever the machine has installed (a keyring,
// a desktop portal, a notification daemon).
#pragma once

#include <cstdlib>

namespace qvtest {

inline void WithoutSessionBus() { setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-session-bus", 1); }

}  // namespace qvtest
