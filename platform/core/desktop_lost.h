#pragma once
// The desktop (the X server) went away under the running program: a logout,
// or the server killed. Every X connection of ours reports it here, from
// whatever thread notices first; only that first report closes the window
// registered by main (the normal teardown), and code that would talk to the
// server checks DesktopLost() instead of waiting on a dead connection.
#include "platform/core/messages.h"

namespace qv {

// The window that is closed (WM_CLOSE) when the desktop goes away.
void SetDesktopLostTarget(WindowHandle window);
// Thread-safe; any number of calls, one close. `who` names the connection.
void NotifyDesktopLost(const char* who);
bool DesktopLost();

}  // namespace qv
