/*
 * Posted messages go into a mutex-guarded deque, and one condition variable wakes waiters. Pop
 * takes the oldest message, while WaitFor pulls out the first one with a given number, even past
 * older ones. Timers are only recorded as id-to-period entries and never fire; StartTimer on an
 * existing id replaces its period.
 */
#include "platform/core/queue_sink.h"

namespace qv {

QueueSink::QueueSink() { handle_ = RegisterWindow(this); }

QueueSink::~QueueSink() { UnregisterWindow(handle_); }

void QueueSink::Deliver(Message msg) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(msg));
  }
  // notify_all rather than notify_one: a WaitFor waiting for another number could take the only
  // wake-up and leave a Pop asleep.
  cv_.notify_all();
}

void QueueSink::StartTimer(uint32_t id, uint32_t elapseMs) {
  std::lock_guard lock(mutex_);
  timers_[id] = elapseMs;
}

void QueueSink::StopTimer(uint32_t id) {
  std::lock_guard lock(mutex_);
  timers_.erase(id);
}

std::optional<Message> QueueSink::Pop(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before any wait, so with the default zero timeout a queued message
  // returns at once and an empty queue returns nullopt.
  if (!cv_.wait_for(lock, timeout, [&] { return !queue_.empty(); })) return std::nullopt;
  Message m = std::move(queue_.front());
  queue_.pop_front();
  return m;
}

std::optional<Message> QueueSink::WaitFor(uint32_t msg, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<Message> found;
  // The match is moved out and erased under the lock. On timeout found stays empty, and the
  // messages skipped over remain queued.
  cv_.wait_for(lock, timeout, [&] {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->msg == msg) {
        found = std::move(*it);
        queue_.erase(it);
        return true;
      }
    }
    return false;
  });
  return found;
}

size_t QueueSink::Pending() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::map<uint32_t, uint32_t> QueueSink::Timers() {
  std::lock_guard lock(mutex_);
  return timers_;
}

bool QueueSink::HasTimer(uint32_t id) {
  std::lock_guard lock(mutex_);
  return timers_.count(id) != 0;
}

}  // namespace qv
