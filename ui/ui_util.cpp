/*
 * Gathers the helpers the windows share: showing and activating, retrying activation of another
 * program's window, a replaceable seconds clock, the DPI-change handler, an event filter for close
 * and deactivation, and placing a window above or below the toolbar. NowSeconds and
 * SetClockForTests share the one function held by Clock(), so a test clock also drives the DPI
 * rule that HandleDpiChanged applies through kit::AcceptDpiChange.
 */
#include "ui/ui_util.h"
#include "ui/ui_testing.h"

#include <QDateTime>
#include <QEvent>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <thread>

#include "base/diag.h"
#include "platform/desktop/desktop.h"

namespace qv::ui {

namespace {
// A function-local static is built on first use; while it is empty, NowSeconds reads the wall
// clock.
std::function<int64_t()>& Clock() {
  static std::function<int64_t()> clock;
  return clock;
}
}  // namespace

void ShowAndActivate(kit::WindowImplBase& window) {
  // X11 has no input queues to attach: asking the window manager to
  // activate a window of ours is enough.
  window.ShowWindow(true, true);
  window.BringToForeground();
}

bool ForceForegroundWindow(NativeWindow window) {
  if (!window) return false;
  DesktopWindows& windows = *GetDesktop().windows;
  // Activate also maps a hidden window and restores a minimised one.
  for (int i = 0; i < 10; ++i) {
    // Activate returning true is not enough; the window must also be the foreground one. The loop
    // blocks the calling thread for up to 10 × 50 ms.
    if (windows.Activate(window) && windows.GetForegroundWindow() == window) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int64_t NowSeconds() {
  if (Clock()) return Clock()();
  return static_cast<int64_t>(QDateTime::currentSecsSinceEpoch());
}

void SetClockForTests(std::function<int64_t()> clock) { Clock() = std::move(clock); }

bool HandleDpiChanged(kit::WindowImplBase& window, const std::string& windowClass, WPARAM wParam, bool keepSize) {
  if (!kit::AcceptDpiChange(windowClass, NowSeconds())) return false;
  // The DPI sits in the low 16 bits of wParam, so 0x00900090 gives 144.
  const int dpi = static_cast<int>(wParam & 0xFFFF);
  Diag("WM_DPICHANGED Quorvane DPI:%d\n", dpi);
  // Read before SetDPI, so keepSize puts back the pre-change position and size.
  const Rect r = window.GetWindowRect();
  window.SetDPI(dpi);  // fonts of every control are made again for the new DPI
  if (keepSize) window.SetWindowPos(r.left, r.top, r.Width(), r.Height(), kit::SWP_NOACTIVATE);
  if (kit::Container* root = window.GetRoot()) root->Relayout();
  if (QWidget* w = window.NativeWidget()) w->update();
  return true;
}

// Parenting the filter to the native widget ties its lifetime to that widget.
WindowEvents::WindowEvents(kit::WindowImplBase* window, bool hideOnSystemClose, std::function<void()> onDeactivate)
    : QObject(window->NativeWidget()),
      window_(window),
      hideOnSystemClose_(hideOnSystemClose),
      onDeactivate_(std::move(onDeactivate)) {
  if (QWidget* w = window->NativeWidget()) w->installEventFilter(this);
}

bool WindowEvents::eventFilter(QObject* watched, QEvent* event) {
  if (watched != parent()) return false;
  // The window object may already be gone while Qt still holds the widget.
  kit::WindowImplBase* owner = kit::WindowImplBase::FromWidget(static_cast<QWidget*>(watched));
  if (owner != window_) return false;
  if (event->type() == QEvent::Close && hideOnSystemClose_) {
    // Ignoring the event and returning true keeps the widget alive; the window is only hidden.
    event->ignore();
    window_->ShowWindow(false);
    return true;
  }
  // Returning false lets deactivation reach the widget as usual.
  if (event->type() == QEvent::WindowDeactivate && onDeactivate_) onDeactivate_();
  return false;
}

VerticalPlace PlaceBesideToolbar(const Rect& toolbar, const Rect& work, int height, int gap) {
  const int roomBelow = work.bottom - (toolbar.bottom + gap);
  const int roomAbove = (toolbar.top - gap) - work.top;
  VerticalPlace p;
  // Toolbar 500–540, work area 0–1000, gap 8, height 600: room below 452, room above 492; 600 fits
  // neither and below is not roomier, so it goes above with height 492 and top 0.
  p.below = height <= roomBelow || (height > roomAbove && roomBelow >= roomAbove);
  // The floor of 1 keeps the height positive even when the chosen side has no room.
  p.height = std::max(1, std::min(height, p.below ? roomBelow : roomAbove));
  p.top = p.below ? toolbar.bottom + gap : toolbar.top - gap - p.height;
  return p;
}

}  // namespace qv::ui
