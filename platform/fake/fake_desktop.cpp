/*
 * An in-memory desktop that plays every desktop role (clipboard, input, windows, monitors,
 * hotkeys) at once for tests. A single mutex guards all state. Callbacks to the watches always run
 * with the mutex released, so a callback may call back into the fake. Keys and clicks the program
 * synthesises wait in a queue and reach the watches only at the next flush (AdvanceMs, EmitKey,
 * EmitMouse), as a server would report them. The fake's own clock moves only through AdvanceMs and
 * Activate; it times key repeats and late window activations.
 */
#include "platform/fake/fake_desktop.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <variant>

#include "base/utf.h"
#include "platform/desktop/vk.h"

namespace qv {
namespace {
// The one format the text calls read and write; other formats pass through Save and Restore
// untouched.
const char kText[] = "text/plain";
// The typematic rate the key watch promises.
constexpr int kRepeatDelayMs = 500;
// After the first repeat, which comes kRepeatDelayMs after the down, each further repeat follows
// this many milliseconds later.
constexpr int kRepeatIntervalMs = 33;
const char kImage[] = "image/png";

// Uses the first text/plain format, decoded from UTF-8; the result is empty when the content has
// no text.
std::u16string TextOf(const ClipboardContent& c) {
  for (const auto& [type, bytes] : c.formats)
    if (type == kText) return Utf8ToUtf16(bytes);
  return {};
}
}  // namespace

FakeDesktop::FakeDesktop() {
  MonitorInfo m;
  // The default desktop is one primary 1920x1080 monitor with no panels, so work equals full.
  m.full = m.work = Rect{0, 0, 1920, 1080};
  m.primary = true;
  monitors_.push_back(m);
}

// Puts the default desktop back so the process-wide desktop no longer points at this object once
// it is destroyed.
FakeDesktop::~FakeDesktop() { SetDesktop(Desktop{}); }

void FakeDesktop::Install(DesktopCapabilities capabilities) {
  Desktop d;
  d.capabilities = capabilities;
  d.clipboard = this;
  d.input = this;
  d.windows = this;
  d.monitors = this;
  d.hotkeys = this;
  SetDesktop(d);
}

NativeWindow FakeDesktop::AddWindow(FakeWindow w) {
  std::lock_guard lock(mutex_);
  // Ids start at 0x100 and only grow, so a closed window's id never comes back. The new window
  // goes to the end of zorder_, which is the top.
  NativeWindow id = next_++;
  windows_[id] = std::move(w);
  zorder_.push_back(id);
  return id;
}

FakeWindow FakeDesktop::Window(NativeWindow w) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(w);
  // Returns a copy; an unknown id gives a default FakeWindow.
  return it == windows_.end() ? FakeWindow{} : it->second;
}

void FakeDesktop::UpdateWindow(NativeWindow w, const FakeWindow& data) {
  std::lock_guard lock(mutex_);
  // Replaces the record only; z order, foreground and any pending activation stay as they are.
  windows_[w] = data;
}

void FakeDesktop::CloseWindow(NativeWindow w) {
  std::lock_guard lock(mutex_);
  windows_.erase(w);
  // Removes the window from every place that can refer to it, so a late activation of it finds
  // nothing and just ends.
  zorder_.erase(std::remove(zorder_.begin(), zorder_.end(), w), zorder_.end());
  if (foreground_ == w) foreground_ = 0;
  if (activating_ == w) activating_ = 0;
}

void FakeDesktop::Minimise(NativeWindow w) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(w);
  if (it == windows_.end()) return;
  // A minimised window stays in the z order but is hidden from TopLevelAt; Activate still accepts
  // it.
  it->second.visible = false;
  it->second.minimised = true;
  if (foreground_ == w) foreground_ = 0;
}

void FakeDesktop::SetActivationDelayMs(int ms) {
  std::lock_guard lock(mutex_);
  activationDelay_ = ms;
}

