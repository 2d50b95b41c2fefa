#include "platform/core/messages.h"

#include <mutex>
#include <unordered_map>

namespace qv {
namespace {

struct Hub {
  std::mutex mutex;
  std::unordered_map<WindowHandle, MessageSink*> sinks;
  WindowHandle next = 0x1000;  // never 0; far from small integers a caller might confuse
};

Hub& GetHub() {
  static Hub* hub = new Hub;  // lives to the end: workers may post during exit
  return *hub;
}

MessageSink* Find(Hub& hub, WindowHandle h) {
  auto it = hub.sinks.find(h);
  return it == hub.sinks.end() ? nullptr : it->second;
}

}  // namespace

WindowHandle RegisterWindow(MessageSink* sink) {
  Hub& hub = GetHub();
  std::lock_guard lock(hub.mutex);
  const WindowHandle h = hub.next++;
  hub.sinks.emplace(h, sink);
  return h;
}

void UnregisterWindow(WindowHandle handle) {
  Hub& hub = GetHub();
  std::lock_guard lock(hub.mutex);
  hub.sinks.erase(handle);
}

bool IsWindow(WindowHandle handle) {
  Hub& hub = GetHub();
  std::lock_guard lock(hub.mutex);
  return Find(hub, handle) != nullptr;
}

bool message_detail::Deliver(WindowHandle handle, Message msg) {
  Hub& hub = GetHub();
  std::lock_guard lock(hub.mutex);
  MessageSink* sink = Find(hub, handle);
  if (!sink) return false;  // msg and its payload are freed here
  sink->Deliver(std::move(msg));
  return true;
}

bool PostMessage(WindowHandle handle, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return message_detail::Deliver(handle, Message(msg, wParam, lParam));
}

bool SetTimer(WindowHandle handle, uint32_t id, uint32_t elapseMs) {
  MessageSink* sink;
  {
    Hub& hub = GetHub();
    std::lock_guard lock(hub.mutex);
    sink = Find(hub, handle);
  }
  // Timers are the owner thread's business, and only it unregisters the sink,
  // so the pointer stays good outside the lock.
  if (!sink) return false;
  sink->StartTimer(id, elapseMs);
  return true;
}

bool KillTimer(WindowHandle handle, uint32_t id) {
  MessageSink* sink;
  {
    Hub& hub = GetHub();
    std::lock_guard lock(hub.mutex);
    sink = Find(hub, handle);
  }
  if (!sink) return false;
  sink->StopTimer(id);
  return true;
}

}  // namespace qv
