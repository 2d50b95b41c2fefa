/*
 * Serves the text actions over HTTP. Each route in a table is bound to an action. The handler
 * checks sign-in and the body's size and UTF-8, then builds a system prompt from the tone
 * parameter, the local time and the prompt library. The call goes to the upstream named by "ch",
 * or to the first configured one. Answers come whole in a reply envelope, or streamed as event
 * lines from a content provider that outlives the handler. Schedule recognition is never streamed,
 * and it must yield a parseable calendar with at least one event.
 */
#include "companions/service/text_actions.h"

#include <httplib.h>

#include <ctime>
#include <memory>

#include "base/strings.h"
#include "base/utf.h"
#include "calendar/calendar_file.h"
#include "calendar/event_display.h"
#include "companions/service/http_util.h"
#include "companions/service/server.h"
#include "companions/service/upstream.h"

namespace qv::svc {

namespace {

constexpr int32_t kBadText = 400;
constexpr int32_t kTextTooLong = 413;
constexpr int32_t kNoEvent = 1;
constexpr char kNoEventMessage[] = "没有检测到日程信息";
constexpr char kDefaultTone[] = "得体、自然";

struct Route {
  const char* path;
  Action action;
};
constexpr Route kRoutes[] = {
    {"/chat/reply", Action::kReply},         {"/event/text/create", Action::kSchedule},
    {"/translate/text", Action::kTranslate}, {"/explan/text", Action::kExplain},
    {"/report/daily", Action::kDaily},       {"/report/weekly", Action::kWeekly},
    {"/report/monthly", Action::kMonthly},
};

// Gives local time as "YYYY-MM-DD HH:MM" plus the weekday name picked by tm_wday, where 0 is
// Sunday. It also stores the numeric UTC offset from %z, such as "+0800", in zone.
std::string NowText(std::string& zone) {
  static const char* const kWeekdays[] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &t);
  char tz[16];
  std::strftime(tz, sizeof tz, "%z", &t);
  zone = tz;
  return std::string(buf) + " " + kWeekdays[t.tm_wday];
}

// The upstream named by `ch`, else the first one.
const Upstream& PickUpstream(const ServiceConfig& config, const std::string& channel) {
  // An empty channel matches nothing, not even an upstream with an empty name. front() needs a
  // non-empty list, which HandleText checks before calling.
  for (const Upstream& up : config.upstreams)
    if (!channel.empty() && up.name == channel) return up;
  return config.upstreams.front();
}

// Only the two timeouts come from the config; maxLine and maxBody keep their UpstreamLimits
// defaults.
UpstreamLimits Limits(const ServiceConfig& config) {
  UpstreamLimits l;
  l.connectSeconds = config.upstreamConnectSeconds;
  l.idleSeconds = config.upstreamIdleSeconds;
  return l;
}

// Everything a streamed answer needs after the handler returned.
struct StreamJob {
  Upstream upstream;
  std::string system;
  std::string text;
  UpstreamLimits limits;
};

// Runs on the server's writing thread. Each piece is written at once as one chunk line. A failed
// write (client gone) returns false from the callback, which CallChat reports as kCancelled.
// Returning false from here aborts the transfer, while done() followed by true ends it normally.
bool RunStream(const StreamJob& job, httplib::DataSink& sink) {
  bool sent = false;
  const ChatResult r = CallChat(job.upstream, job.system, job.text, job.limits, [&](std::string_view piece) {
    const std::string line = ChunkLine(piece);
    sent = true;
    return sink.write(line.data(), line.size());
  });
  if (r.status == ChatResult::kCancelled) return false;
  if (r.status == ChatResult::kFailed) {
    // Half an answer must not look like a whole one: cutting the transfer
    // makes the program report the failure. Before the first piece the
    // failure still fits in an envelope, which tells the user why.
    if (sent) return false;
    const std::string env = EnvelopeText(kUpstreamFailedCode, r.text);
    sink.write(env.data(), env.size());
  }
  sink.done();
  return true;
}

// Takes the calendar text out of the model's answer and parses it. An empty extraction, an invalid
// file or a file without events all reply code 1 with the no-event message. Otherwise the calendar
// text itself is the payload.
void Schedule(const ChatResult& r, httplib::Response& res) {
  const std::string calendar = ExtractCalendarText(r.text);
  CalendarFile file;
  if (!calendar.empty()) file.Parse(calendar);
  if (calendar.empty() || !file.IsValid() || file.EventCount() == 0) return Reply(res, kNoEvent, kNoEventMessage);
  Reply(res, 0, "", calendar);
}

// The checks run in order: sign-in, empty after trimming, byte size, UTF-8, then configured
// upstreams. Size counts bytes, not characters. For example, 100,000 three-byte characters are
// 300,000 bytes, which exceeds the default 262,144.
void HandleText(ServiceContext& ctx, Action action, const httplib::Request& req, httplib::Response& res) {
  if (!ctx.SignedIn(req.get_header_value("Authorization"))) return Unauthorized(res);
  const std::string& text = req.body;
  if (Trim(text).empty()) return Reply(res, kBadText, "文本为空");
  if (text.size() > ctx.config.maxTextBytes)
    return Reply(res, kTextTooLong, Format("文本过长（上限 %zu 字节）", ctx.config.maxTextBytes));
  if (!IsValidUtf8(text)) return Reply(res, kBadText, "文本不是有效的 UTF-8 编码");
  if (ctx.config.upstreams.empty()) return Reply(res, kNoModelCode, NoModelMessage());

  // A tone that is not UTF-8 or is over 1024 bytes is dropped and replaced by the default, just
  // like an absent one.
  std::string tone = req.get_param_value("method");
  if (!IsValidUtf8(tone) || tone.size() > 1024) tone.clear();
  if (tone.empty()) tone = kDefaultTone;
  std::string zone;
  const std::string now = NowText(zone);
  // Shared so that the streaming lambda still holds the upstream, prompt and text after this
  // handler has returned.
  auto job = std::make_shared<StreamJob>();
  job->upstream = PickUpstream(ctx.config, req.get_param_value("ch"));
  job->system = ctx.prompts.SystemPrompt(action, tone, now, zone);
  job->text = text;
  job->limits = Limits(ctx.config);

  // Streams only for stream=1 exactly. Schedule always waits for the whole answer because it must
  // parse it before replying.
  const bool stream = action != Action::kSchedule && req.get_param_value("stream") == "1";
  if (stream) {
    res.status = 200;
    // Exactly this type: the server compresses every other text type, and
    // a compressor would hold the pieces back.
    res.set_chunked_content_provider("text/event-stream",
                                     [job](size_t, httplib::DataSink& sink) { return RunStream(*job, sink); });
    return;
  }
  // An empty callback asks the upstream for the whole answer at once.
  const ChatResult r = CallChat(job->upstream, job->system, job->text, job->limits, {});
  if (r.status != ChatResult::kOk) return Reply(res, kUpstreamFailedCode, r.text);
  if (action == Action::kSchedule) return Schedule(r, res);
  Reply(res, 0, "", r.text);
}

}  // namespace

