#include "platform/kit/compositor.h"

#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/core/desktop_lost.h"

// Xlib last: its macros (Status, Bool) break Qt headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qv::kit {

namespace {
bool OnX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Qt's own connection, for the few properties Qt does not set: no second
// connection to open, and our requests are ordered with Qt's (flushed
// before Qt sends its next one). Its loss is handled where Qt handles it.
Display* SharedDisplay() {
  if (!OnX11()) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->display() : nullptr;
}
}  // namespace

bool CompositorRunning() {
  if (const char* force = std::getenv("QUORVANE_KIT_COMPOSITED")) return std::strcmp(force, "0") != 0;
  if (!OnX11()) return true;
  Display* d = SharedDisplay();
  if (!d) return false;
  char name[32];
  std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(d));
  const Atom a = XInternAtom(d, name, False);
  return XGetSelectionOwner(d, a) != None;
}

void SetSkipTaskbar(QWidget* top, bool skip) {
  if (!top || !OnX11()) return;
  Display* d = SharedDisplay();
  if (!d) return;
  const Window win = static_cast<Window>(top->winId());
  const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom wanted[2] = {XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False),
                          XInternAtom(d, "_NET_WM_STATE_SKIP_PAGER", False)};
  if (top->isVisible()) {
    // A mapped window asks the window manager.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = win;
    e.xclient.message_type = state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = skip ? 1 : 0;
    e.xclient.data.l[1] = static_cast<long>(wanted[0]);
    e.xclient.data.l[2] = static_cast<long>(wanted[1]);
    e.xclient.data.l[3] = 1;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  } else {
    // An unmapped one carries the state in its property; Qt keeps atoms it
    // finds there when it adds its own at map time.
    std::vector<Atom> atoms;
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, win, state, 0, 1024, False, XA_ATOM, &type, &format, &n, &after, &data) == Success &&
        data) {
      if (format == 32) {
        const Atom* a = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < n; ++i)
          if (a[i] != wanted[0] && a[i] != wanted[1]) atoms.push_back(a[i]);
      }
      XFree(data);
    }
    if (skip) atoms.insert(atoms.end(), wanted, wanted + 2);
    XChangeProperty(d, win, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(atoms.data()),
                    static_cast<int>(atoms.size()));
  }
  XFlush(d);  // out before Qt maps the window
}

void SetTakesNoFocus(QWidget* top) {
  if (!top || !OnX11()) return;
  Display* d = SharedDisplay();
  if (!d) return;
  const Window win = static_cast<Window>(top->winId());
  Atom* protocols = nullptr;
  int count = 0;
  if (!XGetWMProtocols(d, win, &protocols, &count)) return;
  const Atom takeFocus = XInternAtom(d, "WM_TAKE_FOCUS", False);
  std::vector<Atom> kept;
  for (int i = 0; i < count; ++i)
    if (protocols[i] != takeFocus) kept.push_back(protocols[i]);
  const bool changed = static_cast<int>(kept.size()) != count;
  XFree(protocols);
  if (!changed) return;
  XSetWMProtocols(d, win, kept.data(), static_cast<int>(kept.size()));
  XFlush(d);  // out before Qt maps the window
}

bool HasSkipTaskbar(QWidget* top) {
  if (!top || !OnX11()) return false;
  Display* d = SharedDisplay();
  if (!d) return false;
  const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom skip = XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False);
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(d, static_cast<Window>(top->winId()), state, 0, 1024, False, XA_ATOM, &type, &format, &n,
                         &after, &data) == Success &&
      data) {
    const Atom* a = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; format == 32 && i < n; ++i) found = found || a[i] == skip;
    XFree(data);
  }
  return found;
}

bool ServerRootPosition(QWidget* top, QPoint* pos) {
  if (!top || !OnX11() || DesktopLost()) return false;
  Display* d = SharedDisplay();
  if (!d) return false;
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(d, static_cast<Window>(top->winId()), DefaultRootWindow(d), 0, 0, &x, &y, &child))
    return false;
  *pos = QPoint(x, y);
  return true;
}

}  // namespace qv::kit
