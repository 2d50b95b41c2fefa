#pragma once
// A message sink for code without a window: it queues what is posted and
// keeps timers as data. Tests use it as the main window, logic that runs off
// the UI thread can use it as a mailbox.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "platform/core/messages.h"

namespace qv {

class QueueSink : public MessageSink {
 public:
  QueueSink();
  ~QueueSink() override;
  QueueSink(const QueueSink&) = delete;
  QueueSink& operator=(const QueueSink&) = delete;

  WindowHandle Handle() const { return handle_; }

  void Deliver(Message msg) override;
  void StartTimer(uint32_t id, uint32_t elapseMs) override;
  void StopTimer(uint32_t id) override;

  // Next message, waiting up to the timeout.
  std::optional<Message> Pop(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
  // Next message with the given number; earlier ones of other numbers are kept.
  std::optional<Message> WaitFor(uint32_t msg, std::chrono::milliseconds timeout);
  size_t Pending();

  // Timers as set: id -> period.
  std::map<uint32_t, uint32_t> Timers();
  bool HasTimer(uint32_t id);

 private:
  WindowHandle handle_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Message> queue_;
  std::map<uint32_t, uint32_t> timers_;
};

}  // namespace qv
