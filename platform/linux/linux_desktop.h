#pragma once
// The Linux desktop backend: X11 through Xlib (XRecord for the global mouse
// and key watch, XFixes for selection owners and cursor names, XTest for
// synthesised input, XGrabKey for hotkeys, EWMH properties for windows, the
// screensaver extension for idle time) and Qt for the clipboard and screens.
//
// Create it on the UI thread after the QGuiApplication. Without an X11
// session only the Qt parts work and the capabilities say so. Rectangles and
// points are physical pixels of the X screen; Qt windows that use them must
// convert when Qt scales (devicePixelRatio other than 1).
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/desktop/desktop.h"

class QObject;
class QTimer;
typedef struct _XDisplay Display;

namespace qv {
namespace x11 {
class ClipboardOwner;
class SelectionReader;
}  // namespace x11

// The one-time notice of a session without X11.
extern const char kNoX11Notice[];

class LinuxDesktop final : public DesktopClipboard,
                           public DesktopInput,
                           public DesktopWindows,
                           public DesktopMonitors,
                           public DesktopHotkeys {
 public:
  LinuxDesktop();
  ~LinuxDesktop() override;
  LinuxDesktop(const LinuxDesktop&) = delete;
  LinuxDesktop& operator=(const LinuxDesktop&) = delete;

  DesktopCapabilities Capabilities() const { return caps_; }
  // Makes this the process-wide desktop.
  void Install();

  // DesktopClipboard
  std::u16string GetText() override;
  bool SetText(const std::u16string& text) override;
  std::u16string GetSelectionText() override;
  uint32_t SelectionOwnerTime() override;
  bool SelectionOwnedByForeground() override;
  bool SetSelectionText(const std::u16string& text) override;
  uint64_t ClipboardChangeCount() override;
  bool WaitClipboardChange(uint64_t since, int timeoutMs) override;
  ClipboardContent Save() override;
  bool Restore(const ClipboardContent& content) override;
  bool HasImage() override;
  bool SaveImageAsJpeg(const std::string& path, int quality) override;

  // DesktopInput
  bool SendKey(uint32_t vkey, bool down) override;
  bool MoveMouse(Point pt) override;
  bool SendLeftButton(bool down) override;
  bool IsKeyDown(uint32_t vkey) override;
  Point CursorPos() override;
  PointerShape GetCursorShape() override;
  int64_t IdleMs() override;
  bool StartMouseWatch(MouseCallback callback) override;
  void StopMouseWatch() override;
  bool StartKeyWatch(KeyCallback callback) override;
  void StopKeyWatch() override;

  // DesktopWindows
  NativeWindow GetForegroundWindow() override;
  std::string GetClassName(NativeWindow w) override;
  std::string GetInstanceName(NativeWindow w) override;
  std::u16string GetTitle(NativeWindow w) override;
  NativeWindow TopLevelAt(Point pt) override;
  Rect GetRect(NativeWindow w) override;
  bool IsVisible(NativeWindow w) override;
  bool Activate(NativeWindow w) override;
  bool IsOwnWindow(NativeWindow w) override;
  bool IsResizable(NativeWindow w) override;
  NativeWindow FromToolkitWindow(uintptr_t toolkitId) override;

  // DesktopMonitors
  std::vector<MonitorInfo> Monitors() override;
  MonitorInfo MonitorNearest(Point pt) override;

  // DesktopHotkeys
  bool Register(WindowHandle target, int id, uint32_t vkey, uint32_t modifiers) override;
  void Unregister(int id) override;

  // Hands what we put on CLIPBOARD to the desktop's clipboard manager, so it
  // stays after the program ends (run when the event loop quits); false
  // when there was nothing to hand over or no manager took it.
  bool HandClipboardToManager();

  // Backend internal: one recorded device event (record thread).
  void OnRecorded(const unsigned char* ev);

 private:
  struct Grab {
    WindowHandle target = 0;
    uint32_t vkey = 0, modifiers = 0;
    int keycode = 0;
    unsigned mask = 0;
  };

  std::u16string ReadSelection(bool clipboard);
  // True on the UI thread while Qt itself holds CLIPBOARD (it answers then).
  bool OwnsClipboardInQt();
  std::vector<MonitorInfo> X11Monitors();
  // UI-thread work from any thread (blocking until done).
  void RunOnUi(const std::function<void()>& fn);
  // Work on the events thread, which owns the events connection.
  void RunOnEvents(const std::function<void()>& fn);

  bool StartEvents();
  void StopEvents();
  void EventsLoop();
  void HandleEvent(void* xevent);
  void UpdateCursorShape();
  bool StartRecord();
  void StopRecord();
  void RecordLoop();
  bool HasRecordExtension();
  bool EnsureRecord();
  void MaybeStopRecord();
  unsigned long ClientOf(unsigned long frame);
  unsigned long ActiveWindow();

  DesktopCapabilities caps_;
  std::unique_ptr<QObject> ui_;
  std::string displayName_;

  std::unique_ptr<x11::SelectionReader> reader_;
  std::mutex ctrlMutex_;  // guards ctrl_
  Display* ctrl_ = nullptr;
  unsigned long root_ = 0;

  // Events connection: selection owners, cursor changes, hotkey grabs.
  Display* ev_ = nullptr;
  std::thread evThread_;
  int evWake_[2] = {-1, -1};
  std::mutex evMutex_;
  std::deque<std::function<void()>> evQueue_;
  std::atomic<bool> evStop_{false};
  std::map<int, Grab> grabs_;                       // events thread only
  std::unique_ptr<x11::ClipboardOwner> clipOwner_;  // events thread only
  unsigned numLockMask_ = 0;
  int xfixesEvent_ = 0;

  std::atomic<uint32_t> primaryTime_{0};
  std::mutex clipMutex_;
  std::condition_variable clipCv_;
  uint64_t clipChanges_ = 0;
  std::atomic<int> cursorShape_{0};

  // Record connection: the global mouse and key watch.
  Display* rec_ = nullptr;
  unsigned long recContext_ = 0;
  std::thread recThread_;
  int recWake_[2] = {-1, -1};
  std::atomic<bool> recStop_{false};
  std::atomic<uint64_t> mouseGen_{0}, keyGen_{0};
  std::atomic<bool> wantMouse_{false}, wantKey_{false};
  MouseCallback mouseCb_;  // UI thread
  KeyCallback keyCb_;      // UI thread
  // Typematic repeat of the last key held, as the system the key watch was
  // designed for delivers it (X11 does not repeat Caps Lock). UI thread.
  void DeliverKey(const KeyEvent& ev);
  std::unique_ptr<QTimer> repeatTimer_;
  uint32_t heldVk_ = 0;
  uint32_t heldTime_ = 0;
  uint32_t keycodeVk_[256] = {};
};

// Creates the backend (UI thread, after the QGuiApplication), installs it
// and writes the notice once when the session has no X11. The program keeps
// it until it exits; StopLinuxDesktop is for tests, once no selection thread
// runs any more.
LinuxDesktop* StartLinuxDesktop();
void StopLinuxDesktop();

}  // namespace qv
