// Window queries and synthesised input on the control connection.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>

#include "base/utf.h"
#include "platform/desktop/vk.h"
#include "platform/linux/keymap.h"
#include "platform/linux/linux_desktop.h"
#include "platform/linux/x11_util.h"

namespace qv {
namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The keysyms that count as the key being held.
std::vector<KeySym> HeldSyms(uint32_t vkey) {
  switch (vkey) {
    case vk::Shift: return {XK_Shift_L, XK_Shift_R};
    case vk::Control: return {XK_Control_L, XK_Control_R};
    case vk::Menu: return {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R};
    default: {
      KeySym s = x11::VkToKeysym(vkey);
      return s ? std::vector<KeySym>{s} : std::vector<KeySym>{};
    }
  }
}

}  // namespace

// --- windows -----------------------------------------------------------------------

// The managed client window inside a window manager's frame: the first
// window carrying WM_STATE, else the frame itself.
unsigned long LinuxDesktop::ClientOf(unsigned long frame) {
  Atom wmState = x11::GetAtom(ctrl_, "WM_STATE");
  std::deque<Window> queue{frame};
  for (int visited = 0; !queue.empty() && visited < 256; ++visited) {
    Window w = queue.front();
    queue.pop_front();
    std::vector<unsigned char> data;
    int format = 0;
    unsigned long items = 0;
    if (x11::GetProperty(ctrl_, w, wmState, AnyPropertyType, &data, &format, &items)) return w;
    Window rootRet = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(ctrl_, w, &rootRet, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) queue.push_back(children[i]);
      if (children) XFree(children);
    }
  }
  return frame;
}

unsigned long LinuxDesktop::ActiveWindow() {
  Window w = 0;
  x11::GetWindowProperty(ctrl_, root_, x11::GetAtom(ctrl_, "_NET_ACTIVE_WINDOW"), &w);
  return w;
}

bool LinuxDesktop::SelectionOwnedByForeground() {
  if (!ctrl_) return false;
  const NativeWindow active = GetForegroundWindow();
  if (!active) return false;
  std::lock_guard lock(ctrlMutex_);
  const Window owner = XGetSelectionOwner(ctrl_, XA_PRIMARY);
  if (owner == None) return false;
  // A window id carries the id base of the client connection that made it:
  // the same base is the same program (its selection window is rarely the
  // window the user sees).
  const uint32_t mask = xcb_get_setup(XGetXCBConnection(ctrl_))->resource_id_mask;
  return (owner & ~static_cast<Window>(mask)) == (active & ~static_cast<Window>(mask));
}

NativeWindow LinuxDesktop::GetForegroundWindow() {
  if (!ctrl_) return 0;
  // The window manager clears the property for a moment while it switches.
  for (int i = 0; i < 5; ++i) {
    {
      std::lock_guard lock(ctrlMutex_);
      if (Window w = ActiveWindow()) return w;
    }
    SleepMs(10);
  }
  std::lock_guard lock(ctrlMutex_);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(ctrl_, &focus, &revert);
  if (focus == None || focus == PointerRoot) return 0;
  // Climb to the child of the root, then down to the client.
  Window w = focus;
  for (int depth = 0; depth < 64; ++depth) {
    Window rootRet = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(ctrl_, w, &rootRet, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == rootRet || parent == None) break;
    w = parent;
  }
  return ClientOf(w);
}

