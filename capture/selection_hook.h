#pragma once
// The selection watch: a global watch of the left mouse button turns a
// horizontal drag or a double click into a selection thread that copies the
// selected text and posts it to the main window (4027).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "capture/selection_host.h"
#include "platform/desktop/desktop_types.h"

namespace qv {

class SelectionHook {
 public:
  // clock: milliseconds of a monotonic clock (tests pass their own).
  explicit SelectionHook(std::function<uint64_t()> clock = nullptr);
  // Waits for running selection threads (tests make their own hooks).
  ~SelectionHook();
  SelectionHook(const SelectionHook&) = delete;
  SelectionHook& operator=(const SelectionHook&) = delete;

  // UI thread. The host must outlive the hook's use.
  void SetHost(SelectionHost* host);

  // Starts the global mouse watch (stopping a running one and cancelling a
  // running selection thread). False when the session cannot watch.
  bool Install();
  void Uninstall();
  bool Installed() const { return installed_; }

  // Selections in this top-level window are ignored from now on.
  void Pause(NativeWindow window);
  bool IsPaused(NativeWindow window) const;

  // The watch procedure (UI thread): one event of the left button or motion.
  void OnMouseEvent(const MouseEvent& ev);
  // Starts a selection thread unless the window under the selection point is
  // paused. `since` is the server time the gesture began.
  void OnSelection(bool doubleClick, bool cursorSeen, uint32_t since);
  // The copy decision and the copy itself (selection thread).
  std::u16string HandleSelectText(bool doubleClick, bool cursorSeen, uint32_t since);
  // From the main window's one-second timer.
  void Watchdog();

  Point SelectionPoint() const;
  void SetSelectionPoint(Point pt);
  uint64_t LastHookTick() const { return lastHookTick_; }
  bool IsTextCursor() const;

  // Tests: wait until no selection thread runs.
  bool WaitIdle(int timeoutMs);

 private:
  struct Shared;
  uint64_t Now() const;

  SelectionHost* host_ = nullptr;
  bool installed_ = false;
  std::set<NativeWindow> paused_;
  mutable std::mutex pointMutex_;
  Point selectionPoint_;
  // Gesture state, UI thread.
  uint32_t lastPressTime_ = 0;
  Point pressPoint_;
  uint32_t pressTime_ = 0;
  bool pressed_ = false;
  bool cursorSeen_ = false;
  std::atomic<uint64_t> lastHookTick_{0};
  Point lastWatchedPos_{-1, -1};
  std::function<uint64_t()> clock_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace qv