void FakeDesktop::FinishActivationLocked() {
  // Runs with the mutex held. The pending switch is cleared first, so a window closed meanwhile
  // simply ends it. Otherwise the window is shown, made foreground and raised to the top of the z
  // order.
  auto it = windows_.find(activating_);
  activating_ = 0;
  if (it == windows_.end()) return;
  it->second.visible = true;
  it->second.minimised = false;
  foreground_ = it->first;
  zorder_.erase(std::remove(zorder_.begin(), zorder_.end(), it->first), zorder_.end());
  zorder_.push_back(it->first);
}

void FakeDesktop::FlushSynthesised() {
  std::deque<std::variant<KeyEvent, MouseEvent>> pending;
  {
    std::lock_guard lock(mutex_);
    // Swaps the queue out under the lock and delivers it after releasing the lock. Events a
    // callback synthesises land in the new, empty queue and wait for the next flush.
    pending.swap(synthesised_);
  }
  // What a callback synthesises now comes with the next flush, as the server
  // reports it after the callback has returned.
  for (const auto& ev : pending) {
    if (const KeyEvent* key = std::get_if<KeyEvent>(&ev))
      DeliverKey(*key);
    else
      DeliverMouse(std::get<MouseEvent>(ev));
  }
}

void FakeDesktop::DropSynthesised(bool keys) {
  // keys true drops the key events and keeps the mouse events; false does the reverse. Callers
  // hold the mutex.
  auto it = std::remove_if(synthesised_.begin(), synthesised_.end(),
                           [keys](const auto& ev) { return std::holds_alternative<KeyEvent>(ev) == keys; });
  synthesised_.erase(it, synthesised_.end());
}

void FakeDesktop::AdvanceMs(int ms) {
  // Events synthesised before this call come first, stamped with the clock they were sent at.
  FlushSynthesised();
  const int64_t end = [&] {
    std::lock_guard lock(mutex_);
    return clock_ + ms;
  }();
  // Handles due events in clock order until end. Example: a down at clock 0 makes the first repeat
  // due at 500; AdvanceMs(600) then delivers repeats at 500, 533, 566 and 599, and stops at 600
  // with the next one due at 632.
  for (;;) {
    KeyCallback cb;
    KeyEvent ev;
    {
      std::lock_guard lock(mutex_);
      // A key released meanwhile, its up still on the way, repeats no more.
      const uint32_t k = Normalize(repeatVk_);
      // A repeat needs a running key watch and the key still down, either held by the user or
      // pressed by SendKey. Both sets store normalised codes, hence Normalize.
      const bool repeatDue = repeatVk_ && key_ && nextRepeat_ <= end && (held_.count(k) || synthDown_.count(k));
      // A pending activation goes first when it is due no later than the next repeat, so a repeat
      // delivered at the same clock time already sees the new foreground.
      if (activating_ && activateAt_ <= end && (!repeatDue || activateAt_ <= nextRepeat_)) {
        // The clock can already be past activateAt_ (failed Activate calls add to it), and max
        // keeps it from moving backwards.
        clock_ = std::max(clock_, activateAt_);
        FinishActivationLocked();
        continue;
      }
      if (!repeatDue) {
        // Nothing else falls due before end, so the clock jumps straight there.
        clock_ = end;
        return;
      }
      clock_ = nextRepeat_;
      // The repeat's server time is the previous key time plus the step: the down time plus 500
      // first, then 33 more for each repeat.
      repeatTime_ += static_cast<uint32_t>(repeatStep_);
      repeatStep_ = kRepeatIntervalMs;
      nextRepeat_ = clock_ + kRepeatIntervalMs;
      ev = KeyEvent{repeatVk_, true, repeatTime_};
      cb = key_;
    }
    // Called unlocked. A release the callback sends through SendKey clears synthDown_, which stops
    // the next repeat in this loop.
    cb(ev);
  }
}

