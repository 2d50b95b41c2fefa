#include "service/reply_cancel.h"

#include <mutex>

namespace qv {
namespace {
std::mutex g_cancelMutex;
bool g_cancelled = false;
}  // namespace

void SetReplyCancel(bool cancel) {
  std::lock_guard lock(g_cancelMutex);
  g_cancelled = cancel;
}

bool IsReplyCancelled() {
  std::lock_guard lock(g_cancelMutex);
  return g_cancelled;
}

}  // namespace qv
