#include "service/service_request.h"

#include <thread>

#include "base/diag.h"
#include "base/utf.h"
#include "service/reply_cancel.h"
#include "service/service_api.h"
#include "service/service_messages.h"

namespace qv {
namespace {

// Used when the app wired no calendar: an answer counts as holding events
// when it carries at least one event block.
bool HasEventBlock(const ServiceReply& reply) { return reply.output.find(u"BEGIN:VEVENT") != std::u16string::npos; }

void PostOutcome(const WorkerContext& ctx, MessageOf<ServiceReply> message, std::unique_ptr<ServiceReply> reply,
                 uint64_t requestId) {
  PostPayload(ctx.window, message, std::move(*reply), requestId, kServiceOutcome);
}

}  // namespace

void RunServiceRequest(std::unique_ptr<ServiceRequest> request, const WorkerContext& ctx) {
  const std::shared_ptr<ReplyTicket> ticket = request->reply;
  const uint64_t requestId = ticket ? ticket->Id() : 0;
  auto cancelled = [&ticket] { return ticket && ticket->Cancelled(); };
  const std::string url = request->url;
  const std::u16string text = request->text;
  const HeaderMap headers = request->headers;
  const MessageOf<ServiceReply> message = request->message;
  const MessageOf<std::string> lines = request->lines;
  const bool post = request->post;
  const bool stream = static_cast<bool>(lines);
  request.reset();

  auto reply = std::make_unique<ServiceReply>();
  reply->url = url;
  reply->text = text;
  reply->message = message.Number();

  const std::string body8 = post ? Utf16ToUtf8(text) : std::string();
  long status = 0;
  for (int attempt = 1; attempt <= ctx.maxAttempts; ++attempt) {
    if (cancelled()) return;  // given up: nobody waits for its outcome
    HttpOptions options = ctx.http;
    options.reply = ticket;
    HttpClient http(options);
    std::string body;
    bool ok;
    if (post)
      ok = http.Post(url, ctx.referer, headers, body8, stream ? ctx.window : 0, lines, body, status);
    else
      ok = http.Get(url, ctx.referer, headers, body, status);

    if (status == 401 || status == 403) break;
    if (status == 200) {
      if (auto env = ReadEnvelope(body)) {
        reply->errorCode = env->errcode;
        reply->errorMessage = Utf8ToUtf16(env->errmsg);
        reply->output = Utf8ToUtf16(env->out);
        if (reply->errorCode == 0 && message == MessageFor<WM_USER_EVENT_CREATE>()) {
          const bool found = ctx.extractEvents ? ctx.extractEvents(*reply) : HasEventBlock(*reply);
          if (!found) {
            reply->errorCode = 1;
            reply->errorMessage = kNoEventText;
          }
        }
        PostOutcome(ctx, message, std::move(reply), requestId);
        return;
      }
      if (!stream) break;
      if (cancelled()) return;  // the user closed the reply
      if (ok) {
        if (http.Last().linesPosted > 0) return;  // the pieces were the answer
        // A stream that carried no data line would leave the controller
        // busy for good; report it as a failed answer instead.
        Diag("Quorvane stream ended without data\n");
      }
      break;
    }
    std::this_thread::sleep_for(ctx.retryWait);
  }

  if (status == 401) {
    reply->errorCode = 401;
    reply->errorMessage = kLoginExpiredText;
  } else if (reply->errorCode == 0) {
    reply->errorCode = -1;
    reply->errorMessage = kServiceFailedText;
  }
  PostOutcome(ctx, message, std::move(reply), requestId);
}

}  // namespace qv