void FakeDesktop::SetForeground(NativeWindow w) {
  std::lock_guard lock(mutex_);
  // Changes only which window is foreground; visibility and z order are left alone.
  foreground_ = w;
}

void FakeDesktop::SetMonitors(std::vector<MonitorInfo> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void FakeDesktop::SetCursor(Point pt, PointerShape shape) {
  std::lock_guard lock(mutex_);
  cursor_ = pt;
  shape_ = shape;
}

void FakeDesktop::SetCursorShape(PointerShape shape) {
  std::lock_guard lock(mutex_);
  shape_ = shape;
}

void FakeDesktop::SetIdleMs(int64_t idle) {
  std::lock_guard lock(mutex_);
  idle_ = idle;
}

void FakeDesktop::HoldKey(uint32_t vkey, bool held) {
  // Sets no event off, but IsKeyDown and the repeat check see it. Left and right variants count as
  // one key.
  std::lock_guard lock(mutex_);
  if (held)
    held_.insert(Normalize(vkey));
  else
    held_.erase(Normalize(vkey));
}

void FakeDesktop::SetSelection(const std::u16string& text, uint32_t ownerTime) {
  std::lock_guard lock(mutex_);
  selection_ = text;
  selectionTime_ = ownerTime;
  // The owner is whichever window is foreground now; a later SetForeground changes
  // SelectionOwnedByForeground's answer.
  selectionOwner_ = foreground_;
}

void FakeDesktop::SetClipboardContent(const ClipboardContent& content) {
  std::lock_guard lock(mutex_);
  SetClipboardLocked(content);
}

ClipboardContent FakeDesktop::ClipboardNow() {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

void FakeDesktop::SetClipboardLocked(ClipboardContent content) {
  // Every set counts as a change, even one with the same content, and wakes each
  // WaitClipboardChange waiter.
  clipboard_ = std::move(content);
  ++clipboardChanges_;
  cv_.notify_all();
}

void FakeDesktop::EmitMouse(const MouseEvent& ev) {
  FlushSynthesised();  // they came first
  DeliverMouse(ev);
}

void FakeDesktop::DeliverMouse(const MouseEvent& ev) {
  MouseCallback cb;
  {
    std::lock_guard lock(mutex_);
    // The cursor follows the event's point before the watch sees it, so CursorPos inside the
    // callback agrees with it.
    cursor_ = ev.pt;
    cb = mouse_;
  }
  if (cb) cb(ev);
}

void FakeDesktop::EmitKey(const KeyEvent& ev) {
  FlushSynthesised();  // they came first
  {
    std::lock_guard lock(mutex_);
    // held_ changes before delivery, so IsKeyDown inside the callback already matches the event.
    if (ev.down)
      held_.insert(Normalize(ev.vk));
    else
      held_.erase(Normalize(ev.vk));
  }
  DeliverKey(ev);
}

void FakeDesktop::DeliverKey(const KeyEvent& ev) {
  KeyCallback cb;
  {
    std::lock_guard lock(mutex_);
    // A down of another key takes over the repeat, and a later up of the old key no longer stops
    // anything. A new down restarts the timing: the first repeat comes kRepeatDelayMs after it.
    if (ev.down) {
      // Code 0 is never treated as a repeat, so every down without a code is delivered.
      if (ev.vk && ev.vk == repeatVk_) return;  // the server's own repeat: ours stands for it
      repeatVk_ = ev.vk;
      repeatTime_ = ev.timeMs;
      repeatStep_ = kRepeatDelayMs;
      nextRepeat_ = clock_ + kRepeatDelayMs;
    } else if (ev.vk == repeatVk_) {
      repeatVk_ = 0;
    }
    cb = key_;
  }
  if (cb) cb(ev);
}

bool FakeDesktop::MouseWatchRunning() {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(mouse_);
}

bool FakeDesktop::PressHotkey(uint32_t vkey, uint32_t modifiers) {
  std::lock_guard lock(mutex_);
  // The first matching registration wins. wParam is its id, and lParam puts the key in the high 16
  // bits and the modifiers in the low ones: Ctrl+Q gives (0x51 << 16) | 2 = 0x510002. The mutex
  // stays held while posting.
  for (const auto& [id, h] : hotkeys_)
    if (h.vkey == vkey && h.modifiers == modifiers)
      return PostMessage(h.target, WM_HOTKEY, id, static_cast<LPARAM>((vkey << 16) | modifiers));
  return false;
}

void FakeDesktop::TakeHotkey(uint32_t vkey, uint32_t modifiers) {
  std::lock_guard lock(mutex_);
  taken_.insert({vkey, modifiers});
}

std::vector<std::pair<uint32_t, bool>> FakeDesktop::SentKeys() {
  std::lock_guard lock(mutex_);
  return sent_;
}

void FakeDesktop::ClearSentKeys() {
  std::lock_guard lock(mutex_);
  sent_.clear();
}

std::vector<std::string> FakeDesktop::Calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

// --- clipboard ---------------------------------------------------------------

std::u16string FakeDesktop::GetText() {
  std::lock_guard lock(mutex_);
  return TextOf(clipboard_);
}

bool FakeDesktop::SetText(const std::u16string& text) {
  std::lock_guard lock(mutex_);
  // Replaces every format with a single text/plain one.
  SetClipboardLocked(ClipboardContent{{{kText, Utf16ToUtf8(text)}}});
  return true;
}

std::u16string FakeDesktop::GetSelectionText() {
  std::lock_guard lock(mutex_);
  return selection_;
}

uint32_t FakeDesktop::SelectionOwnerTime() {
  std::lock_guard lock(mutex_);
  return selectionTime_;
}

bool FakeDesktop::SelectionOwnedByForeground() {
  std::lock_guard lock(mutex_);
  // False while no window owns the selection, such as after SetSelectionText.
  return selectionOwner_ != 0 && selectionOwner_ == foreground_;
}

bool FakeDesktop::SetSelectionText(const std::u16string& text) {
  std::lock_guard lock(mutex_);
  calls_.push_back("SetSelectionText");
  selection_ = text;
  // The program's own selection has no owner and time 0, so it never counts as owned by the
  // foreground window.
  selectionTime_ = 0;
  selectionOwner_ = 0;
  return true;
}

uint64_t FakeDesktop::ClipboardChangeCount() {
  std::lock_guard lock(mutex_);
  return clipboardChanges_;
}

bool FakeDesktop::WaitClipboardChange(uint64_t since, int timeoutMs) {
  std::unique_lock lock(mutex_);
  // The predicate returns at once when a change already came after since, and guards against
  // spurious wakeups. False means timeoutMs passed with no change.
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return clipboardChanges_ > since; });
}

