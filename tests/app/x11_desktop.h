#pragma once
// What the desktop tests in this folder read straight from the X server: the
// window tree with each window's class, title, place on the root and
// ancestors, plus polling waits and running the X tools. Include it after
// gtest and httplib: Xlib defines macros (None, Success, Status) that clash
// with them.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

// Polls done() until it holds or the limit passes; one last look at the end.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::steady_clock::duration limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

inline std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

inline int Shell(const std::string& command) { return std::system(command.c_str()); }

struct WindowInfo {
  Window id = 0;
  std::string instance, wmClass, title;
  int x = 0, y = 0, width = 0, height = 0;  // on the root window
  bool viewable = false;
  bool overrideRedirect = false;
  std::vector<std::string> ancestorClasses;  // lower-cased, nearest first
};

// Reads the window tree straight from the X server.
class Desktop {
 public:
  Desktop() : dpy_(XOpenDisplay(nullptr)) {}
  ~Desktop() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  bool Open() const { return dpy_ != nullptr; }
  Display* Dpy() const { return dpy_; }

  // True while another client holds the keyboard grab (an open popup menu
  // does). The probe window is never mapped, so the server answers either
  // AlreadyGrabbed or GrabNotViewable and the probe never takes the grab.
  bool KeyboardGrabbedByOther() {
    if (!probe_) {
      XSetWindowAttributes attr{};
      probe_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &attr);
    }
    const int status = XGrabKeyboard(dpy_, probe_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(dpy_, CurrentTime);
    XSync(dpy_, False);
    lastGrabStatus = status;
    return status == AlreadyGrabbed;
  }

  bool SelectionOwned(const char* name) {
    const Atom sel = XInternAtom(dpy_, name, False);
    return XGetSelectionOwner(dpy_, sel) != 0;
  }
  bool TrayOwned() { return SelectionOwned("_NET_SYSTEM_TRAY_S0"); }

  std::vector<WindowInfo> Windows() {
    std::vector<WindowInfo> out;
    // Errors from windows that vanish while we walk are expected.
    auto* old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Walk(DefaultRootWindow(dpy_), {}, out);
    XSync(dpy_, False);
    XSetErrorHandler(old);
    return out;
  }

  std::string Describe() {
    std::string s;
    for (const WindowInfo& w : Windows()) {
      if (w.instance.empty() && w.title.empty()) continue;
      s += std::to_string(w.id) + " [" + w.instance + "/" + w.wmClass + "] \"" + w.title + "\" " +
           std::to_string(w.width) + "x" + std::to_string(w.height) + "+" + std::to_string(w.x) + "+" +
           std::to_string(w.y) + (w.viewable ? " viewable" : "") + (w.overrideRedirect ? " override-redirect" : "") +
           " in";
      for (const auto& a : w.ancestorClasses) s += " " + a;
      s += "\n";
    }
    return s;
  }

  int lastGrabStatus = -1;  // for failure messages

 private:
  void Walk(Window w, const std::vector<std::string>& ancestors, std::vector<WindowInfo>& out) {
    WindowInfo info;
    info.id = w;
    info.ancestorClasses = ancestors;
    XClassHint hint{};
    if (XGetClassHint(dpy_, w, &hint)) {
      if (hint.res_name) info.instance = hint.res_name;
      if (hint.res_class) info.wmClass = hint.res_class;
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    info.title = Title(w);
    XWindowAttributes attr{};
    if (XGetWindowAttributes(dpy_, w, &attr)) {
      info.viewable = attr.map_state == IsViewable;
      info.overrideRedirect = attr.override_redirect;
      info.width = attr.width;
      info.height = attr.height;
      Window child = 0;
      XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &info.x, &info.y, &child);
    }
    out.push_back(info);

    std::vector<std::string> below = ancestors;
    below.insert(below.begin(), Lower(info.instance + "/" + info.wmClass));
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy_, w, &root, &parent, &children, &count)) return;
    std::vector<Window> list(children, children + count);
    if (children) XFree(children);
    for (Window c : list) Walk(c, below, out);
  }

  std::string Title(Window w) {
    const Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
    const Atom netName = XInternAtom(dpy_, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(dpy_, w, netName, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == 0 && data) {
      title.assign(reinterpret_cast<char*>(data), n);
      XFree(data);
    }
    if (title.empty()) {
      char* name = nullptr;
      if (XFetchName(dpy_, w, &name) && name) {
        title = name;
        XFree(name);
      }
    }
    return title;
  }

  Display* dpy_;
  Window probe_ = 0;
};

// A window of the Quorvane program (not of its account program).
inline bool IsOurs(const WindowInfo& w) { return Lower(w.instance) == "quorvane" || Lower(w.wmClass) == "quorvane"; }

}  // namespace qvtest
