#pragma once
// The desktop as the program's logic sees it: clipboard, keystrokes and
// clicks, other programs' windows, monitors, the global mouse and key watch
// and global hotkeys. Plain C++: the backends (platform/linux, platform/fake)
// implement these interfaces; logic reaches them through GetDesktop().
//
// Threads: every call may be made from any thread unless it says otherwise.
// Watch callbacks run on the UI thread.
#include <functional>
#include <memory>
#include <string>

#include "platform/core/messages.h"
#include "platform/desktop/desktop_types.h"

namespace qv {

class DesktopClipboard {
 public:
  virtual ~DesktopClipboard() = default;
  // CLIPBOARD as text; empty when it holds none.
  virtual std::u16string GetText() = 0;
  // Replaces CLIPBOARD by the text; false when that failed.
  virtual bool SetText(const std::u16string& text) = 0;
  // The current selection (PRIMARY on X11) as text; empty when none.
  virtual std::u16string GetSelectionText() = 0;
  // Server time (ms) at which the current selection's owner took it, as
  // last seen; 0 when unknown. Tells a fresh selection from an old one.
  virtual uint32_t SelectionOwnerTime() = 0;
  // True when the current selection belongs to the program of the active
  // window (on X11: owned through the same client connection). Another
  // program's selection may have been made long ago.
  virtual bool SelectionOwnedByForeground() = 0;
  // Publishes the text as the current selection (PRIMARY on X11), for
  // programs that paste from it; false when that failed.
  virtual bool SetSelectionText(const std::u16string& text) = 0;
  // Counts every change of the CLIPBOARD owner; WaitClipboardChange waits
  // until the count passes `since` (true) or the timeout ends (false).
  virtual uint64_t ClipboardChangeCount() = 0;
  virtual bool WaitClipboardChange(uint64_t since, int timeoutMs) = 0;
  // Every format CLIPBOARD offers, and putting such a content back. Restoring
  // an empty content leaves the clipboard as it is.
  virtual ClipboardContent Save() = 0;
  virtual bool Restore(const ClipboardContent& content) = 0;
  // A picture on CLIPBOARD written as a JPEG file; false when there is none.
  virtual bool HasImage() = 0;
  virtual bool SaveImageAsJpeg(const std::string& path, int quality) = 0;
};

class DesktopInput {
 public:
  virtual ~DesktopInput() = default;
  // Synthesised key event by virtual-key code.
  virtual bool SendKey(uint32_t vkey, bool down) = 0;
  // Moves the pointer (with motion events) and presses/releases the left button.
  virtual bool MoveMouse(Point pt) = 0;
  virtual bool SendLeftButton(bool down) = 0;
  // Whether the key is held now (either side for Shift, Ctrl, Alt).
  virtual bool IsKeyDown(uint32_t vkey) = 0;
  virtual Point CursorPos() = 0;
  virtual PointerShape GetCursorShape() = 0;
  // Milliseconds since the user last touched keyboard or mouse; -1 unknown.
  virtual int64_t IdleMs() = 0;

  // Global watches, started and stopped on the UI thread, where the
  // callback runs too. Start replaces a running watch; false when the
  // session cannot watch. The key watch repeats the down event of the last
  // key held (after 500 ms, then every 33 ms) as a typematic keyboard does,
  // also for keys the X server does not repeat (Caps Lock).
  using MouseCallback = std::function<void(const MouseEvent&)>;
  using KeyCallback = std::function<void(const KeyEvent&)>;
  virtual bool StartMouseWatch(MouseCallback callback) = 0;
  virtual void StopMouseWatch() = 0;
  virtual bool StartKeyWatch(KeyCallback callback) = 0;
  virtual void StopKeyWatch() = 0;
};

class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;
  // The active top-level window, 0 when none.
  virtual NativeWindow GetForegroundWindow() = 0;
  // WM_CLASS class part ("XTerm") and instance part ("xterm").
  virtual std::string GetClassName(NativeWindow w) = 0;
  virtual std::string GetInstanceName(NativeWindow w) = 0;
  virtual std::u16string GetTitle(NativeWindow w) = 0;
  // The top-level window that shows the point, 0 for the bare desktop.
  virtual NativeWindow TopLevelAt(Point pt) = 0;
  virtual Rect GetRect(NativeWindow w) = 0;
  virtual bool IsVisible(NativeWindow w) = 0;
  // Makes the window the active one (restoring it when minimised) and waits
  // briefly until it is; true when it became active.
  virtual bool Activate(NativeWindow w) = 0;
  // True for a window of this process.
  virtual bool IsOwnWindow(NativeWindow w) = 0;
  // False for a window the user cannot resize (fixed size hints).
  virtual bool IsResizable(NativeWindow w) = 0;
  // The desktop's id of one of our own toolkit windows, given its native
  // handle (QWidget::winId()); 0 when the toolkit's windows are not this
  // desktop's (Qt on Wayland or offscreen under the X11 backend).
  virtual NativeWindow FromToolkitWindow(uintptr_t toolkitId) = 0;
};

class DesktopMonitors {
 public:
  virtual ~DesktopMonitors() = default;
  virtual std::vector<MonitorInfo> Monitors() = 0;
  // The monitor containing the point, else the nearest one.
  virtual MonitorInfo MonitorNearest(Point pt) = 0;
};

// The monitor containing the point, else the one nearest to it; a default
// 1920 x 1080 monitor when the list is empty.
MonitorInfo NearestMonitor(const std::vector<MonitorInfo>& monitors, Point pt);

class DesktopHotkeys {
 public:
  virtual ~DesktopHotkeys() = default;
  // Registers id for the key and modifier bits (MOD_ALT ...): each press
  // posts WM_HOTKEY with wParam = id and lParam = (vkey << 16) | modifiers to
  // the window. False when the combination is taken or cannot be grabbed.
  virtual bool Register(WindowHandle target, int id, uint32_t vkey, uint32_t modifiers) = 0;
  virtual void Unregister(int id) = 0;
};

struct Desktop {
  DesktopCapabilities capabilities;
  DesktopClipboard* clipboard = nullptr;
  DesktopInput* input = nullptr;
  DesktopWindows* windows = nullptr;
  DesktopMonitors* monitors = nullptr;
  DesktopHotkeys* hotkeys = nullptr;
};

// The process-wide desktop. Until a backend is installed every service is a
// harmless null one (empty answers, false results).
const Desktop& GetDesktop();
// Installs a backend (the Linux one at start-up, the fake one in tests). The
// services must outlive their use; pass a Desktop with null members to go
// back to the null services.
void SetDesktop(const Desktop& desktop);

}  // namespace qv