ClipboardContent FakeDesktop::Save() {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

bool FakeDesktop::Restore(const ClipboardContent& content) {
  // Empty content changes nothing, bumps no change count and is not logged, yet counts as success.
  if (content.Empty()) return true;
  std::lock_guard lock(mutex_);
  calls_.push_back("Restore");
  SetClipboardLocked(content);
  return true;
}

bool FakeDesktop::HasImage() {
  std::lock_guard lock(mutex_);
  for (const auto& f : clipboard_.formats)
    if (f.first == kImage) return true;
  return false;
}

bool FakeDesktop::SaveImageAsJpeg(const std::string& path, int) {
  std::lock_guard lock(mutex_);
  for (const auto& f : clipboard_.formats) {
    if (f.first != kImage) continue;
    // The first image's PNG bytes are written as they are; the quality argument is not used.
    std::ofstream out(path, std::ios::binary);
    out << f.second;
    return static_cast<bool>(out);
  }
  return false;
}

// --- input -------------------------------------------------------------------

uint32_t FakeDesktop::Normalize(uint32_t k) {
  // Left and right modifiers fold into the generic code, so held_, synthDown_ and the Ctrl check
  // treat both sides alike.
  switch (k) {
    case vk::LShift:
    case vk::RShift: return vk::Shift;
    case vk::LControl:
    case vk::RControl: return vk::Control;
    case vk::LMenu:
    case vk::RMenu: return vk::Menu;
    default: return k;
  }
}

bool FakeDesktop::SendKey(uint32_t vkey, bool down) {
  std::lock_guard lock(mutex_);
  vkey = Normalize(vkey);
  sent_.push_back({vkey, down});
  // A synthesised release also lets go of a physically held key and stops any repeat of that key.
  // Events are queued only while a key watch runs, stamped with the fake clock.
  if (!down) {
    synthDown_.erase(vkey);
    held_.erase(vkey);  // a synthesised release lets go of a held key too
    if (key_) synthesised_.push_back(KeyEvent{vkey, false, static_cast<uint32_t>(clock_)});
    return true;
  }
  synthDown_.insert(vkey);
  if (key_) synthesised_.push_back(KeyEvent{vkey, true, static_cast<uint32_t>(clock_)});
  // Ctrl counts whether the user holds it or SendKey pressed it. Shortcuts act only on an existing
  // foreground window.
  bool ctrl = synthDown_.count(vk::Control) || held_.count(vk::Control);
  auto it = windows_.find(foreground_);
  if (!ctrl || it == windows_.end()) return true;
  FakeWindow& w = it->second;
  if (vkey == vk::C) {
    // Counted on every Ctrl+C, even when nothing is copied. The clipboard changes only for a
    // window that copies and has a non-empty selection.
    ++w.interrupts;
    if (w.copiesOnCtrlC && !w.selection.empty())
      SetClipboardLocked(ClipboardContent{{{kText, Utf16ToUtf8(w.selection)}}});
  } else if (vkey == vk::V) {
    // Records the clipboard's text as it is now, empty when it holds no text.
    w.pasted.push_back(TextOf(clipboard_));
  }
  return true;
}

bool FakeDesktop::MoveMouse(Point pt) {
  std::lock_guard lock(mutex_);
  cursor_ = pt;
  calls_.push_back("MoveMouse " + std::to_string(pt.x) + "," + std::to_string(pt.y));
  if (mouse_) synthesised_.push_back(MouseEvent{MouseEventKind::Move, pt, static_cast<uint32_t>(clock_)});
  return true;
}

bool FakeDesktop::SendLeftButton(bool down) {
  std::lock_guard lock(mutex_);
  calls_.push_back(down ? "LeftButton down" : "LeftButton up");
  // The click lands at the current cursor, which MoveMouse and EmitMouse update.
  if (mouse_)
    synthesised_.push_back(
        MouseEvent{down ? MouseEventKind::LeftDown : MouseEventKind::LeftUp, cursor_, static_cast<uint32_t>(clock_)});
  return true;
}

bool FakeDesktop::IsKeyDown(uint32_t vkey) {
  std::lock_guard lock(mutex_);
  vkey = Normalize(vkey);
  return held_.count(vkey) || synthDown_.count(vkey);
}

Point FakeDesktop::CursorPos() {
  std::lock_guard lock(mutex_);
  return cursor_;
}

PointerShape FakeDesktop::GetCursorShape() {
  std::lock_guard lock(mutex_);
  return shape_;
}

int64_t FakeDesktop::IdleMs() {
  std::lock_guard lock(mutex_);
  return idle_;
}

bool FakeDesktop::StartMouseWatch(MouseCallback callback) {
  std::lock_guard lock(mutex_);
  mouse_ = std::move(callback);
  // Queued mouse events were meant for the previous watch, so they are dropped.
  DropSynthesised(false);  // reported to the watch that asked for them, which is gone
  calls_.push_back("StartMouseWatch");
  return true;
}

void FakeDesktop::StopMouseWatch() {
  std::lock_guard lock(mutex_);
  mouse_ = nullptr;
  DropSynthesised(false);
  calls_.push_back("StopMouseWatch");
}

bool FakeDesktop::StartKeyWatch(KeyCallback callback) {
  std::lock_guard lock(mutex_);
  key_ = std::move(callback);
  // A new watch starts with no repeat and none of the old watch's queued keys.
  repeatVk_ = 0;
  DropSynthesised(true);
  return true;
}

void FakeDesktop::StopKeyWatch() {
  std::lock_guard lock(mutex_);
  key_ = nullptr;
  repeatVk_ = 0;
  DropSynthesised(true);
}

// --- windows -----------------------------------------------------------------

NativeWindow FakeDesktop::GetForegroundWindow() {
  std::lock_guard lock(mutex_);
  return foreground_;
}

std::string FakeDesktop::GetClassName(NativeWindow w) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(w);
  return it == windows_.end() ? std::string() : it->second.cls;
}

