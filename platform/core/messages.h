#pragma once
// Window handles, posted messages and numbered timers: the program's message
// hub. Workers report to the UI thread only through PostMessage. A payload
// travels with its message and frees itself when the message is handled or
// dropped (closed window, handler not interested), so nothing leaks.
#include <cstdint>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "platform/core/message_registry.h"

namespace qv {

using WindowHandle = uint64_t;  // 0 names no window
using WPARAM = intptr_t;
using LPARAM = intptr_t;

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

// ---- Typed posting and taking (numbers and payloads of message_registry.h) ----

template <uint32_t N>
using PayloadOf = typename MessageTraits<N>::Payload;

namespace message_detail {
template <uint32_t First, uint32_t... Rest>
struct SamePayload {
  using Type = PayloadOf<First>;
  static_assert((std::is_same_v<Type, PayloadOf<Rest>> && ...), "the messages carry different payloads");
  static_assert(!std::is_void_v<Type>, "the message carries no payload");
};
template <uint32_t First, uint32_t... Rest>
struct SamePiece {
  using Type = typename MessageTraits<First>::Piece;
  static_assert((std::is_same_v<Type, typename MessageTraits<Rest>::Piece> && ...),
                "the messages carry different pieces");
  static_assert(!std::is_void_v<Type>, "the message is not streamed");
};
}  // namespace message_detail

// Message N, which carries no payload.
template <uint32_t N>
bool Post(WindowHandle handle, WPARAM wParam = 0, LPARAM lParam = 0) {
  static_assert(std::is_void_v<PayloadOf<N>>, "the message carries a payload: use PostPayload<N>");
  return PostMessage(handle, N, wParam, lParam);
}

// Message N with its payload; a value of another type does not compile.
template <uint32_t N, class T = PayloadOf<N>>
requires(!std::is_void_v<T>) bool PostPayload(WindowHandle handle, std::type_identity_t<T> value, WPARAM wParam = 0,
                                              LPARAM lParam = 0) {
  static_assert(std::is_same_v<T, PayloadOf<N>>, "not the payload this message carries");
  return PostMessage(handle, N, wParam, lParam, std::make_unique<Payload<T>>(std::move(value)));
}

// A piece of the streamed message N (before its outcome).
template <uint32_t N, class T = typename MessageTraits<N>::Piece>
requires(!std::is_void_v<T>) bool PostPiece(WindowHandle handle, std::type_identity_t<T> value, WPARAM wParam = 0,
                                            LPARAM lParam = 0) {
  return PostMessage(handle, N, wParam, lParam, std::make_unique<Payload<T>>(std::move(value)));
}

// The payload of msg when it is one of the messages N... (which all carry
// one type), moved out; nullptr for another message or none.
template <uint32_t... N>
auto TakePayload(Message& msg) {
  using T = typename message_detail::SamePayload<N...>::Type;
  return ((msg.msg == N) || ...) ? msg.Take<T>() : std::unique_ptr<T>();
}

// The same without moving it out.
template <uint32_t... N>
auto PeekPayload(const Message& msg) {
  using T = typename message_detail::SamePayload<N...>::Type;
  return ((msg.msg == N) || ...) ? msg.Get<T>() : static_cast<T*>(nullptr);
}

// A streamed piece of one of the messages N..., moved out.
template <uint32_t... N>
auto TakePiece(Message& msg) {
  using T = typename message_detail::SamePiece<N...>::Type;
  return ((msg.msg == N) || ...) ? msg.Take<T>() : std::unique_ptr<T>();
}

// Owner (UI) thread only, as their Windows namesakes.
bool SetTimer(WindowHandle handle, uint32_t id, uint32_t elapseMs);
bool KillTimer(WindowHandle handle, uint32_t id);

}  // namespace qv
