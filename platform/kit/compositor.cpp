#include "platform/kit/compositor.h"

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Xlib last: its macros (Status, Bool) break Qt headers.
#include <X11/Xlib.h>

namespace qv::kit {

bool CompositorRunning() {
  if (const char* force = std::getenv("QUORVANE_KIT_COMPOSITED")) return std::strcmp(force, "0") != 0;
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  char name[32];
  std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(d));
  const Atom a = XInternAtom(d, name, False);
  const bool owned = XGetSelectionOwner(d, a) != None;
  XCloseDisplay(d);
  return owned;
}

}  // namespace qv::kit
