#pragma once
// What desktop.h promises, as one suite of cases that every backend must
// pass: the fake (contract_fake_test.cpp) and the Linux backend under a real
// X server (contract_linux_test.cpp). A Driver plays the other programs and
// the user for its backend:
//   NativeWindow Open(const WindowSpec&)  another program's window, mapped
//                                          and active, as a window manager
//                                          brings a new window up
//   void Minimise(w), Withdraw(w), Close(w)
//   void TakeHotkey(vkey, modifiers)      another program holds it
//   void PressHotkey(vkey, modifiers)     the user presses the combination
//   void UserKey(vkey, down)              the user presses or lets go a key
//   void UserClick(Point)                 a left click at the point
//   bool WaitUntil(pred, ms)              time passes (watch events arrive)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/queue_sink.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/vk.h"

namespace qv::contract {

struct WindowSpec {
  std::string cls = "QvContract";
  std::string instance = "qvcontract";
  std::u16string title = u"contract";
  Rect rect{100, 100, 400, 300};
  bool fixedSize = false;
};

template <class Driver>
class DesktopContract : public ::testing::Test {
 protected:
  const Desktop& D() { return GetDesktop(); }
  void Wait(int ms) {
    driver.WaitUntil([] { return false; }, ms);
  }
  static Point Center(const Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
  Driver driver;
};

TYPED_TEST_SUITE_P(DesktopContract);

// Hotkeys: a press posts WM_HOTKEY with the id and (vkey << 16) | modifiers
// to the window that registered it; a combination another program holds
// cannot be registered; registering an id again replaces its combination;
// after Unregister a press posts nothing.
TYPED_TEST_P(DesktopContract, HotkeysPostToTheirWindowUntilUnregistered) {
  QueueSink main;
  DesktopHotkeys& hotkeys = *this->D().hotkeys;
  const uint32_t mods = MOD_CONTROL | MOD_SHIFT;
  ASSERT_TRUE(hotkeys.Register(main.Handle(), 5024, vk::Q, mods));
  this->driver.PressHotkey(vk::Q, mods);
  auto m = main.WaitFor(WM_HOTKEY, std::chrono::seconds(5));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->wParam, 5024);
  EXPECT_EQ(m->lParam, static_cast<LPARAM>((vk::Q << 16) | mods));

  this->driver.TakeHotkey(vk::V, MOD_ALT | MOD_SHIFT);
  EXPECT_FALSE(hotkeys.Register(main.Handle(), 5025, vk::V, MOD_ALT | MOD_SHIFT)) << "taken by another program";

  ASSERT_TRUE(hotkeys.Register(main.Handle(), 5024, vk::C, mods)) << "the id moves to another key";
  this->driver.PressHotkey(vk::Q, mods);
  this->driver.PressHotkey(vk::C, mods);
  m = main.WaitFor(WM_HOTKEY, std::chrono::seconds(5));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->lParam, static_cast<LPARAM>((vk::C << 16) | mods)) << "the old combination posts nothing";

  hotkeys.Unregister(5024);
  hotkeys.Unregister(5024);  // twice: harmless
  this->driver.PressHotkey(vk::C, mods);
  this->Wait(300);
  EXPECT_FALSE(main.WaitFor(WM_HOTKEY, std::chrono::milliseconds(0)));
}

// Clipboard: text round trips, each new owner counts as a change, every
// format comes back from Save/Restore, an empty restore leaves it alone,
// and the selection (PRIMARY) is its own.
TYPED_TEST_P(DesktopContract, ClipboardKeepsEveryFormatAndCountsChanges) {
  DesktopClipboard& clip = *this->D().clipboard;
  uint64_t since = clip.ClipboardChangeCount();
  ASSERT_TRUE(clip.SetText(u"first 文字"));
  EXPECT_TRUE(clip.WaitClipboardChange(since, 5000));
  EXPECT_EQ(clip.GetText(), u"first 文字");
  EXPECT_FALSE(clip.HasImage());

  const ClipboardContent rich{{{"text/plain", "rich"}, {"text/html", "<b>rich</b>"}}};
  since = clip.ClipboardChangeCount();
  ASSERT_TRUE(clip.Restore(rich));
  EXPECT_TRUE(clip.WaitClipboardChange(since, 5000));
  ClipboardContent saved = clip.Save();
  for (const auto& f : rich.formats)
    EXPECT_NE(std::find(saved.formats.begin(), saved.formats.end(), f), saved.formats.end()) << f.first;

  EXPECT_TRUE(clip.Restore(ClipboardContent{}));
  EXPECT_EQ(clip.GetText(), u"rich") << "an empty content changes nothing";

  ASSERT_TRUE(clip.SetSelectionText(u"selected"));
  EXPECT_EQ(clip.GetSelectionText(), u"selected");
  EXPECT_EQ(clip.GetText(), u"rich") << "the selection is not the clipboard";
}

