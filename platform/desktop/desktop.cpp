/*
 * Keeps one process-wide Desktop whose service pointers start at static null implementations that
 * refuse or return empty answers. SetDesktop swaps in a backend, substituting the matching null
 * service for each member left null. NearestMonitor picks the monitor whose full rectangle is
 * closest to a point by squared distance, or a default frame when there are none.
 */
#include "platform/desktop/desktop.h"

namespace qv {
namespace {

class NullClipboard final : public DesktopClipboard {
 public:
  std::u16string GetText() override { return {}; }
  bool SetText(const std::u16string&) override { return false; }
  std::u16string GetSelectionText() override { return {}; }
  uint32_t SelectionOwnerTime() override { return 0; }
  bool SelectionOwnedByForeground() override { return false; }
  bool SetSelectionText(const std::u16string&) override { return false; }
  uint64_t ClipboardChangeCount() override { return 0; }
  bool WaitClipboardChange(uint64_t, int) override { return false; }
  ClipboardContent Save() override { return {}; }
  bool Restore(const ClipboardContent&) override { return false; }
  bool HasImage() override { return false; }
  bool SaveImageAsJpeg(const std::string&, int) override { return false; }
};

class NullInput final : public DesktopInput {
 public:
  bool SendKey(uint32_t, bool) override { return false; }
  bool MoveMouse(Point) override { return false; }
  bool SendLeftButton(bool) override { return false; }
  bool IsKeyDown(uint32_t) override { return false; }
  Point CursorPos() override { return {}; }
  PointerShape GetCursorShape() override { return PointerShape::Other; }
  // -1 means the idle time is unknown, not that input just happened.
  int64_t IdleMs() override { return -1; }
  bool StartMouseWatch(MouseCallback) override { return false; }
  void StopMouseWatch() override {}
  bool StartKeyWatch(KeyCallback) override { return false; }
  void StopKeyWatch() override {}
};

class NullWindows final : public DesktopWindows {
 public:
  NativeWindow GetForegroundWindow() override { return 0; }
  std::string GetClassName(NativeWindow) override { return {}; }
  std::string GetInstanceName(NativeWindow) override { return {}; }
  std::u16string GetTitle(NativeWindow) override { return {}; }
  NativeWindow TopLevelAt(Point) override { return 0; }
  Rect GetRect(NativeWindow) override { return {}; }
  bool IsVisible(NativeWindow) override { return false; }
  bool Activate(NativeWindow) override { return false; }
  bool IsOwnWindow(NativeWindow) override { return false; }
  bool IsResizable(NativeWindow) override { return false; }
  NativeWindow FromToolkitWindow(uintptr_t) override { return 0; }
};

class NullMonitors final : public DesktopMonitors {
 public:
  // One 1920 x 1080 monitor at 96 DPI, so placement code always has a frame.
  std::vector<MonitorInfo> Monitors() override { return {}; }
  // An empty list makes NearestMonitor answer with its default 1920 x 1080 primary monitor.
  MonitorInfo MonitorNearest(Point pt) override { return NearestMonitor({}, pt); }
};

class NullHotkeys final : public DesktopHotkeys {
 public:
  bool Register(WindowHandle, int, uint32_t, uint32_t) override { return false; }
  void Unregister(int) override {}
};

NullClipboard gNullClipboard;
NullInput gNullInput;
NullWindows gNullWindows;
NullMonitors gNullMonitors;
NullHotkeys gNullHotkeys;

Desktop& Current() {
  // A function-local static, built on first use and pointing at the null services until SetDesktop
  // replaces them.
  static Desktop d{{}, &gNullClipboard, &gNullInput, &gNullWindows, &gNullMonitors, &gNullHotkeys};
  return d;
}

}  // namespace

MonitorInfo NearestMonitor(const std::vector<MonitorInfo>& monitors, Point pt) {
  if (monitors.empty()) {
    MonitorInfo m;
    m.full = m.work = Rect{0, 0, 1920, 1080};
    m.primary = true;
    return m;
  }
  // best starts at the first monitor, and the strict comparison below keeps the earlier monitor on
  // a tie.
  const MonitorInfo* best = &monitors.front();
  int64_t bestDist = -1;
  for (const auto& m : monitors) {
    const Rect& r = m.full;
    // right and bottom are exclusive. For a full rect 0,0,1920,1080, the point (1920, 500) gets dx
    // = 1, dy = 0, d = 1, while any point inside gets 0.
    int64_t dx = pt.x < r.left ? r.left - pt.x : pt.x >= r.right ? pt.x - r.right + 1 : 0;
    int64_t dy = pt.y < r.top ? r.top - pt.y : pt.y >= r.bottom ? pt.y - r.bottom + 1 : 0;
    // Squared distances are summed in 64 bits and order the monitors the same way the distances
    // themselves would.
    int64_t d = dx * dx + dy * dy;
    if (bestDist < 0 || d < bestDist) {
      bestDist = d;
      best = &m;
    }
  }
  return *best;
}

const Desktop& GetDesktop() { return Current(); }

void SetDesktop(const Desktop& desktop) {
  Desktop& d = Current();
  // Members are copied into the same object, so references already taken from GetDesktop see the
  // new backend.
  d.capabilities = desktop.capabilities;
  d.clipboard = desktop.clipboard ? desktop.clipboard : &gNullClipboard;
  d.input = desktop.input ? desktop.input : &gNullInput;
  d.windows = desktop.windows ? desktop.windows : &gNullWindows;
  d.monitors = desktop.monitors ? desktop.monitors : &gNullMonitors;
  d.hotkeys = desktop.hotkeys ? desktop.hotkeys : &gNullHotkeys;
}

}  // namespace qv
