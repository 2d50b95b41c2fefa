// The fake desktop behaves like the desktop the controller's tests assume:
// keystrokes reach the foreground window, hotkeys post WM_HOTKEY, windows
// stack, and the nearest monitor is found for points between and outside.
#include "platform/fake/fake_desktop.h"

#include <gtest/gtest.h>

#include "platform/core/queue_sink.h"
#include "platform/desktop/vk.h"

namespace qv {
namespace {

TEST(FakeDesktopTest, CopyAndPasteGoToTheForegroundWindow) {
  FakeDesktop fake;
  fake.Install();
  FakeWindow data{"Gedit", "gedit", u"a", {0, 0, 100, 100}};
  data.selection = u"chosen";
  NativeWindow a = fake.AddWindow(data);
  NativeWindow b = fake.AddWindow({"Kate", "kate", u"b", {50, 50, 150, 150}});
  fake.SetForeground(a);
  for (uint32_t k : {vk::Control, vk::C}) GetDesktop().input->SendKey(k, true);
  for (uint32_t k : {vk::C, vk::Control}) GetDesktop().input->SendKey(k, false);
  EXPECT_EQ(GetDesktop().clipboard->GetText(), u"chosen");
  EXPECT_TRUE(GetDesktop().windows->Activate(b));
  for (uint32_t k : {vk::Control, vk::V}) GetDesktop().input->SendKey(k, true);
  for (uint32_t k : {vk::V, vk::Control}) GetDesktop().input->SendKey(k, false);
  EXPECT_EQ(fake.Window(b).pasted, std::vector<std::u16string>{u"chosen"});
  EXPECT_EQ(fake.Window(a).pasted.size(), 0u);
  EXPECT_EQ(GetDesktop().windows->TopLevelAt({60, 60}), b);  // b lies on top
  EXPECT_EQ(GetDesktop().windows->TopLevelAt({10, 10}), a);
  EXPECT_EQ(GetDesktop().windows->TopLevelAt({500, 500}), 0u);
}

TEST(FakeDesktopTest, HotkeysPostToTheirWindowAndTakenOnesFail) {
  FakeDesktop fake;
  fake.Install();
  QueueSink main;
  EXPECT_TRUE(GetDesktop().hotkeys->Register(main.Handle(), 5024, vk::Q, MOD_ALT));
  fake.TakeHotkey(vk::Q, MOD_ALT | MOD_CONTROL);
  EXPECT_FALSE(GetDesktop().hotkeys->Register(main.Handle(), 5025, vk::Q, MOD_ALT | MOD_CONTROL));
  EXPECT_TRUE(fake.PressHotkey(vk::Q, MOD_ALT));
  auto m = main.Pop();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->msg, WM_HOTKEY);
  EXPECT_EQ(m->wParam, 5024);
  GetDesktop().hotkeys->Unregister(5024);
  EXPECT_FALSE(fake.PressHotkey(vk::Q, MOD_ALT));
}

TEST(NearestMonitorTest, ContainingElseNearest) {
  MonitorInfo left, right;
  left.full = {0, 0, 1600, 1200};
  right.full = {1600, 200, 3520, 1280};
  const std::vector<MonitorInfo> both{left, right};
  struct Case {
    Point pt;
    Rect expected;
  } cases[] = {
      {{1599, 300}, left.full},  {{1600, 300}, right.full},  // the edge belongs to the right
      {{1600, 5}, left.full},  // above the lower right monitor: one pixel from the left one
      {{1700, 100}, right.full}, {{-300, 600}, left.full},  {{5000, 5000}, right.full},
  };
  for (const auto& c : cases) EXPECT_EQ(NearestMonitor(both, c.pt).full, c.expected) << c.pt.x;
  EXPECT_FALSE(NearestMonitor({}, {0, 0}).full.Empty());
}

}  // namespace
}  // namespace qv
