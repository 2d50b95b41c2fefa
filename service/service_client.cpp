/*
 * Implements the service client: each entry point snapshots what a worker needs (URL, headers,
 * tokens, a WorkerContext) on the calling thread and hands it to Start, which runs it on a
 * detached thread counted in a shared WorkerCount. When no thread can start, the client posts a
 * failure outcome itself so the controller still gets an answer. Text requests take a ticket from
 * BeginReply so each new one cancels the one before; configuration fetches carry none. The Apply
 * receivers fold fetched OCR providers and the speech token into tables guarded by tableMutex_,
 * which the recognitions copy from.
 */
#include "service/service_client.h"

#include <system_error>
#include <thread>

#include "base/diag.h"
#include "base/utf.h"
#include "service/recognition.h"
#include "service/service_messages.h"

namespace qv {

// workers_ is shared so the leave step of a detached worker keeps the count alive even if it
// outlives this client.
ServiceClient::ServiceClient() : addresses_(ResolveServiceAddresses()), workers_(std::make_shared<WorkerCount>()) {}

void ServiceClient::SetMainWindow(WindowHandle window) { window_ = window; }
void ServiceClient::SetHooks(ServiceHooks hooks) { hooks_ = std::move(hooks); }
void ServiceClient::SetAddresses(ServiceAddresses addresses) { addresses_ = std::move(addresses); }
void ServiceClient::SetTimings(ServiceTimings timings) { timings_ = std::move(timings); }

// Each hook is optional: a missing login hook gives an empty Authorization value, a missing stream
// hook means no streaming, and a missing channel hook means channel 0.
std::string ServiceClient::Token() const { return hooks_.loginToken ? hooks_.loginToken() : std::string(); }
bool ServiceClient::StreamOn() const { return hooks_.enableStream && hooks_.enableStream(); }
std::string ServiceClient::Channel() const { return ChannelName(hooks_.channel ? hooks_.channel() : 0); }
void ServiceClient::ReportStat(int action) const {
  if (hooks_.reportStat) hooks_.reportStat(action);
}

// The context is captured by value in each worker, so later SetAddresses or SetTimings calls do
// not reach workers already running.
WorkerContext ServiceClient::Context() const {
  WorkerContext ctx;
  ctx.window = window_;
  ctx.referer = addresses_.site;
  ctx.http = timings_.http;
  ctx.retryWait = timings_.retryWait;
  ctx.extractEvents = hooks_.extractEvents;
  return ctx;
}

int64_t ServiceClient::Start(std::function<void()> job) {
  auto count = workers_;
  {
    std::lock_guard lock(count->mutex);
    ++count->running;
  }
  auto leave = [count] {
    std::lock_guard lock(count->mutex);
    --count->running;
    count->cv.notify_all();
  };
  try {
    std::thread([job = std::move(job), leave] {
      job();
      leave();
    }).detach();
  } catch (const std::system_error&) {
    leave();
    Diag("Quorvane could not start a service worker\n");
    return 0;
  }
  // Ids count only started workers, so the first is 1 and 0 always means the start failed.
  return lastWorker_ = lastWorker_ + 1;
}

void ServiceClient::PostStartFailure(const std::string& url, const std::u16string& text,
                                     MessageOf<ServiceReply> message, intptr_t lParam, uint64_t requestId) {
  // Without a worker nothing would ever end the controller's busy state.
  ServiceReply reply;
  reply.url = url;
  reply.text = text;
  reply.message = message.Number();
  // -1 with the generic failure text matches what a worker posts once it gives up.
  reply.errorCode = -1;
  reply.errorMessage = kServiceFailedText;
  PostPayload(window_, message, std::move(reply), requestId, lParam);
}

bool ServiceClient::WaitForWorkers(std::chrono::milliseconds timeout) {
  std::unique_lock lock(workers_->mutex);
  // The predicate guards against spurious wakeups; the result is false when workers still run at
  // the timeout.
  return workers_->cv.wait_for(lock, timeout, [this] { return workers_->running == 0; });
}

void ServiceClient::TextRequest(std::string_view path, const std::string& query, std::u16string_view text,
                                MessageOf<ServiceReply> message, MessageOf<std::string> lines, int statAction) {
  if (text.empty()) return;
  auto req = std::make_unique<ServiceRequest>();
  req->url = addresses_.serviceBase + std::string(path) + "?" + query;
  req->headers = {{"Authorization", Token()}, {"Content-Type", "text/plain"}};
  req->text = std::u16string(text);
  req->message = message;
  req->post = true;
  req->lines = lines;
  // BeginReply cancels whichever text request was current, so only the newest one can stream into
  // the UI.
  req->reply = BeginReply();
  ReportStat(statAction);
  // std::function needs a copyable callable, so the unique request becomes shared; the worker
  // moves it out into a fresh unique_ptr.
  std::shared_ptr<ServiceRequest> shared(std::move(req));
  // On failure the outcome carries the ticket's id and kServiceOutcome, so the controller handles
  // it like a worker's final answer for this request.
  if (!Start([shared, ctx = Context()]() mutable {
        RunServiceRequest(std::make_unique<ServiceRequest>(std::move(*shared)), ctx);
      }))
    PostStartFailure(shared->url, shared->text, message, kServiceOutcome, shared->reply->Id());
}

void ServiceClient::Fetch(std::string_view path, const std::string& query, MessageOf<ServiceReply> message,
                          bool withToken) {
  auto req = std::make_shared<ServiceRequest>();
  // A query is appended only when present, whereas TextRequest always adds "?".
  req->url = addresses_.serviceBase + std::string(path) + (query.empty() ? "" : "?" + query);
  if (withToken) req->headers = {{"Authorization", Token()}};
  req->message = message;
  req->post = false;
  if (!Start([req, ctx = Context()] { RunServiceRequest(std::make_unique<ServiceRequest>(std::move(*req)), ctx); }))
    PostStartFailure(req->url, u"", message, kServiceOutcome);
}

namespace {
// For example, streaming on with channel 2 gives "stream=1&ch=kimi".
std::string StreamQuery(bool stream, const std::string& channel) {
  return std::string("stream=") + (stream ? "1" : "0") + "&ch=" + channel;
}
// The pieces of message N when the answer streams, else none.
template <uint32_t N>
MessageOf<std::string> LinesOf(bool stream) {
  // An empty MessageOf makes the worker skip streaming and wait for the whole envelope.
  return stream ? PiecesFor<N>() : MessageOf<std::string>();
}
}  // namespace

void ServiceClient::RequestChatReply(std::u16string_view text, std::u16string_view promptId) {
  // promptId is escaped because it goes into the query; channel names are fixed words and need no
  // escaping.
  const bool stream = StreamOn();
  TextRequest(endpoint::kChatReply,
              "method=" + QueryValue(Utf16ToUtf8(promptId)) + "&" + StreamQuery(stream, Channel()), text,
              MessageFor<WM_USER_CHAT_REPLY>(), LinesOf<WM_USER_CHAT_REPLY>(stream), kStatChatReply);
}

void ServiceClient::RequestEvents(std::u16string_view text) {
  // Event creation never streams: no pieces message is passed and no stream flag is sent.
  TextRequest(endpoint::kEventCreate, "ch=" + Channel(), text, MessageFor<WM_USER_EVENT_CREATE>(), {}, kStatEvents);
}

void ServiceClient::RequestTranslation(std::u16string_view text) {
  const bool stream = StreamOn();
  TextRequest(endpoint::kTranslate, StreamQuery(stream, Channel()), text, MessageFor<WM_USER_TRANSLATE>(),
              LinesOf<WM_USER_TRANSLATE>(stream), kStatTranslate);
}

void ServiceClient::RequestExplanation(std::u16string_view text) {
  const bool stream = StreamOn();
  TextRequest(endpoint::kExplain, StreamQuery(stream, Channel()), text, MessageFor<WM_USER_EXPLAN>(),
              LinesOf<WM_USER_EXPLAN>(stream), kStatExplain);
}

void ServiceClient::RequestDailyReport(std::u16string_view notes) {
  const bool stream = StreamOn();
  TextRequest(endpoint::kDailyReport, StreamQuery(stream, Channel()), notes, MessageFor<WM_USER_DAILY_REPORT>(),
              LinesOf<WM_USER_DAILY_REPORT>(stream), kStatDailyReport);
}

void ServiceClient::RequestWeeklyReport(std::u16string_view notes) {
  const bool stream = StreamOn();
  TextRequest(endpoint::kWeeklyReport, StreamQuery(stream, Channel()), notes, MessageFor<WM_USER_WEEKLY_REPORT>(),
              LinesOf<WM_USER_WEEKLY_REPORT>(stream), kStatWeeklyReport);
}

void ServiceClient::RequestMonthlyReport(std::u16string_view notes) {
  const bool stream = StreamOn();
  TextRequest(endpoint::kMonthlyReport, StreamQuery(stream, Channel()), notes, MessageFor<WM_USER_MONTHLY_REPORT>(),
              LinesOf<WM_USER_MONTHLY_REPORT>(stream), kStatMonthlyReport);
}

void ServiceClient::FetchChatConfig(int64_t storedVersion) {
  // The stored version goes to the service, and ApplyChatConfig later ignores any payload not
  // newer than the stored one; no login token is sent.
  Fetch(endpoint::kChatConfig, "version=" + std::to_string(storedVersion), MessageFor<WM_USER_CHAT_CONFIG>(), false);
}

void ServiceClient::FetchOcrConfig() { Fetch(endpoint::kOcrConfig, "", MessageFor<WM_USER_OCR_CONFIG>(), true); }

void ServiceClient::FetchSpeechToken() { Fetch(endpoint::kSpeechToken, "", MessageFor<WM_USER_SPEECH_TOKEN>(), true); }

int64_t ServiceClient::RecogniseImage(std::u16string_view imagePath, MessageOf<ServiceReply> message) {
  if (imagePath.empty()) return -1;
  auto req = std::make_shared<OcrRequest>();
  {
    std::lock_guard lock(tableMutex_);
    // The map is copied under the lock so the worker never reads ocrProviders_ while
    // ApplyOcrConfig replaces it.
    if (ocrProviders_.empty()) return -2;
    req->providers = ocrProviders_;
  }
  req->imagePath = std::u16string(imagePath);
  req->message = message;
  ReportStat(kStatOcr);
  const int64_t id =
      Start([req, ctx = Context()] { RunOcrRequest(std::make_unique<OcrRequest>(std::move(*req)), ctx); });
  // Recognition failures post lParam 0 and no request id, as recognition outcomes do.
  if (!id) PostStartFailure("", req->imagePath, message, 0);
  return id;
}

int64_t ServiceClient::RecogniseSpeech(std::u16string_view audioPath) {
  if (audioPath.empty()) return -1;
  auto req = std::make_shared<SpeechRequest>();
  {
    // The worker gets its own copy: the token may be replaced meanwhile.
    std::lock_guard lock(tableMutex_);
    if (speechToken_.empty()) return -2;
    req->token = speechToken_;
  }
  req->audioPath = std::u16string(audioPath);
  req->message = MessageFor<WM_USER_SPEECH_EVENT>();
  req->endpoint = addresses_.speechUrl;
  req->deviceId = hooks_.deviceId ? hooks_.deviceId() : std::string();
  ReportStat(kStatSpeech);
  const int64_t id =
      Start([req, ctx = Context()] { RunSpeechRequest(std::make_unique<SpeechRequest>(std::move(*req)), ctx); });
  if (!id) PostStartFailure("", req->audioPath, MessageFor<WM_USER_SPEECH_EVENT>(), 0);
  return id;
}

void ServiceClient::ApplyChatConfig(const ServiceReply& reply) {
  if (reply.errorCode != 0) return;
  const int64_t stored = hooks_.chatVersion ? hooks_.chatVersion() : 0;
  // reply.output holds the envelope's out string as UTF-16, so it is converted back to UTF-8
  // before decoding.
  auto update = ReadChatConfig(Utf16ToUtf8(reply.output), stored);
  if (update && hooks_.storeChatConfig) hooks_.storeChatConfig(update->version, update->data);
}

bool ServiceClient::ApplyOcrConfig(const ServiceReply& reply) {
  if (reply.errorCode != 0) return false;
  std::map<std::string, std::string> table;
  {
    std::lock_guard lock(tableMutex_);
    table = ocrProviders_;
  }
  if (ReadOcrConfig(Utf16ToUtf8(reply.output), table)) {
    std::lock_guard lock(tableMutex_);
    ocrProviders_ = std::move(table);
  }
  return true;
}

void ServiceClient::ApplySpeechToken(const ServiceReply& reply) {
  if (reply.errorCode != 0) return;
  std::lock_guard lock(tableMutex_);
  // The whole output becomes the token unchanged; an empty output empties the token, and
  // RecogniseSpeech then returns -2.
  speechToken_ = Utf16ToUtf8(reply.output);
}

std::map<std::string, std::string> ServiceClient::OcrProviders() const {
  std::lock_guard lock(tableMutex_);
  return ocrProviders_;
}

std::string ServiceClient::SpeechToken() const {
  std::lock_guard lock(tableMutex_);
  return speechToken_;
}

}  // namespace qv
