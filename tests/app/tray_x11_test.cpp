// The real program on a real X11 desktop with a system tray (trayer): its
// icon docks in the tray, a left click on it shows the toolbar, a right click
// opens the tray menu, and its last entry ends the program cleanly. (The
// entries' texts are checked in main_wnd_test.cpp; here only the real path.)
// Runs under tests/tools/x11-session.sh (Xvfb + openbox).
// gtest first: Xlib defines macros (None, Success) that clash with it.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace {

using namespace std::chrono_literals;

using qvtest::Child;

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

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
  bool Open() const { return dpy_ != nullptr; }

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

  bool TrayOwned() {
    const Atom sel = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_S0", False);
    return XGetSelectionOwner(dpy_, sel) != None;
  }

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
           std::to_string(w.y) + (w.viewable ? " viewable" : "") +
           (w.overrideRedirect ? " override-redirect" : "") + " in";
      for (const auto& a : w.ancestorClasses) s += " " + a;
      s += "\n";
    }
    return s;
  }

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
    if (XGetWindowProperty(dpy_, w, netName, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success &&
        data) {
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

 public:
  int lastGrabStatus = -1;  // for failure messages
};

bool IsOurs(const WindowInfo& w) {
  return Lower(w.instance) == "quorvane" || Lower(w.wmClass) == "quorvane";
}

bool InsideTray(const WindowInfo& w) {
  return std::any_of(w.ancestorClasses.begin(), w.ancestorClasses.end(),
                     [](const std::string& c) { return c.find("trayer") != std::string::npos; });
}

// Our window docked inside the tray, once it is on screen with a size.
std::optional<WindowInfo> TrayIconWindow(Desktop& desktop) {
  for (const WindowInfo& w : desktop.Windows()) {
    if (IsOurs(w) && InsideTray(w) && w.viewable && w.width > 1 && w.height > 1) return w;
  }
  return std::nullopt;
}

// The toolbar: our titled top-level window, a strip about 48 px high.
std::optional<WindowInfo> ShownToolbar(Desktop& desktop) {
  for (const WindowInfo& w : desktop.Windows()) {
    if (IsOurs(w) && w.title == "Quorvane" && !InsideTray(w) && w.viewable && w.height >= 40 && w.height <= 60 &&
        w.width > w.height) {
      return w;
    }
  }
  return std::nullopt;
}

// A popup menu is an override-redirect window straight on the root.
bool MenuShown(Desktop& desktop) {
  for (const WindowInfo& w : desktop.Windows()) {
    if (IsOurs(w) && w.ancestorClasses.size() == 1 && w.overrideRedirect && w.viewable && w.height > 1) return true;
  }
  return false;
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

void ClickAt(const WindowInfo& w, int button) {
  const int x = w.x + w.width / 2;
  const int y = w.y + w.height / 2;
  ASSERT_EQ(Shell("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click " +
                std::to_string(button)),
            0);
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X11 session (tests/tools/x11-session.sh)";
    dir_ = std::filesystem::temp_directory_path() / ("qv-tray-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QUORVANE_DEBUG", "1", 1);
    // Everything the program calls stays on this machine (a closed port).
    setenv("QUORVANE_SERVICE_URL", "http://127.0.0.1:9/1.0", 1);
    setenv("QUORVANE_SITE_URL", "http://127.0.0.1:9", 1);
    setenv("QUORVANE_SPEECH_URL", "http://127.0.0.1:9/server_api", 1);
    // Without a session bus Qt docks its icon through XEmbed, which trayer hosts.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string LogPath(const char* name) { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(TrayTest, IconShowsToolbarAndMenuExitEndsProgram) {
  Desktop desktop;
  ASSERT_TRUE(desktop.Open());
  Child tray("trayer",
             {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32", "--SetDockType",
              "true", "--SetPartialStrut", "true", "--transparent", "false", "--expand", "true"},
             LogPath("trayer.log"));
  ASSERT_TRUE(WaitFor([&] { return desktop.TrayOwned(); })) << tray.Log();

  Child program(std::string(QUORVANE_BINARY_DIR) + "/bin/quorvane", {}, LogPath("quorvane.log"));
  std::optional<WindowInfo> icon;
  ASSERT_TRUE(WaitFor([&] { return (icon = TrayIconWindow(desktop)).has_value(); }))
      << desktop.Describe() << program.Log();
  EXPECT_FALSE(ShownToolbar(desktop)) << desktop.Describe();

  // Left click: the toolbar appears.
  ASSERT_NO_FATAL_FAILURE(ClickAt(*icon, 1));
  EXPECT_TRUE(WaitFor([&] { return ShownToolbar(desktop).has_value(); })) << desktop.Describe() << program.Log();

  // Right click: the tray menu opens; its last entry quits.
  ASSERT_TRUE(WaitFor([&] { return (icon = TrayIconWindow(desktop)).has_value(); })) << desktop.Describe();
  ASSERT_NO_FATAL_FAILURE(ClickAt(*icon, 3));
  ASSERT_TRUE(WaitFor([&] { return MenuShown(desktop) && desktop.KeyboardGrabbedByOther(); }))
      << "grab probe " << desktop.lastGrabStatus << "\n" << desktop.Describe() << program.Log();
  // The pointer leaves the menu so that no entry is selected by hovering.
  ASSERT_EQ(Shell("xdotool mousemove --sync 10 1100"), 0);
  // Up from no selection wraps to the last entry.
  ASSERT_EQ(Shell("xdotool key --clearmodifiers Up"), 0);
  ASSERT_EQ(Shell("xdotool key --clearmodifiers Return"), 0);
  EXPECT_EQ(program.WaitExit(), 0) << program.Log();
  EXPECT_NE(program.Log().find("Quorvane Exit Teardown"), std::string::npos) << program.Log();
  EXPECT_TRUE(tray.Running());
}

}  // namespace