// Windows: what a program's window reports, where it is, what lies on top.
TYPED_TEST_P(DesktopContract, WindowsReportTheirNamesAndPlaces) {
  DesktopWindows& windows = *this->D().windows;
  WindowSpec shape;
  shape.cls = "QvNotes";
  shape.instance = "qvnotes";
  shape.title = u"编辑 – notes";
  shape.rect = {200, 200, 500, 400};
  shape.fixedSize = true;
  const NativeWindow a = this->driver.Open(shape);
  ASSERT_TRUE(this->driver.WaitUntil([&] { return windows.GetForegroundWindow() == a; }, 5000));
  EXPECT_EQ(windows.GetClassName(a), "QvNotes");
  EXPECT_EQ(windows.GetInstanceName(a), "qvnotes");
  EXPECT_EQ(windows.GetTitle(a), u"编辑 – notes");
  EXPECT_FALSE(windows.IsResizable(a));
  EXPECT_FALSE(windows.IsOwnWindow(a));
  EXPECT_TRUE(windows.IsVisible(a));
  const Rect ra = windows.GetRect(a);
  EXPECT_EQ(ra.Width(), 300);
  EXPECT_EQ(ra.Height(), 200);
  EXPECT_EQ(windows.TopLevelAt(this->Center(ra)), a) << "the program's window, not a frame around it";

  // A second window over the first one's centre lies on top there.
  shape.title = u"over";
  shape.fixedSize = false;
  shape.rect = {ra.left + 100, ra.top + 50, ra.left + 400, ra.top + 250};
  const NativeWindow b = this->driver.Open(shape);
  ASSERT_TRUE(this->driver.WaitUntil([&] { return windows.GetForegroundWindow() == b; }, 5000));
  EXPECT_TRUE(windows.IsResizable(b));
  EXPECT_EQ(windows.TopLevelAt(this->Center(ra)), b);
  EXPECT_EQ(windows.TopLevelAt({ra.left + 5, ra.top + 5}), a);

  for (NativeWindow none : {NativeWindow{0}, NativeWindow{0x7ffffff0}}) {
    EXPECT_EQ(windows.GetClassName(none), "");
    EXPECT_EQ(windows.GetTitle(none), u"");
    EXPECT_FALSE(windows.IsVisible(none));
    EXPECT_TRUE(windows.GetRect(none).Empty());
  }
}

// Activation: true once the window is the active one, restoring a
// minimised window; false for a window that is withdrawn or gone, and then
// the active window stays what it was.
TYPED_TEST_P(DesktopContract, ActivationSucceedsOnlyWhenTheWindowBecomesActive) {
  DesktopWindows& windows = *this->D().windows;
  WindowSpec shape;
  const NativeWindow a = this->driver.Open(shape);
  shape.rect = {600, 100, 900, 300};
  const NativeWindow b = this->driver.Open(shape);
  ASSERT_TRUE(this->driver.WaitUntil([&] { return windows.GetForegroundWindow() == b; }, 5000));

  EXPECT_TRUE(windows.Activate(a));
  EXPECT_EQ(windows.GetForegroundWindow(), a);

  this->driver.Minimise(b);
  ASSERT_TRUE(this->driver.WaitUntil([&] { return !windows.IsVisible(b); }, 5000));
  EXPECT_TRUE(windows.Activate(b)) << "a minimised window comes back";
  EXPECT_TRUE(windows.IsVisible(b));
  EXPECT_EQ(windows.GetForegroundWindow(), b);

  EXPECT_TRUE(windows.Activate(a));
  this->driver.Withdraw(b);
  ASSERT_TRUE(this->driver.WaitUntil([&] { return !windows.IsVisible(b); }, 5000));
  EXPECT_FALSE(windows.Activate(b)) << "a hidden window is not shown by activation";
  EXPECT_EQ(windows.GetForegroundWindow(), a);

  this->driver.Close(b);
  EXPECT_FALSE(windows.Activate(b));
  EXPECT_FALSE(windows.Activate(0));
  EXPECT_EQ(windows.GetForegroundWindow(), a);
}

// The key watch repeats the held key's down (after 500 ms, then every
// 33 ms, on the server's clock) also for Caps Lock, which X11 does not
// repeat, and stops at the release.
TYPED_TEST_P(DesktopContract, KeyWatchRepeatsTheHeldKeyUntilItsRelease) {
  DesktopInput& input = *this->D().input;
  std::vector<KeyEvent> seen;
  auto downs = [&] { return std::count_if(seen.begin(), seen.end(), [](const KeyEvent& e) { return e.down; }); };
  ASSERT_TRUE(input.StartKeyWatch([&](const KeyEvent& e) { seen.push_back(e); }));
  this->driver.UserKey(vk::Capital, true);
  EXPECT_TRUE(this->driver.WaitUntil([&] { return downs() >= 4; }, 5000));
  EXPECT_TRUE(input.IsKeyDown(vk::Capital));
  this->driver.UserKey(vk::Capital, false);
  EXPECT_TRUE(this->driver.WaitUntil([&] { return !seen.empty() && !seen.back().down; }, 5000));
  const size_t afterRelease = seen.size();
  this->Wait(300);
  EXPECT_EQ(seen.size(), afterRelease) << "no repeat after the release";

  ASSERT_GE(seen.size(), 5u);
  for (const KeyEvent& e : seen) EXPECT_EQ(e.vk, vk::Capital);
  EXPECT_EQ(seen[1].timeMs - seen[0].timeMs, 500u);
  for (size_t i = 2; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i].timeMs - seen[i - 1].timeMs, 33u) << i;
  input.StopKeyWatch();

  // Caps Lock back as it was; a stopped watch hears nothing.
  this->driver.UserKey(vk::Capital, true);
  this->driver.UserKey(vk::Capital, false);
  this->Wait(200);
  EXPECT_EQ(seen.size(), afterRelease);
}