std::string NoModelMessage() {
  return "还没有配置 AI 模型。请在终端运行 quorvane-service --set-upstream 名称 地址 模型"
         "（例如 quorvane-service --set-upstream ollama http://127.0.0.1:11434/v1 qwen2.5），"
         "按提示输入 API 密钥（本地模型直接回车）后重启服务；"
         "或设置环境变量 QUORVANE_LLM_URL、QUORVANE_LLM_MODEL、QUORVANE_LLM_KEY 后启动 quorvane-service";
}

// Each lambda copies its action by value but holds ctx by reference, so ctx must outlive the
// server.
void RegisterTextRoutes(httplib::Server& server, ServiceContext& ctx) {
  for (const Route& route : kRoutes) {
    const Action action = route.action;
    server.Post(std::string(kPrefix) + route.path, [&ctx, action](const httplib::Request& req, httplib::Response& res) {
      HandleText(ctx, action, req, res);
    });
  }
  // Sends the prompt library and its version, serialised to JSON text, as the envelope payload.
  server.Get(std::string(kPrefix) + "/chat/config", [&ctx](const httplib::Request&, httplib::Response& res) {
    Json payload = {{"version", ctx.prompts.version}, {"data", ctx.prompts.library}};
    Reply(res, 0, "", WriteJson(payload));
  });
}

}  // namespace qv::svc
