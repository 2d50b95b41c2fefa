/*
 * Runs picture and audio recognition on a worker thread and posts the result to the window as one
 * ServiceReply. Each request is unpacked and released before any network call, then sent to
 * provider endpoints with a fresh HttpClient per call, and the JSON answer is turned into text.
 * Provider functions return 0 on success and -1 when the local file cannot be used or no answer
 * came at all. Otherwise they return the HTTP status. Picture requests try providers in turn;
 * speech goes to one endpoint.
 */
#include "service/recognition.h"

#include <unistd.h>

#include "base/base64.h"
#include "base/json.h"
#include "base/utf.h"
#include "platform/core/files.h"
#include "service/service_api.h"

namespace qv {
namespace {

// An id from the provider becomes one path segment, never more: anything
// outside the unreserved characters is percent-encoded.
std::string PathSegment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first: the byte '/' (0x2F) gives 2 and 15, so "%2F"; "a b" becomes "a%20b".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // Dots are unreserved and would pass unchanged, so an id of "." or ".." would otherwise act as a
  // dot segment and move the request up the path.
  if (out == "." || out == "..") out = out == "." ? "%2E" : "%2E%2E";
  return out;
}

// Status 0 means no answer at all; it must not read as success.
int CallResult(long status) { return status == 0 ? -1 : static_cast<int>(status); }

}  // namespace

std::string ReadBaiduOcrAnswer(std::string_view body) {
  Json j;
  std::string out;
  if (!ParseJson(body, j) || !j.is_object()) return out;
  const Json* list = JsonMember(j, "words_result");
  if (!list || !list->is_array()) return out;
  for (const Json& e : *list) {
    if (!e.is_object()) continue;
    // An object without "words" still adds its line feed, so the answer keeps one line per
    // recognised entry.
    if (auto words = JsonString(e, "words")) out += *words;
    out += '\n';
  }
  return out;
}

std::string ReadKimiFileId(std::string_view body) {
  Json j;
  if (!ParseJson(body, j) || !j.is_object()) return {};
  return JsonString(j, "id").value_or("");
}

std::string ReadKimiContent(std::string_view body) {
  Json j;
  if (!ParseJson(body, j) || !j.is_object()) return {};
  return JsonString(j, "content").value_or("");
}

std::string ReadSpeechAnswer(std::string_view body) {
  Json j;
  std::string out;
  if (!ParseJson(body, j) || !j.is_object()) return out;
  const Json* list = JsonMember(j, "result");
  if (!list || !list->is_array()) return out;
  for (const Json& e : *list) {
    // Unlike the picture answer, non-strings and empty strings add no line at all.
    if (!e.is_string()) continue;
    const auto& s = e.get_ref<const std::string&>();
    if (s.empty()) continue;
    out += s;
    out += '\n';
  }
  return out;
}

std::string BuildSpeechBody(std::string_view audio, const std::string& token, const std::string& deviceId) {
  Json j = Json::object();
  j["channel"] = 1;
  j["cuid"] = deviceId;
  j["format"] = "pcm";
  // The length of the raw audio bytes, not of the base64 text sent in "speech".
  j["len"] = static_cast<int32_t>(audio.size());
  j["rate"] = 16000;
  j["speech"] = Base64Encode(audio);
  j["token"] = token;
  return WriteJson(j);
}

int BaiduOcr(const std::string& url, const std::string& accessToken, const std::string& imagePath, std::string& out,
             const WorkerContext& ctx) {
  auto data = ReadFileLimited(imagePath, kMaxRecognitionFile);
  if (!data) return -1;
  const std::string value = "data:image/jpeg;base64," + Base64Encode(*data);
  // The raw bytes are freed here, so only the encoded copy stays alive through the request.
  data.reset();
  HttpClient http(ctx.http);
  std::string body;
  long status = 0;
  // The return value is ignored; only status 200 counts. A 200 with an unreadable body still
  // returns 0 with nothing appended.
  http.PostForm(url + "?access_token=" + QueryValue(accessToken), ctx.referer, {}, "image", value, body, status);
  if (status != 200) return CallResult(status);
  out += ReadBaiduOcrAnswer(body);
  return 0;
}

