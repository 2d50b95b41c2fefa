#pragma once
// Window handles, posted messages and numbered timers: the program's message
// hub. Workers report to the UI thread only through PostMessage. A payload
// travels with its message and frees itself when the message is handled or
// dropped (closed window, handler not interested), so nothing leaks.
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/core/message_registry.h"

namespace qv {

using WindowHandle = uint64_t;  // 0 names no window
using WPARAM = intptr_t;
using LPARAM = intptr_t;

namespace message_detail {
struct PayloadBase {
  virtual ~PayloadBase() = default;
};
template <class T>
struct Payload final : PayloadBase {
  explicit Payload(T v) : value(std::move(v)) {}
  T value;
};
struct Access;
}  // namespace message_detail

// A posted message. Its payload is reached only through the typed calls
// below, which name the message and so the payload's type.
struct Message {
  uint32_t msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;

  Message() = default;
  Message(uint32_t m, WPARAM w, LPARAM l) : msg(m), wParam(w), lParam(l) {}
  bool HasPayload() const { return payload_ != nullptr; }

 private:
  friend struct message_detail::Access;
  std::unique_ptr<message_detail::PayloadBase> payload_;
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

// Thread-safe. False when the handle names no window. A message with a
// payload goes through PostPayload.
bool PostMessage(WindowHandle handle, uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0);

// ---- Typed posting and taking (numbers and payloads of message_registry.h) ----

template <uint32_t N>
using PayloadOf = typename MessageTraits<N>::Payload;
template <uint32_t N>
using PieceOf = typename MessageTraits<N>::Piece;

namespace message_detail {

// The one door to a message's payload; only the typed calls use it.
struct Access {
  template <class T>
  static T* Get(const Message& m) {
    auto* p = dynamic_cast<Payload<T>*>(m.payload_.get());
    return p ? &p->value : nullptr;
  }
  template <class T>
  static std::unique_ptr<T> Take(Message& m) {
    auto* p = dynamic_cast<Payload<T>*>(m.payload_.get());
    if (!p) return nullptr;
    auto out = std::make_unique<T>(std::move(p->value));
    m.payload_.reset();
    return out;
  }
  template <class T>
  static Message Make(uint32_t msg, WPARAM w, LPARAM l, T value) {
    Message m(msg, w, l);
    m.payload_ = std::make_unique<Payload<T>>(std::move(value));
    return m;
  }
};

// False (and the message freed) when the handle names no window.
bool Deliver(WindowHandle handle, Message msg);

template <uint32_t First, uint32_t... Rest>
struct SamePayload {
  using Type = PayloadOf<First>;
  static_assert((std::is_same_v<Type, PayloadOf<Rest>> && ...), "the messages carry different payloads");
  static_assert(!std::is_void_v<Type>, "the message carries no payload");
};
template <uint32_t First, uint32_t... Rest>
struct SamePiece {
  using Type = PieceOf<First>;
  static_assert((std::is_same_v<Type, PieceOf<Rest>> && ...), "the messages carry different pieces");
  static_assert(!std::is_void_v<Type>, "the message is not streamed");
};

template <uint32_t N>
struct PayloadTag {};
template <uint32_t N>
struct PieceTag {};

}  // namespace message_detail

// A message number chosen at run time (a worker told which message to answer
// with), still bound to the one type that travels under it: only a
// registered message whose payload (or streamed piece) is T makes one.
template <class T>
class MessageOf {
 public:
  constexpr MessageOf() = default;  // no message
  template <uint32_t N>
  requires std::is_same_v<T, PayloadOf<N>>
  constexpr explicit MessageOf(message_detail::PayloadTag<N>) : number_(N) {}
  template <uint32_t N>
  requires std::is_same_v<T, PieceOf<N>>
  constexpr explicit MessageOf(message_detail::PieceTag<N>) : number_(N) {}

  constexpr uint32_t Number() const { return number_; }
  constexpr explicit operator bool() const { return number_ != 0; }
  friend constexpr bool operator==(MessageOf, MessageOf) = default;

