// The real program on a real X11 desktop with a system tray (trayer): its
// icon docks in the tray, a left click on it shows the toolbar, a right click
// opens the tray menu, and its last entry ends the program cleanly. (The
// entries' texts are checked in main_wnd_test.cpp; here only the real path.)
// Runs under tests/tools/x11-session.sh (Xvfb + openbox).
// gtest first: Xlib defines macros (None, Success) that clash with it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "child_process.h"
#include "x11_desktop.h"

namespace {

using namespace std::chrono_literals;

using qvtest::Child;
using qvtest::Desktop;
using qvtest::IsOurs;
using qvtest::Shell;
using qvtest::WaitFor;
using qvtest::WindowInfo;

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
    // Without a session bus (as the scratch session has) Qt docks its icon
    // through XEmbed, which trayer hosts.
    dir_ = qvtest::MakeScratchSession("tray", "xcb");
    qvtest::KeepServicesLocal();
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
             {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32", "--SetDockType", "true",
              "--SetPartialStrut", "true", "--transparent", "false", "--expand", "true"},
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
      << "grab probe " << desktop.lastGrabStatus << "\n"
      << desktop.Describe() << program.Log();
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
