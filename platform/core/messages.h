#pragma once
// Window handles, posted messages and numbered timers: the program's message
// hub. Workers report to the UI thread only through PostMessage. A payload
// travels with its message and frees itself when the message is handled or
// dropped (closed window, handler not interested), so nothing leaks.
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <utility>

namespace qv {

using WindowHandle = uint64_t;  // 0 names no window
using WPARAM = intptr_t;
using LPARAM = intptr_t;

// System message numbers the program keeps from its original design.
enum : uint32_t {
  WM_ACTIVATE = 6,
  WM_KILLFOCUS = 8,
  WM_CLOSE = 16,
  WM_COPYDATA = 74,
  WM_NCMOUSEMOVE = 160,
  WM_NCLBUTTONDOWN = 161,
  WM_NCLBUTTONUP = 162,
  WM_NCRBUTTONUP = 165,
  WM_TIMER = 275,
  WM_HOTKEY = 786,
  WM_DPICHANGED = 736,
};

struct PayloadBase {
  virtual ~PayloadBase() = default;
};

template <class T>
struct Payload final : PayloadBase {
  explicit Payload(T v) : value(std::move(v)) {}
  T value;
};

struct Message {
  uint32_t msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::unique_ptr<PayloadBase> payload;

  // The payload as T, or nullptr when there is none or it is of another type.
  template <class T>
  T* Get() const {
    auto* p = dynamic_cast<Payload<T>*>(payload.get());
    return p ? &p->value : nullptr;
  }
  // Moves the payload out (the message then holds none).
  template <class T>
  std::unique_ptr<T> Take() {
    auto* p = dynamic_cast<Payload<T>*>(payload.get());
    if (!p) return nullptr;
    auto out = std::make_unique<T>(std::move(p->value));
    payload.reset();
    return out;
  }
};

// Something that has a handle: a window of the kit, or a test's queue.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Called on the posting thread with the hub's lock held: hand the message
  // to the owner's thread and return at once.
  virtual void Deliver(Message msg) = 0;
  // Owner thread only. Restarting an id replaces the running timer.
  virtual void StartTimer(uint32_t id, uint32_t elapseMs) = 0;
  virtual void StopTimer(uint32_t id) = 0;
};

WindowHandle RegisterWindow(MessageSink* sink);
// After this returns no Deliver call on the sink is running or will run.
void UnregisterWindow(WindowHandle handle);
bool IsWindow(WindowHandle handle);

// Thread-safe. False (and the payload freed) when the handle names no window.
bool PostMessage(WindowHandle handle, uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0,
                 std::unique_ptr<PayloadBase> payload = nullptr);

template <class T>
bool PostPayload(WindowHandle handle, uint32_t msg, T value, WPARAM wParam = 0, LPARAM lParam = 0) {
  return PostMessage(handle, msg, wParam, lParam, std::make_unique<Payload<T>>(std::move(value)));
}

// Owner (UI) thread only, as their Windows namesakes.
bool SetTimer(WindowHandle handle, uint32_t id, uint32_t elapseMs);
bool KillTimer(WindowHandle handle, uint32_t id);

}  // namespace qv
