// A session without X11 (pure Wayland): the program starts, says once that
// selection detection and hotkeys need X11, and the rest keeps working.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "capture/selection_hook.h"
#include "platform/desktop/vk.h"
#include "platform/linux/linux_desktop.h"

namespace qv {
namespace {

TEST(NoX11Test, StartsSaysOnceAndKeepsTheRest) {
  unsetenv("DISPLAY");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "no_x11_test";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);

  testing::internal::CaptureStderr();
  LinuxDesktop* desktop = StartLinuxDesktop();
  StopLinuxDesktop();
  desktop = StartLinuxDesktop();  // a second start says nothing more
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, kNoX11Notice);

  const DesktopCapabilities caps = GetDesktop().capabilities;
  EXPECT_FALSE(caps.selectionWatch);
  EXPECT_FALSE(caps.hotkeys);

  SelectionHook hook;
  EXPECT_FALSE(hook.Install());
  EXPECT_FALSE(desktop->Register(1, 5024, vk::Q, MOD_ALT));
  EXPECT_EQ(desktop->GetForegroundWindow(), 0u);
  EXPECT_FALSE(desktop->SendKey(vk::Control, true));

  // Clipboard and screens come from Qt and still work.
  EXPECT_TRUE(desktop->SetText(u"still here"));
  EXPECT_EQ(desktop->GetText(), u"still here");
  auto monitors = desktop->Monitors();
  ASSERT_FALSE(monitors.empty());
  EXPECT_FALSE(monitors.front().full.Empty());
  StopLinuxDesktop();
}

}  // namespace
}  // namespace qv
