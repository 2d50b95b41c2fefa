/*
 * Sends chat and transcription requests to an OpenAI-compatible service through libcurl and turns
 * every outcome into a ChatResult. A Transfer shared with the write callback records the HTTP
 * status. It either buffers the body or, when streaming, feeds the bytes through a line buffer so
 * each event's text reaches the caller's callback. After the transfer, FailureText ranks the
 * possible failures into one message, and the answer is read only when it finds none. Both calls
 * set up their handles through Easy and CommonOptions, so timeouts, protocols, TLS policy and the
 * bearer key match.
 */
#include "companions/service/upstream.h"

#include <curl/curl.h>

#include <memory>

#include "base/curl_tls.h"
#include "base/json.h"
#include "base/strings.h"
#include "companions/service/readers.h"

namespace qv::svc {

namespace {

// Caps the stored start of an error body, and the collected non-event stream lines, at 64 KiB.
constexpr size_t kMaxErrorBody = 64 * 1024;

// Per-call state reached from the write callback. Its pointers refer to the caller's limits and
// callback, which live on the caller's stack until curl_easy_perform returns.
struct Transfer {
  CURL* handle = nullptr;
  const UpstreamLimits* limits = nullptr;
  const std::function<bool(std::string_view)>* onText = nullptr;
  // CallChat replaces this with a buffer sized by limits.maxLine.
  LineBuffer lines{1 << 20};
  long status = 0;
  std::string body;        // whole answer, or the error body
  std::string otherLines;  // non-event lines of a stream (an error object, say)
  std::string failure;
  bool cancelled = false;
  bool anyText = false;
  bool tooLong = false;
};

// Returns false to stop the transfer in three cases: the callback declines a fragment (marked
// cancelled), an error event arrives, or the data cannot be parsed (both recorded in failure).
// Non-"data:" lines are kept in otherLines, whole or not at all, so a plain JSON error sent in
// answer to a stream request can still be reported.
bool OnLine(Transfer& t, std::string_view line) {
  const StreamEvent ev = ReadStreamLine(line);
  switch (ev.kind) {
    case StreamEvent::kText:
      t.anyText = true;
      if (!(*t.onText)(ev.text)) {
        t.cancelled = true;
        return false;
      }
      return true;
    case StreamEvent::kError: t.failure = "模型服务报错：" + ev.text; return false;
    case StreamEvent::kGarbage: t.failure = "模型服务返回了无法解析的数据"; return false;
    case StreamEvent::kDone: return true;
    case StreamEvent::kNone:
      if (!StartsWith(line, "data:") && t.otherLines.size() + line.size() < kMaxErrorBody) {
        t.otherLines.append(line);
        t.otherLines.push_back('\n');
      }
      return true;
  }
  return true;
}

// Reads the status once, on the first body block, after the headers have arrived. Non-200 bodies
// and whole answers are buffered. A whole answer over maxBody is marked tooLong and aborted by
// returning 0, which curl treats as a write error. An error body past the cap is cut silently
// while the transfer continues.
size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t.status == 0) curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &t.status);
  const std::string_view bytes(data, n);
  if (t.status != 200 || !*t.onText) {
    const size_t cap = t.status != 200 ? kMaxErrorBody : t.limits->maxBody;
    if (t.body.size() + n > cap) {
      if (t.status != 200) return n;  // the start of an error body is enough
      t.tooLong = true;
      return 0;
    }
    t.body.append(bytes);
    return n;
  }
  // In a streamed 200 answer, a false from the line buffer means either a line stopped the
  // transfer or a line overflowed maxLine.
  if (t.lines.Feed(bytes, [&t](std::string_view line) { return OnLine(t, line); })) return n;
  if (t.lines.Overflowed()) t.tooLong = true;
  return 0;
}

// tooLong and a recorded failure come first because both abort through the write callback. Curl
// then returns a write error that would otherwise become the generic message. A 401 or 403 also
// gets the key hint. An empty result means no failure was found.
std::string FailureText(const Transfer& t, CURLcode rc, const UpstreamLimits& limits, const std::string& url) {
  if (t.tooLong) return "模型服务的回答过长，已中止";
  if (!t.failure.empty()) return t.failure;
  if (rc == CURLE_OPERATION_TIMEDOUT)
    return Format("模型服务无响应（%d 秒内没有收到数据）：%s", limits.idleSeconds, url.c_str());
  if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST)
    return "无法连接模型服务：" + url + "。请确认它正在运行，地址是否正确";
  if (rc != CURLE_OK) return std::string("与模型服务通信失败：") + curl_easy_strerror(rc);
  if (t.status != 200) {
    std::string detail = ReadUpstreamError(t.body);
    std::string text = Format("模型服务返回错误（HTTP %ld）", t.status);
    if (!detail.empty()) text += "：" + detail;
    if (t.status == 401 || t.status == 403)
      text += "。请检查 API 密钥（quorvane-service --set-upstream，或 QUORVANE_LLM_KEY）";
    return text;
  }
  return {};
}

// Owns one curl handle and its header list and frees both on every return path. h is null if
// curl_easy_init fails, which both callers check.
struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

// Allows only http and https. NOSIGNAL keeps curl's timeouts away from signals in this
// multithreaded server. The key header is only added to the list here; callers must still pass
// e.headers to CURLOPT_HTTPHEADER. A key containing a line break is left out, so that request goes
// without authorization.
void CommonOptions(Easy& e, const std::string& url, const std::string& key, const UpstreamLimits& limits) {
  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connectSeconds));
  // Under 1 byte per second for idleSeconds, that is nothing arriving, aborts with
  // CURLE_OPERATION_TIMEDOUT.
  curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.idleSeconds));
  curl_easy_setopt(e.h, CURLOPT_TCP_NODELAY, 1L);
  ApplyTlsPolicy(e.h);
  if (!key.empty()) {
    // Header values with line breaks would split the request.
    if (key.find_first_of("\r\n") == std::string::npos)
      e.headers = curl_slist_append(e.headers, ("Authorization: Bearer " + key).c_str());
  }
}

}  // namespace