int KimiOcr(const std::string& url, const std::string& apiKey, const std::string& imagePath, std::string& out,
            const WorkerContext& ctx) {
  // The upload reads the file itself; check first so a missing picture is
  // reported as such rather than as an answer without text.
  if (access(imagePath.c_str(), R_OK) != 0) return -1;
  const long long size = FileSize(imagePath);
  if (size < 0 || static_cast<unsigned long long>(size) > kMaxRecognitionFile) return -1;
  const HeaderMap headers{{"Authorization", "Bearer " + apiKey}};
  std::string body;
  long status = 0;
  {
    HttpClient http(ctx.http);
    http.PostFile(url, ctx.referer, headers, imagePath, body, status);
  }
  if (status != 200) return CallResult(status);
  const std::string id = ReadKimiFileId(body);
  // An accepted upload without an id counts as success with no text.
  if (id.empty()) return 0;
  HttpClient http(ctx.http);
  std::string content;
  long contentStatus = 0;
  http.Get(url + "/" + PathSegment(id) + "/content", ctx.referer, headers, content, contentStatus);
  // A failed content fetch also returns 0, and out stays as it was.
  if (contentStatus == 200) out = ReadKimiContent(content);
  return 0;
}

int BaiduSpeech(const std::string& url, const std::string& audioPath, const std::string& token,
                const std::string& deviceId, std::string& out, const WorkerContext& ctx) {
  auto data = ReadFileLimited(audioPath, kMaxRecognitionFile);
  if (!data) return -1;
  const std::string request = BuildSpeechBody(*data, token, deviceId);
  data.reset();
  const HeaderMap headers{{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  HttpClient http(ctx.http);
  std::string body;
  long status = 0;
  http.Post(url, ctx.referer, headers, request, 0, {}, body, status);
  if (status != 200) return CallResult(status);
  out += ReadSpeechAnswer(body);
  return 0;
}

void RunOcrRequest(std::unique_ptr<OcrRequest> request, const WorkerContext& ctx) {
  const std::string path = Utf16ToUtf8(request->imagePath);
  const std::map<std::string, std::string> providers = std::move(request->providers);
  auto reply = std::make_unique<ServiceReply>();
  reply->text = request->imagePath;
  reply->message = request->message.Number();
  const MessageOf<ServiceReply> message = request->message;
  request.reset();

  int lastFailure = 0;
  size_t index = 0;
  // std::map orders entries by URL, so providers are tried in ascending byte order of their
  // addresses.
  for (const auto& [url, credential] : providers) {
    ++index;
    std::string text;
    int rc;
    if (url.find("baidu") != std::string::npos) {
      rc = BaiduOcr(url, credential, path, text, ctx);
    } else if (url.find("moonshot") != std::string::npos) {
      rc = KimiOcr(url, credential, path, text, ctx);
    } else {
      // An entry naming neither provider ends the search; a failure met
      // before it is still a failure.
      reply->errorCode = lastFailure;
      break;
    }
    if (rc == 0) {
      reply->output = Utf8ToUtf16(text);
      reply->errorCode = 0;
      break;
    }
    lastFailure = rc;
    // The last provider's code wins. For example, failures of 500 and then -1 report -1.
    if (index == providers.size()) reply->errorCode = rc;
  }
  PostPayload(ctx.window, message, std::move(*reply), 0, 0);
}

void RunSpeechRequest(std::unique_ptr<SpeechRequest> request, const WorkerContext& ctx) {
  const std::string path = Utf16ToUtf8(request->audioPath);
  // A copy is taken so that endpoint, token, device id and message outlive the reset below.
  const SpeechRequest req = *request;
  auto reply = std::make_unique<ServiceReply>();
  reply->text = request->audioPath;
  reply->message = request->message.Number();
  request.reset();

  std::string text;
  const int rc = BaiduSpeech(req.endpoint, path, req.token, req.deviceId, text, ctx);
  if (rc != 0)
    reply->errorCode = rc;
  else
    reply->output = Utf8ToUtf16(text);
  PostPayload(ctx.window, req.message, std::move(*reply), 0, 0);
}

}  // namespace qv
