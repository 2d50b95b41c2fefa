#pragma once
// What the selection watch needs from the application's main window. The
// application implements it; tests use a small stub.
#include "platform/core/messages.h"
#include "platform/desktop/desktop_types.h"

namespace qv {

class SelectionHost {
 public:
  virtual ~SelectionHost() = default;
  // The main window that receives 4025, 4026 and 4027. Any thread.
  virtual WindowHandle MainWindowHandle() = 0;
  // True when the point lies inside the toolbar, the reply window, the
  // prompt menu or the settings window. UI thread.
  virtual bool IsInOwnWindows(Point pt) = 0;
  // Clears the current text and hides the toolbar (or collapses it into
  // the ball). UI thread.
  virtual void HideToolbar() = 0;
  // True while the screen-capture overlay is on screen. Any thread.
  virtual bool IsCaptureWindowVisible() = 0;
};

}  // namespace qv