std::string LinuxDesktop::GetClassName(NativeWindow w) {
  if (!ctrl_ || !w) return {};
  std::lock_guard lock(ctrlMutex_);
  XClassHint hint{nullptr, nullptr};
  std::string out;
  if (XGetClassHint(ctrl_, w, &hint)) {
    if (hint.res_class) out = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return out;
}

std::string LinuxDesktop::GetInstanceName(NativeWindow w) {
  if (!ctrl_ || !w) return {};
  std::lock_guard lock(ctrlMutex_);
  XClassHint hint{nullptr, nullptr};
  std::string out;
  if (XGetClassHint(ctrl_, w, &hint)) {
    if (hint.res_name) out = hint.res_name;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return out;
}

std::u16string LinuxDesktop::GetTitle(NativeWindow w) {
  if (!ctrl_ || !w) return {};
  std::lock_guard lock(ctrlMutex_);
  std::string name =
      x11::GetStringProperty(ctrl_, w, x11::GetAtom(ctrl_, "_NET_WM_NAME"), x11::GetAtom(ctrl_, "UTF8_STRING"));
  if (name.empty()) {
    XTextProperty prop{};
    if (XGetWMName(ctrl_, w, &prop) && prop.value) {
      char** list = nullptr;
      int count = 0;
      if (Xutf8TextPropertyToTextList(ctrl_, &prop, &list, &count) >= Success && list && count > 0) name = list[0];
      if (list) XFreeStringList(list);
      XFree(prop.value);
    }
  }
  return Utf8ToUtf16(name);
}

NativeWindow LinuxDesktop::TopLevelAt(Point pt) {
  if (!ctrl_) return 0;
  std::lock_guard lock(ctrlMutex_);
  int x = 0, y = 0;
  Window child = None;
  if (!XTranslateCoordinates(ctrl_, root_, root_, pt.x, pt.y, &x, &y, &child) || child == None) return 0;
  return ClientOf(child);
}

Rect LinuxDesktop::GetRect(NativeWindow w) {
  if (!ctrl_ || !w) return {};
  std::lock_guard lock(ctrlMutex_);
  XWindowAttributes a;
  if (!XGetWindowAttributes(ctrl_, w, &a)) return {};
  int x = 0, y = 0;
  Window child = None;
  XTranslateCoordinates(ctrl_, w, root_, 0, 0, &x, &y, &child);
  return Rect{x, y, x + a.width, y + a.height};
}

bool LinuxDesktop::IsVisible(NativeWindow w) {
  if (!ctrl_ || !w) return false;
  std::lock_guard lock(ctrlMutex_);
  XWindowAttributes a;
  return XGetWindowAttributes(ctrl_, w, &a) && a.map_state == IsViewable;
}

bool LinuxDesktop::Activate(NativeWindow w) {
  if (!ctrl_ || !w) return false;
  {
    std::lock_guard lock(ctrlMutex_);
    x11::ErrorTrap trap(ctrl_);
    XWindowAttributes a;
    if (!XGetWindowAttributes(ctrl_, w, &a)) return false;
    Window wmCheck = 0;
    const bool managed =
        x11::GetWindowProperty(ctrl_, root_, x11::GetAtom(ctrl_, "_NET_SUPPORTING_WM_CHECK"), &wmCheck) && wmCheck != 0;
    if (managed) {
      // As a pager asks, so focus-stealing prevention lets it through; the
      // window manager also restores a minimised window.
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = x11::GetAtom(ctrl_, "_NET_ACTIVE_WINDOW");
      e.xclient.format = 32;
      e.xclient.data.l[0] = 2;
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(ctrl_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
      if (a.map_state != IsViewable) XMapRaised(ctrl_, w);
      XRaiseWindow(ctrl_, w);
      XSetInputFocus(ctrl_, w, RevertToParent, CurrentTime);
    }
    trap.Sync();
  }
  for (int i = 0; i < 10; ++i) {
    if (GetForegroundWindow() == w) return true;
    {
      std::lock_guard lock(ctrlMutex_);
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(ctrl_, &focus, &revert);
      if (focus == w && ActiveWindow() == 0) return true;  // no window manager
    }
    SleepMs(50);
  }
  return false;
}

bool LinuxDesktop::IsOwnWindow(NativeWindow w) {
  if (!ctrl_ || !w) return false;
  std::lock_guard lock(ctrlMutex_);
  std::vector<long> pid;
  return x11::GetCardinalList(ctrl_, w, x11::GetAtom(ctrl_, "_NET_WM_PID"), &pid) && !pid.empty() &&
         pid[0] == static_cast<long>(getpid());
}

bool LinuxDesktop::IsResizable(NativeWindow w) {
  if (!ctrl_ || !w) return false;
  std::lock_guard lock(ctrlMutex_);
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(ctrl_, w, &hints, &supplied)) return true;
  const bool fixed = (hints.flags & PMinSize) && (hints.flags & PMaxSize) && hints.min_width == hints.max_width &&
                     hints.min_height == hints.max_height;
  return !fixed;
}

// Qt's native handle is the X11 window id only on its xcb platform, which is
// the one that gave us a control connection.
NativeWindow LinuxDesktop::FromToolkitWindow(uintptr_t toolkitId) { return ctrl_ ? toolkitId : 0; }

// --- monitors ----------------------------------------------------------------------

std::vector<MonitorInfo> LinuxDesktop::X11Monitors() {
  std::vector<MonitorInfo> out;
  if (!ctrl_) return out;
  std::lock_guard lock(ctrlMutex_);
  int n = 0;
  XRRMonitorInfo* list = XRRGetMonitors(ctrl_, root_, True, &n);
  // The window manager's work area (panels and docks left out), for the
  // current desktop; each monitor gets its share of it.
  Rect workArea;
  std::vector<long> wa, current;
  if (x11::GetCardinalList(ctrl_, root_, x11::GetAtom(ctrl_, "_NET_WORKAREA"), &wa) && wa.size() >= 4) {
    size_t desk = 0;
    if (x11::GetCardinalList(ctrl_, root_, x11::GetAtom(ctrl_, "_NET_CURRENT_DESKTOP"), &current) && !current.empty() &&
        (static_cast<size_t>(current[0]) + 1) * 4 <= wa.size())
      desk = static_cast<size_t>(current[0]);
    workArea =
        Rect{static_cast<int>(wa[desk * 4]), static_cast<int>(wa[desk * 4 + 1]),
             static_cast<int>(wa[desk * 4] + wa[desk * 4 + 2]), static_cast<int>(wa[desk * 4 + 1] + wa[desk * 4 + 3])};
  }
  for (int i = 0; list && i < n; ++i) {
    MonitorInfo m;
    m.full = Rect{list[i].x, list[i].y, list[i].x + list[i].width, list[i].y + list[i].height};
    m.work = m.full;
    if (!workArea.Empty()) {
      Rect w{std::max(m.full.left, workArea.left), std::max(m.full.top, workArea.top),
             std::min(m.full.right, workArea.right), std::min(m.full.bottom, workArea.bottom)};
      if (!w.Empty()) m.work = w;
    }
    m.primary = list[i].primary;
    if (char* name = XGetAtomName(ctrl_, list[i].name)) {
      m.name = name;
      XFree(name);
    }
    out.push_back(m);
  }
  if (list) XRRFreeMonitors(list);
  return out;
}

// --- input -------------------------------------------------------------------------

bool LinuxDesktop::SendKey(uint32_t vkey, bool down) {
  if (!ctrl_ || !caps_.keySynthesis) return false;
  KeySym sym = x11::VkToKeysym(vkey);
  if (!sym) return false;
  std::lock_guard lock(ctrlMutex_);
  KeyCode code = XKeysymToKeycode(ctrl_, sym);
  if (!code) return false;
  XTestFakeKeyEvent(ctrl_, code, down ? True : False, CurrentTime);
  XFlush(ctrl_);
  return true;
}

bool LinuxDesktop::MoveMouse(Point pt) {
  if (!ctrl_ || !caps_.keySynthesis) return false;
  std::lock_guard lock(ctrlMutex_);
  XTestFakeMotionEvent(ctrl_, -1, pt.x, pt.y, CurrentTime);
  XFlush(ctrl_);
  return true;
}

bool LinuxDesktop::SendLeftButton(bool down) {
  if (!ctrl_ || !caps_.keySynthesis) return false;
  std::lock_guard lock(ctrlMutex_);
  XTestFakeButtonEvent(ctrl_, Button1, down ? True : False, CurrentTime);
  XFlush(ctrl_);
  return true;
}

bool LinuxDesktop::IsKeyDown(uint32_t vkey) {
  if (!ctrl_) return false;
  std::lock_guard lock(ctrlMutex_);
  char keys[32];
  XQueryKeymap(ctrl_, keys);
  for (KeySym s : HeldSyms(vkey)) {
    KeyCode code = XKeysymToKeycode(ctrl_, s);
    if (code && (keys[code / 8] & (1 << (code % 8)))) return true;
  }
  return false;
}

Point LinuxDesktop::CursorPos() {
  if (!ctrl_) return {};
  std::lock_guard lock(ctrlMutex_);
  Window rootRet = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(ctrl_, root_, &rootRet, &child, &rx, &ry, &wx, &wy, &mask);
  return {rx, ry};
}

int64_t LinuxDesktop::IdleMs() {
  if (!ctrl_) return -1;
  std::lock_guard lock(ctrlMutex_);
  int ev = 0, err = 0;
  if (!XScreenSaverQueryExtension(ctrl_, &ev, &err)) return -1;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return -1;
  int64_t idle = -1;
  if (XScreenSaverQueryInfo(ctrl_, root_, info)) idle = static_cast<int64_t>(info->idle);
  XFree(info);
  return idle;
}

}  // namespace qv
