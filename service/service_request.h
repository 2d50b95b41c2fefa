#pragma once
// One service request as a worker runs it: the attempt loop with its waits,
// the status reactions and the outcome posted to the main window.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/core/messages.h"
#include "service/http_client.h"
#include "service/reply_cancel.h"
#include "service/service_reply.h"

namespace qv {

struct ServiceRequest {
  std::string url;  // complete with its query
  HeaderMap headers;
  std::u16string text;
  MessageOf<ServiceReply> message;
  // Set when the answer streams: its lines go out as pieces of this message.
  MessageOf<std::string> lines;
  bool post = true;
  // A text action's identity and cancel flag (none for configuration fetches).
  std::shared_ptr<ReplyTicket> reply;
};

// Everything a worker needs, copied when it starts, so it never reaches back
// into the client.
struct WorkerContext {
  WindowHandle window = 0;
  std::string referer;
  HttpOptions http;
  std::chrono::milliseconds retryWait{1000};
  int maxAttempts = 4;
  // Cuts the calendar out of a schedule answer and writes its file; true
  // when it found an event. Runs on the worker thread.
  std::function<bool(ServiceReply&)> extractEvents;
};

// Texts of the failure outcomes.
inline constexpr char16_t kLoginExpiredText[] = u"登录过期，请重新登录";
inline constexpr char16_t kServiceFailedText[] = u"服务异常";
inline constexpr char16_t kNoEventText[] = u"没有检测到日程信息";

// Runs on the calling thread until the outcome is posted or dropped.
void RunServiceRequest(std::unique_ptr<ServiceRequest> request, const WorkerContext& context);

}  // namespace qv
