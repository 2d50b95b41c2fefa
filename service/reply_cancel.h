#pragma once
// Every text request has its own identity and cancel flag (a ticket). Its
// worker keeps the ticket it started with, so a later request can never
// revive an earlier one the user closed, and every chunk and outcome it
// posts carries the request's id (as wParam) for the controller to drop
// what no longer belongs to the request the user waits for.
#include <atomic>
#include <cstdint>
#include <memory>

namespace qv {

class ReplyTicket {
 public:
  explicit ReplyTicket(uint64_t id) : id_(id) {}
  uint64_t Id() const { return id_; }
  void Cancel() { cancelled_ = true; }
  bool Cancelled() const { return cancelled_; }

 private:
  const uint64_t id_;
  std::atomic<bool> cancelled_{false};
};

// A new request becomes the current one (ids start at 1; 0 names none).
std::shared_ptr<ReplyTicket> BeginReply();
uint64_t CurrentReplyId();
// The current request and not cancelled: its chunks are still wanted.
bool IsLiveReply(uint64_t id);
// Cancels the request with this id if it is the current one (an older one
// was given up when the next began).
void CancelReply(uint64_t id);

}  // namespace qv