std::string EndpointUrl(const std::string& base, std::string_view path) {
  std::string b = base;
  while (!b.empty() && b.back() == '/') b.pop_back();
  if (EndsWith(b, path)) return b;
  return b + std::string(path);
}

ChatResult CallChat(const Upstream& upstream, std::string_view system, std::string_view user,
                    const UpstreamLimits& limits, const std::function<bool(std::string_view)>& onText) {
  EnsureCurlGlobalInit();
  ChatResult result;
  const std::string url = EndpointUrl(upstream.url, "/chat/completions");
  Json req = Json::object();
  req["model"] = upstream.model;
  // The stream flag and the Accept header follow whether a callback was given. OnData uses the
  // same test to decide between buffering and line parsing.
  req["stream"] = static_cast<bool>(onText);
  req["messages"] = Json::array({Json{{"role", "system"}, {"content", std::string(system)}},
                                 Json{{"role", "user"}, {"content", std::string(user)}}});
  const std::string body = WriteJson(req);

  Easy e;
  if (!e.h) {
    result.text = "无法初始化网络库";
    return result;
  }
  CommonOptions(e, url, upstream.key, limits);
  e.headers = curl_slist_append(e.headers, "Content-Type: application/json");
  e.headers = curl_slist_append(e.headers, onText ? "Accept: text/event-stream" : "Accept: application/json");
  curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
  // A compressed stream would arrive in the compressor's blocks, not token
  // by token; whole answers may come compressed.
  if (!onText) curl_easy_setopt(e.h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e.h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));

  Transfer t;
  t.handle = e.h;
  t.limits = &limits;
  t.onText = &onText;
  // An event line longer than maxLine overflows, and the call fails as too long.
  t.lines = LineBuffer(limits.maxLine);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &t);
  const CURLcode rc = curl_easy_perform(e.h);
  // No body block may have arrived, so the status is read here too.
  if (t.status == 0) curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &t.status);
  result.anyText = t.anyText;
  // Checked before the failures because the aborted write also makes curl return an error.
  if (t.cancelled) {
    result.status = ChatResult::kCancelled;
    return result;
  }
  result.text = FailureText(t, rc, limits, url);
  if (!result.text.empty()) return result;
  if (onText) {
    // A last line without a newline is still pending in the buffer. It is handled here and can
    // still record a failure.
    if (!t.lines.Pending().empty()) OnLine(t, t.lines.Pending());
    if (!t.failure.empty()) {
      result.text = t.failure;
      return result;
    }
    // A 200 stream without any text fragment is reported through the error read from otherLines,
    // if there is one.
    if (!t.anyText) {
      const std::string detail = ReadUpstreamError(t.otherLines);
      result.text = detail.empty() ? "模型服务没有返回任何内容" : "模型服务报错：" + detail;
      return result;
    }
    result.status = ChatResult::kOk;
    return result;
  }
  // anyText is set only when the answer parsed and its text is not empty.
  UpstreamAnswer answer = ReadChatAnswer(t.body);
  result.text = answer.ok ? std::move(answer.text) : "模型服务报错：" + answer.text;
  result.status = answer.ok ? ChatResult::kOk : ChatResult::kFailed;
  result.anyText = answer.ok && !result.text.empty();
  return result;
}

// Posts the WAV file as multipart form data with model, response_format=json and an optional
// language, then parses the JSON answer. With the empty callback, OnData buffers the whole body up
// to maxBody.
ChatResult Transcribe(const std::string& baseUrl, const std::string& model, const std::string& key,
                      const std::string& language, const std::string& wavPath, const UpstreamLimits& limits) {
  EnsureCurlGlobalInit();
  ChatResult result;
  const std::string url = EndpointUrl(baseUrl, "/audio/transcriptions");
  Easy e;
  if (!e.h) {
    result.text = "无法初始化网络库";
    return result;
  }
  CommonOptions(e, url, key, limits);
  // Set only when the key added a header; the MIME post supplies its own Content-Type.
  if (e.headers) curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
  std::unique_ptr<curl_mime, void (*)(curl_mime*)> mime(curl_mime_init(e.h), curl_mime_free);
  curl_mimepart* file = curl_mime_addpart(mime.get());
  curl_mime_name(file, "file");
  curl_mime_filedata(file, wavPath.c_str());
  auto field = [&mime](const char* name, const std::string& value) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_name(part, name);
    curl_mime_data(part, value.data(), value.size());
  };
  field("model", model);
  field("response_format", "json");
  if (!language.empty()) field("language", language);
  curl_easy_setopt(e.h, CURLOPT_MIMEPOST, mime.get());
  Transfer t;
  t.handle = e.h;
  t.limits = &limits;
  // Must outlive curl_easy_perform because t.onText points to it.
  const std::function<bool(std::string_view)> none;
  t.onText = &none;
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &t);
  const CURLcode rc = curl_easy_perform(e.h);
  result.text = FailureText(t, rc, limits, url);
  if (!result.text.empty()) return result;
  auto text = ReadTranscription(t.body);
  if (!text) {
    result.text = "语音识别服务返回了无法解析的数据";
    return result;
  }
  result.status = ChatResult::kOk;
  result.text = std::move(*text);
  return result;
}

}  // namespace qv::svc
