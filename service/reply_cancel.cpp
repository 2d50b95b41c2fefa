/*
 * Keeps one current reply ticket under a mutex: BeginReply cancels the previous ticket and
 * installs a new one with the next id, and the other calls compare a worker's id against it.
 */
#include "service/reply_cancel.h"

#include <mutex>

namespace qv {
namespace {
std::mutex g_replyMutex;
std::shared_ptr<ReplyTicket> g_current;
uint64_t g_lastId = 0;
}  // namespace

std::shared_ptr<ReplyTicket> BeginReply() {
  std::lock_guard lock(g_replyMutex);
  // The request given up for this one stops streaming too.
  if (g_current) g_current->Cancel();
  // Pre-increment makes the first id 1, which keeps 0 free to mean no request.
  g_current = std::make_shared<ReplyTicket>(++g_lastId);
  return g_current;
}

uint64_t CurrentReplyId() {
  std::lock_guard lock(g_replyMutex);
  return g_current ? g_current->Id() : 0;
}

bool IsLiveReply(uint64_t id) {
  std::lock_guard lock(g_replyMutex);
  return g_current && g_current->Id() == id && !g_current->Cancelled();
}

void CancelReply(uint64_t id) {
  std::lock_guard lock(g_replyMutex);
  if (g_current && g_current->Id() == id) g_current->Cancel();
}

}  // namespace qv