// The mouse watch: a new start replaces the running watch, events carry
// root coordinates, and a stopped watch hears nothing.
TYPED_TEST_P(DesktopContract, MouseWatchIsReplacedByANewStartAndStops) {
  DesktopInput& input = *this->D().input;
  std::vector<MouseEvent> first, second;
  ASSERT_TRUE(input.StartMouseWatch([&](const MouseEvent& e) { first.push_back(e); }));
  ASSERT_TRUE(input.StartMouseWatch([&](const MouseEvent& e) { second.push_back(e); }));
  const Point pt{1000, 700};
  this->driver.UserClick(pt);
  auto has = [&](MouseEventKind k) {
    return std::any_of(second.begin(), second.end(), [&](const MouseEvent& e) { return e.kind == k && e.pt == pt; });
  };
  EXPECT_TRUE(
      this->driver.WaitUntil([&] { return has(MouseEventKind::LeftDown) && has(MouseEventKind::LeftUp); }, 5000));
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(input.CursorPos(), pt);
  input.StopMouseWatch();
  const size_t seen = second.size();
  this->driver.UserClick({pt.x + 10, pt.y});
  this->Wait(200);
  EXPECT_EQ(second.size(), seen);
}

// The program's own keystrokes and clicks reach the watches like the user's,
// but only after the call that sent them has returned.
TYPED_TEST_P(DesktopContract, SynthesisedInputReachesTheWatchesAfterwards) {
  DesktopInput& input = *this->D().input;
  std::vector<KeyEvent> keys;
  std::vector<MouseEvent> mouse;
  ASSERT_TRUE(input.StartKeyWatch([&](const KeyEvent& e) { keys.push_back(e); }));
  ASSERT_TRUE(input.StartMouseWatch([&](const MouseEvent& e) { mouse.push_back(e); }));
  const Point pt{1200, 650};
  ASSERT_TRUE(input.SendKey(vk::Q, true));
  ASSERT_TRUE(input.SendKey(vk::Q, false));
  ASSERT_TRUE(input.MoveMouse(pt));
  ASSERT_TRUE(input.SendLeftButton(true));
  ASSERT_TRUE(input.SendLeftButton(false));
  EXPECT_TRUE(keys.empty() && mouse.empty()) << "not inside the calls";
  auto clicked = [&] {
    return std::count_if(mouse.begin(), mouse.end(), [&](const MouseEvent& e) {
             return e.pt == pt && (e.kind == MouseEventKind::LeftDown || e.kind == MouseEventKind::LeftUp);
           }) == 2;
  };
  EXPECT_TRUE(this->driver.WaitUntil([&] { return keys.size() >= 2 && clicked(); }, 5000));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys[0].vk == vk::Q && keys[0].down);
  EXPECT_TRUE(keys[1].vk == vk::Q && !keys[1].down);
  input.StopKeyWatch();
  input.StopMouseWatch();
}

// Monitors: one primary, the work area inside the monitor, and the monitor
// of a point (or the nearest to it).
TYPED_TEST_P(DesktopContract, MonitorOfAPointIsTheOneHoldingIt) {
  DesktopMonitors& monitors = *this->D().monitors;
  const std::vector<MonitorInfo> all = monitors.Monitors();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const MonitorInfo& m) { return m.primary; }), 1);
  for (const MonitorInfo& m : all) {
    SCOPED_TRACE(m.name);
    EXPECT_FALSE(m.work.Empty());
    EXPECT_TRUE(m.full.left <= m.work.left && m.work.right <= m.full.right && m.full.top <= m.work.top &&
                m.work.bottom <= m.full.bottom);
    EXPECT_EQ(monitors.MonitorNearest(this->Center(m.full)).full, m.full);
    EXPECT_GT(m.dpi, 0);
  }
  const Rect far = monitors.MonitorNearest({-5000, -5000}).full;
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const MonitorInfo& m) { return m.full == far; }));
}

REGISTER_TYPED_TEST_SUITE_P(DesktopContract, HotkeysPostToTheirWindowUntilUnregistered,
                            ClipboardKeepsEveryFormatAndCountsChanges, WindowsReportTheirNamesAndPlaces,
                            ActivationSucceedsOnlyWhenTheWindowBecomesActive, KeyWatchRepeatsTheHeldKeyUntilItsRelease,
                            MouseWatchIsReplacedByANewStartAndStops, SynthesisedInputReachesTheWatchesAfterwards,
                            MonitorOfAPointIsTheOneHoldingIt);

}  // namespace qv::contract