std::string FakeDesktop::GetInstanceName(NativeWindow w) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(w);
  return it == windows_.end() ? std::string() : it->second.instance;
}

std::u16string FakeDesktop::GetTitle(NativeWindow w) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(w);
  return it == windows_.end() ? std::u16string() : it->second.title;
}

NativeWindow FakeDesktop::TopLevelAt(Point pt) {
  std::lock_guard lock(mutex_);
  // Walks from the top down and returns the first visible window containing the point, or 0. Every
  // id in zorder_ has a record, since CloseWindow removes both.
  for (auto it = zorder_.rbegin(); it != zorder_.rend(); ++it) {
    const FakeWindow& w = windows_[*it];
    if (w.visible && w.rect.Contains(pt)) return *it;
  }
  return 0;
}

Rect FakeDesktop::GetRect(NativeWindow w) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(w);
  return it == windows_.end() ? Rect{} : it->second.rect;
}

bool FakeDesktop::IsVisible(NativeWindow w) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(w);
  return it != windows_.end() && it->second.visible;
}

bool FakeDesktop::Activate(NativeWindow w) {
  std::lock_guard lock(mutex_);
  calls_.push_back("Activate " + std::to_string(w));
  auto it = windows_.find(w);
  // The window manager activates mapped and minimised windows, not one its
  // program has withdrawn (or closed).
  if (it == windows_.end() || (!it->second.visible && !it->second.minimised)) {
    clock_ += kActivateWaitMs;
    return false;
  }
  activating_ = w;
  activateAt_ = clock_ + activationDelay_;
  if (activationDelay_ > kActivateWaitMs) {
    clock_ += kActivateWaitMs;  // waited in vain; the switch comes later
    return false;
  }
  clock_ = activateAt_;
  FinishActivationLocked();
  return true;
}

bool FakeDesktop::IsResizable(NativeWindow w) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(w);
  return it != windows_.end() && it->second.resizable;
}

bool FakeDesktop::IsOwnWindow(NativeWindow w) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(w);
  return it != windows_.end() && it->second.own;
}

// --- monitors ----------------------------------------------------------------

std::vector<MonitorInfo> FakeDesktop::Monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

MonitorInfo FakeDesktop::MonitorNearest(Point pt) {
  std::lock_guard lock(mutex_);
  return NearestMonitor(monitors_, pt);
}

// --- hotkeys -----------------------------------------------------------------

bool FakeDesktop::Register(WindowHandle target, int id, uint32_t vkey, uint32_t modifiers) {
  std::lock_guard lock(mutex_);
  // The old registration of this id goes first, so a refused re-registration leaves the id with
  // none. A combination another program took is always refused.
  hotkeys_.erase(id);
  if (taken_.count({vkey, modifiers})) return false;
  hotkeys_[id] = Hotkey{target, vkey, modifiers};
  return true;
}

void FakeDesktop::Unregister(int id) {
  std::lock_guard lock(mutex_);
  hotkeys_.erase(id);
}

}  // namespace qv
