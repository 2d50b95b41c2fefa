#pragma once
// A scriptable in-memory desktop for tests of the controller and the capture
// logic. Windows are records with a class, title, rectangle and a selection;
// a synthesised Ctrl+C copies the foreground window's selection to the fake
// clipboard (when that window copies), Ctrl+V pastes into it. Every call is
// logged so tests can assert on the keystrokes sent.
//
// Time is the fake's own clock, moved by AdvanceMs: it delivers the key
// watch's repeats and activations the window manager makes late.
//
// Install() makes it the process-wide desktop; the destructor puts the null
// desktop back.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/desktop/desktop.h"

namespace qv {

struct FakeWindow {
  std::string cls;
  std::string instance;
  std::u16string title;
  Rect rect;
  bool visible = true;
  bool own = false;  // a window of this process
  bool resizable = true;
  bool copiesOnCtrlC = true;  // Ctrl+C puts `selection` on the clipboard
  std::u16string selection{};
  std::vector<std::u16string> pasted{};  // what Ctrl+V brought in
  int interrupts = 0;                    // Ctrl+C received (a terminal would stop its program)
  bool minimised = false;                // not visible, but activation restores it
};

class FakeDesktop final : public DesktopClipboard,
                          public DesktopInput,
                          public DesktopWindows,
                          public DesktopMonitors,
                          public DesktopHotkeys {
 public:
  FakeDesktop();
  ~FakeDesktop() override;
  // Installs with the capabilities given (all by default).
  void Install(DesktopCapabilities capabilities = {true, true, true});

  // --- scripting -------------------------------------------------------
  NativeWindow AddWindow(FakeWindow w);  // on top of the others
  FakeWindow Window(NativeWindow w);
  void UpdateWindow(NativeWindow w, const FakeWindow& data);
  void CloseWindow(NativeWindow w);  // the program closed it: gone for every query
  void Minimise(NativeWindow w);
  void SetForeground(NativeWindow w);
  // How long the window manager takes to make a window active. Activate
  // waits up to kActivateWaitMs of it; a later switch happens as the clock
  // passes it, and Activate has answered false.
  void SetActivationDelayMs(int ms);
  static constexpr int kActivateWaitMs = 500;
  // Moves the clock: the watches get the keys and clicks synthesised since
  // the last call (as the server reports them back, after the call that
  // sent them), due key repeats are delivered (all on the calling thread)
  // and a late activation takes effect.
  void AdvanceMs(int ms);
  void SetMonitors(std::vector<MonitorInfo> monitors);
  void SetCursor(Point pt, PointerShape shape);
  void SetCursorShape(PointerShape shape);
  void SetIdleMs(int64_t idle);
  void HoldKey(uint32_t vkey, bool held);  // the user's physical keys
  // The current selection (PRIMARY) as another program would set it; the
  // foreground window's program owns it.
  void SetSelection(const std::u16string& text, uint32_t ownerTime);
  // Another program puts content on the clipboard.
  void SetClipboardContent(const ClipboardContent& content);
  ClipboardContent ClipboardNow();
  // Delivers a watch event as the backend would (on the calling thread),
  // after what the program synthesised before it. A
  // key down is the user holding the key: it repeats (after 500 ms, then
  // every 33 ms of the clock) until its up, and the server's own repeats of
  // it are left out, as desktop.h promises.
  void EmitMouse(const MouseEvent& ev);
  void EmitKey(const KeyEvent& ev);
  bool MouseWatchRunning();
  // A hotkey press as the user makes it: posts WM_HOTKEY when registered.
  bool PressHotkey(uint32_t vkey, uint32_t modifiers);
  void TakeHotkey(uint32_t vkey, uint32_t modifiers);  // held by another program
  std::vector<std::pair<uint32_t, bool>> SentKeys();
  void ClearSentKeys();
  std::vector<std::string> Calls();  // "Activate 3", "MoveMouse 10,20", "LeftButton down" ...

  // --- DesktopClipboard ---------------------------------------------------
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

  // --- DesktopInput -------------------------------------------------------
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

  // --- DesktopWindows -----------------------------------------------------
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
  // The toolkit's handle as it is.
  NativeWindow FromToolkitWindow(uintptr_t toolkitId) override { return toolkitId; }

  // --- DesktopMonitors ----------------------------------------------------
  std::vector<MonitorInfo> Monitors() override;
  MonitorInfo MonitorNearest(Point pt) override;

  // --- DesktopHotkeys -----------------------------------------------------
  bool Register(WindowHandle target, int id, uint32_t vkey, uint32_t modifiers) override;
  void Unregister(int id) override;

 private:
  void SetClipboardLocked(ClipboardContent content);
  static uint32_t Normalize(uint32_t vkey);
  void FinishActivationLocked();
  void DeliverKey(const KeyEvent& ev);  // to the key watch, with its repeat
  void DeliverMouse(const MouseEvent& ev);
  // The watches get what was synthesised since the last flush.
  void FlushSynthesised();
  void DropSynthesised(bool keys);  // of one watch (keys or mouse); mutex held

  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<NativeWindow, FakeWindow> windows_;
  std::vector<NativeWindow> zorder_;  // bottom first
  NativeWindow next_ = 0x100;
  NativeWindow foreground_ = 0;
  std::vector<MonitorInfo> monitors_;
  Point cursor_;
  PointerShape shape_ = PointerShape::Other;
  int64_t idle_ = 0;
  std::set<uint32_t> held_;       // physical keys
  std::set<uint32_t> synthDown_;  // keys pressed by SendKey
  std::u16string selection_;
  uint32_t selectionTime_ = 0;
  NativeWindow selectionOwner_ = 0;
  ClipboardContent clipboard_;
  uint64_t clipboardChanges_ = 0;
  MouseCallback mouse_;
  KeyCallback key_;
  int64_t clock_ = 0;
  std::deque<std::variant<KeyEvent, MouseEvent>> synthesised_;  // for the watches
  uint32_t repeatVk_ = 0;                                       // the key the watch repeats, 0 none
  uint32_t repeatTime_ = 0;                                     // server time of its last down
  int repeatStep_ = 0;                                          // ms from the last down to the next
  int64_t nextRepeat_ = 0;                                      // clock time of its next repeat
  int activationDelay_ = 0;
  NativeWindow activating_ = 0;  // the window manager's pending switch
  int64_t activateAt_ = 0;
  struct Hotkey {
    WindowHandle target;
    uint32_t vkey, modifiers;
  };
  std::map<int, Hotkey> hotkeys_;
  std::set<std::pair<uint32_t, uint32_t>> taken_;
  std::vector<std::pair<uint32_t, bool>> sent_;
  std::vector<std::string> calls_;
};

}  // namespace qv
