#pragma once
// Helpers the four windows share: showing and activating, activating
// another program's window, the DPI-change rule, and the window events the
// kit does not turn into messages (system close, loss of activation).
#include <QColor>
#include <QObject>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/messages.h"
#include "platform/desktop/desktop_types.h"
#include "platform/kit/window_impl_base.h"

namespace qv::ui {

// Key-down of Escape and the close command of the window manager.
constexpr uint32_t kVkEscape = 27;
// wParam of the WM_CLOSE the windows post to themselves.
constexpr WPARAM kCloseSelf = 1;

// Shows the window normally and makes it the active window.
void ShowAndActivate(kit::WindowImplBase& window);

// Brings another program's top-level window to the front: up to 10 tries,
// 50 ms apart. True when it became the active window.
bool ForceForegroundWindow(NativeWindow window);

// Whole seconds of the clock the DPI rule reads (ui_testing.h replaces it).
int64_t NowSeconds();

// WM_DPICHANGED for a window of `windowClass`: ignored within a second of
// the last change that class took; otherwise logs the DPI, gives the window
// the new DPI (keepSize: at its current size), relays it out and repaints
// it. True when the change was taken. Callers report the message handled
// either way, so the kit does not apply an ignored change on its own.
bool HandleDpiChanged(kit::WindowImplBase& window, const std::string& windowClass, WPARAM wParam, bool keepSize);

// Where a window of the given height goes above or below the toolbar,
// inside the work area and never over the toolbar: below with the gap while
// it fits, else above, else on the roomier side with the height cut to the
// room there (at least one pixel).
struct VerticalPlace {
  int top = 0;
  int height = 0;
  bool below = true;
};
VerticalPlace PlaceBesideToolbar(const Rect& toolbar, const Rect& work, int height, int gap);

inline QColor Argb(uint32_t v) { return QColor::fromRgba(v); }

// Watches the native window for what the kit has no message for: the
// window manager's close request (hide instead of close, when asked) and
// the loss of activation.
class WindowEvents : public QObject {
 public:
  WindowEvents(kit::WindowImplBase* window, bool hideOnSystemClose, std::function<void()> onDeactivate);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  kit::WindowImplBase* window_;
  bool hideOnSystemClose_;
  std::function<void()> onDeactivate_;
};

}  // namespace qv::ui