 private:
  uint32_t number_ = 0;
};

// Message N as a run-time choice of its payload's type.
template <uint32_t N>
constexpr MessageOf<PayloadOf<N>> MessageFor() {
  static_assert(!std::is_void_v<PayloadOf<N>>, "the message carries no payload");
  return MessageOf<PayloadOf<N>>(message_detail::PayloadTag<N>{});
}
// The streamed pieces of message N, likewise.
template <uint32_t N>
constexpr MessageOf<PieceOf<N>> PiecesFor() {
  static_assert(!std::is_void_v<PieceOf<N>>, "the message is not streamed");
  return MessageOf<PieceOf<N>>(message_detail::PieceTag<N>{});
}

// Message N, which carries no payload.
template <uint32_t N>
bool Post(WindowHandle handle, WPARAM wParam = 0, LPARAM lParam = 0) {
  static_assert(std::is_void_v<PayloadOf<N>>, "the message carries a payload: use PostPayload<N>");
  return PostMessage(handle, N, wParam, lParam);
}

// A message with its payload (or a streamed piece). A value of another type
// than the message carries does not compile.
template <class T>
bool PostPayload(WindowHandle handle, MessageOf<T> msg, std::type_identity_t<T> value, WPARAM wParam = 0,
                 LPARAM lParam = 0) {
  return message_detail::Deliver(handle,
                                 message_detail::Access::Make<T>(msg.Number(), wParam, lParam, std::move(value)));
}

template <uint32_t N, class T = PayloadOf<N>>
requires(!std::is_void_v<T>) bool PostPayload(WindowHandle handle, std::type_identity_t<T> value, WPARAM wParam = 0,
                                              LPARAM lParam = 0) {
  return PostPayload<T>(handle, MessageFor<N>(), std::move(value), wParam, lParam);
}

// A piece of the streamed message N (before its outcome).
template <uint32_t N, class T = PieceOf<N>>
requires(!std::is_void_v<T>) bool PostPiece(WindowHandle handle, std::type_identity_t<T> value, WPARAM wParam = 0,
                                            LPARAM lParam = 0) {
  return PostPayload<T>(handle, PiecesFor<N>(), std::move(value), wParam, lParam);
}

// A message as it would arrive, for handing to a handler directly.
template <class T>
Message MakeMessage(MessageOf<T> msg, std::type_identity_t<T> value, WPARAM wParam = 0, LPARAM lParam = 0) {
  return message_detail::Access::Make<T>(msg.Number(), wParam, lParam, std::move(value));
}

// The payload of msg when it is message m and carries one of m's type, moved
// out; nullptr otherwise.
template <class T>
std::unique_ptr<T> TakePayload(Message& msg, MessageOf<T> m) {
  return msg.msg == m.Number() ? message_detail::Access::Take<T>(msg) : nullptr;
}
// The same without moving it out.
template <class T>
T* PeekPayload(const Message& msg, MessageOf<T> m) {
  return msg.msg == m.Number() ? message_detail::Access::Get<T>(msg) : nullptr;
}

// The payload of msg when it is one of the messages N... (which all carry
// one type), moved out; nullptr for another message or none.
template <uint32_t... N>
auto TakePayload(Message& msg) {
  using T = typename message_detail::SamePayload<N...>::Type;
  return ((msg.msg == N) || ...) ? message_detail::Access::Take<T>(msg) : std::unique_ptr<T>();
}

// The same without moving it out.
template <uint32_t... N>
auto PeekPayload(const Message& msg) {
  using T = typename message_detail::SamePayload<N...>::Type;
  return ((msg.msg == N) || ...) ? message_detail::Access::Get<T>(msg) : static_cast<T*>(nullptr);
}

// A streamed piece of one of the messages N..., moved out.
template <uint32_t... N>
auto TakePiece(Message& msg) {
  using T = typename message_detail::SamePiece<N...>::Type;
  return ((msg.msg == N) || ...) ? message_detail::Access::Take<T>(msg) : std::unique_ptr<T>();
}
// The same without moving it out.
template <uint32_t... N>
auto PeekPiece(const Message& msg) {
  using T = typename message_detail::SamePiece<N...>::Type;
  return ((msg.msg == N) || ...) ? message_detail::Access::Get<T>(msg) : static_cast<T*>(nullptr);
}

// Owner (UI) thread only, as their Windows namesakes.
bool SetTimer(WindowHandle handle, uint32_t id, uint32_t elapseMs);
bool KillTimer(WindowHandle handle, uint32_t id);

}  // namespace qv
