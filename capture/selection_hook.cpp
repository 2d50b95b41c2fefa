#include "capture/selection_hook.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/diag.h"
#include "platform/core/messages.h"
#include "capture/clipboard_copy.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/vk.h"

namespace qv {

namespace {
constexpr uint32_t kDoubleClickMs = 200;
constexpr int kMinDragPx = 10;
constexpr uint64_t kSlowHookMs = 500;
constexpr int kDoubleClickWaitMs = 500;
constexpr int kCursorCheckWaitMs = 100;
// A program publishes its selection as the button comes up; this long after
// the release Ctrl is looked at once more before the published text is taken.
constexpr int kPublishedCheckMs = 30;
constexpr int kPublishedPollMs = 5;
constexpr uint64_t kWatchdogGraceMs = 3000;
}  // namespace

// What selection threads share with the hook: a cancel generation and a
// count of running threads. Threads hold it by shared_ptr, so a hook that is
// gone never dangles under them.
struct SelectionHook::Shared {
  std::atomic<uint64_t> generation{0};
  std::mutex mutex;
  std::condition_variable cv;
  int running = 0;
};

SelectionHook::SelectionHook(std::function<uint64_t()> clock)
    : clock_(std::move(clock)), shared_(std::make_shared<Shared>()) {}

SelectionHook::~SelectionHook() {
  if (installed_) GetDesktop().input->StopMouseWatch();
  ++shared_->generation;
  WaitIdle(5000);
}

void SelectionHook::SetHost(SelectionHost* host) { host_ = host; }

uint64_t SelectionHook::Now() const {
  if (clock_) return clock_();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

bool SelectionHook::Install() {
  Uninstall();
  installed_ = GetDesktop().input->StartMouseWatch([this](const MouseEvent& ev) { OnMouseEvent(ev); });
  return installed_;
}

void SelectionHook::Uninstall() {
  if (installed_) GetDesktop().input->StopMouseWatch();
  installed_ = false;
  pressed_ = false;
  ++shared_->generation;  // a running selection thread posts nothing more
}

void SelectionHook::Pause(NativeWindow window) {
  if (window) paused_.insert(window);
}

bool SelectionHook::IsPaused(NativeWindow window) const { return paused_.count(window) != 0; }

Point SelectionHook::SelectionPoint() const {
  std::lock_guard lock(pointMutex_);
  return selectionPoint_;
}

void SelectionHook::SetSelectionPoint(Point pt) {
  std::lock_guard lock(pointMutex_);
  selectionPoint_ = pt;
}

bool SelectionHook::IsTextCursor() const {
  PointerShape s = GetDesktop().input->GetCursorShape();
  return s == PointerShape::IBeam || s == PointerShape::Hand;
}

void SelectionHook::OnMouseEvent(const MouseEvent& ev) {
  const uint64_t start = Now();
  lastHookTick_ = start;
  switch (ev.kind) {
    case MouseEventKind::LeftDown: {
      // A press on our own windows (the toolbar, the reply's buttons) is
      // never a selection gesture, a quick second click included: otherwise
      // a double click on "copy" would make the reply the current text.
      const bool own = host_ && host_->IsInOwnWindows(ev.pt);
      if (lastPressTime_ != 0 && ev.timeMs - lastPressTime_ < kDoubleClickMs && !own) {
        SetSelectionPoint(ev.pt);
        // The first press began the gesture: a selection made by either press counts.
        uint32_t since = lastPressTime_;
        lastPressTime_ = ev.timeMs;
        OnSelection(true, false, since);
      } else {
        if (!own) {
          if (host_) host_->HideToolbar();
          pressPoint_ = ev.pt;
          pressTime_ = ev.timeMs;
          pressed_ = true;
          cursorSeen_ = false;
        }
        lastPressTime_ = ev.timeMs;
      }
      break;
    }
    case MouseEventKind::Move:
      if (pressed_ && !cursorSeen_) cursorSeen_ = IsTextCursor();
      break;
    case MouseEventKind::LeftUp:
      if (pressed_) {
        SetSelectionPoint(ev.pt);
        pressed_ = false;
        if (std::abs(ev.pt.x - pressPoint_.x) >= kMinDragPx) OnSelection(false, cursorSeen_, pressTime_);
      }
      break;
  }
  if (Now() - start > kSlowHookMs) {
    Diag("Quorvane mouse hook reinstall\n");
    lastHookTick_ = 0;
    if (host_) Post<WM_USER_MOUSE_HOOK_REINSTALL>(host_->MainWindowHandle());
  }
}

void SelectionHook::OnSelection(bool doubleClick, bool cursorSeen, uint32_t since) {
  NativeWindow top = GetDesktop().windows->TopLevelAt(SelectionPoint());
  if (top && IsPaused(top)) return;
  WindowHandle main = host_ ? host_->MainWindowHandle() : 0;
  std::shared_ptr<Shared> shared = shared_;
  const uint64_t generation = shared->generation;
  {
    std::lock_guard lock(shared->mutex);
    ++shared->running;
  }
  std::thread([this, shared, generation, main, doubleClick, cursorSeen, since] {
    if (doubleClick) std::this_thread::sleep_for(std::chrono::milliseconds(kDoubleClickWaitMs));
    std::u16string text;
    if (shared->generation == generation) text = HandleSelectText(doubleClick, cursorSeen, since);
    if (shared->generation != generation) {
      // Cancelled by a reinstall or removal of the watch.
    } else if (!text.empty()) {
      PostPayload<WM_USER_SELECT_TEXT>(main, std::move(text));
    } else {
      Diag("Quorvane selected_text is empty\n");
    }
    std::lock_guard lock(shared->mutex);
    --shared->running;
    shared->cv.notify_all();
  }).detach();
}

std::u16string SelectionHook::HandleSelectText(bool doubleClick, bool cursorSeen, uint32_t since) {
  if (host_ && host_->IsCaptureWindowVisible()) {
    Diag("HandleSelectText out\n");
    return {};
  }
  DesktopInput& in = *GetDesktop().input;
  const bool ctrlUp = !in.IsKeyDown(vk::Control);
  // The waits below serve the Ctrl+C fallback. A selection the program has
  // published for this gesture (a busy one may publish a little later, so
  // it is watched until the cursor check) is taken at once, under the same
  // rules: Ctrl up at the release and now, a text cursor or a window that
  // is always copied.
  std::this_thread::sleep_for(std::chrono::milliseconds(kPublishedCheckMs));
  int waited = kPublishedCheckMs;
  for (; ctrlUp && since != kAnySelectionTime && waited < kCursorCheckWaitMs; waited += kPublishedPollMs) {
    if (!SelectionPublishedSince(since)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPublishedPollMs));
      continue;
    }
    if (!in.IsKeyDown(vk::Control) && (IsTextCursor() || (!doubleClick && cursorSeen) || IsForcedCopyWindow())) {
      std::u16string text = TrimSelectionText(GetDesktop().clipboard->GetSelectionText());
      if (!text.empty()) return text;
    }
    break;
  }
  if (waited < kCursorCheckWaitMs) std::this_thread::sleep_for(std::chrono::milliseconds(kCursorCheckWaitMs - waited));
  const bool textLike = IsTextCursor() || (!doubleClick && cursorSeen);
  // Reading the selection is safe in any window, terminals included; the
  // copy keeps the keystroke away from terminals itself.
  const bool copy = (textLike && ctrlUp) || IsForcedCopyWindow();
  if (in.IsKeyDown(vk::Control)) {
    Diag("Quorvane VK_CONTROL is pressed\n");
    return {};
  }
  if (!copy) return {};
  return CopySelectedText(host_ ? host_->MainWindowHandle() : 0, since);
}

void SelectionHook::Watchdog() {
  if (!installed_ || lastHookTick_ == 0) return;
  DesktopInput& in = *GetDesktop().input;
  Point pos = in.CursorPos();
  if (pos == lastWatchedPos_) return;
  lastWatchedPos_ = pos;
  int64_t idle = in.IdleMs();
  if (idle < 0) return;
  const uint64_t now = Now();
  const uint64_t lastInput = now > static_cast<uint64_t>(idle) ? now - idle : 0;
  const uint64_t tick = lastHookTick_;
  if (lastInput < tick || lastInput - tick <= kWatchdogGraceMs) return;
  Diag("Quorvane mouse hook reinstall~~\n");
  lastHookTick_ = 0;
  if (!host_) return;
  Post<WM_USER_MOUSE_HOOK_REINSTALL>(host_->MainWindowHandle());
  Post<WM_USER_KEYBOARD_HOOK_REINSTALL>(host_->MainWindowHandle());
}

bool SelectionHook::WaitIdle(int timeoutMs) {
  std::unique_lock lock(shared_->mutex);
  return shared_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return shared_->running == 0; });
}

}  // namespace qv
