/*
 * Registers the OCR and speech endpoints and the two calls that hand out their address and token.
 * A signed-in client fetches a recognition token from /ocr/config or /speech/token, then presents
 * it as access_token with the OCR form or as "token" in the speech body. Pictures go to the
 * engines' image reader; speech goes to an upstream transcription service when a speech URL is
 * configured and to the local engine otherwise. Answers are Baidu-shaped JSON with error numbers,
 * alongside an HTTP status.
 */
#include "companions/service/recognition_routes.h"

#include <httplib.h>
#include <unistd.h>

#include <cstdlib>

#include "base/json.h"
#include "base/strings.h"
#include "companions/service/http_util.h"
#include "companions/service/readers.h"
#include "companions/service/server.h"
#include "companions/service/upstream.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"

namespace qv::svc {

namespace {

constexpr char kJson[] = "application/json; charset=utf-8";
// Baidu's own error numbers for the cases the program can meet.
constexpr int kSpeechBadParam = 3300;
constexpr int kSpeechNoResult = 3301;
constexpr int kSpeechServerError = 3303;
constexpr int kSpeechBadToken = 3302;

// The address this request reached the service under.
std::string OwnBase(const ServiceContext& ctx, const httplib::Request& req) {
  std::string host = req.get_header_value("Host");
  if (host.empty() || host.find_first_of("/\\ @?#") != std::string::npos)
    host = ctx.config.host + ":" + std::to_string(ctx.config.port);
  // The scheme follows whether Bind set up TLS.
  return std::string(ctx.tls ? "https://" : "http://") + host;
}

void OcrAnswer(httplib::Response& res, int status, int code, const std::string& message,
               const std::vector<std::string>& lines = {}) {
  Json body = Json::object();
  // A nonzero code gives an error body only; success gives words_result as a list of {"words":
  // line} objects plus its count.
  if (code != 0) {
    body["error_code"] = code;
    body["error_msg"] = message;
  } else {
    Json words = Json::array();
    for (const std::string& l : lines) words.push_back(Json{{"words", l}});
    body["words_result"] = words;
    body["words_result_num"] = lines.size();
  }
  res.status = status;
  res.set_content(WriteJson(body), kJson);
}

void SpeechAnswer(httplib::Response& res, int status, int errNo, const std::string& message,
                  const std::vector<std::string>& result = {}) {
  Json body = {{"err_no", errNo}, {"err_msg", message}, {"result", result}};
  res.status = status;
  res.set_content(WriteJson(body), kJson);
}

// A RIFF/WAVE header before the samples, for upstreams that want a file.
std::string Wav(const std::string& pcm) {
  // Appends the low bytes of v least significant first; e.g. 16000 in 4 bytes gives 80 3E 00 00.
  auto le = [](std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  std::string w = "RIFF";
  // 36 counts the header bytes after this field apart from the samples: "WAVE" 4, the fmt chunk 8
  // + 16, and "data" with its size 8.
  le(w, static_cast<uint32_t>(36 + pcm.size()), 4);
  w += "WAVEfmt ";
  le(w, 16, 4);
  le(w, 1, 2);  // PCM
  le(w, 1, 2);  // mono
  // Fixed at 16 kHz, mono, 16-bit, the only format the speech route lets through; 16000 samples
  // times 2 bytes gives 32000 bytes per second.
  le(w, 16000, 4);
  le(w, 32000, 4);  // bytes per second
  le(w, 2, 2);      // block align
  le(w, 16, 2);     // bits
  w += "data";
  le(w, static_cast<uint32_t>(pcm.size()), 4);
  return w + pcm;
}

EngineResult TranscribeUpstream(const ServiceConfig& config, const std::string& pcm) {
  EngineResult r;
  std::string name = GetTempFolder() + "quorvane-speech-XXXXXX";
  // mkstemp fills in the XXXXXX and creates the file, reserving a unique name; the descriptor is
  // closed at once and the file is then written by path.
  const int fd = mkstemp(name.data());
  const char* path = name.c_str();
  if (fd < 0) {
    r.error = "无法写入临时文件";
    return r;
  }
  close(fd);
  const bool written = WriteFileAtomic(path, Wav(pcm));
  UpstreamLimits limits;
  limits.connectSeconds = config.upstreamConnectSeconds;
  limits.idleSeconds = config.upstreamIdleSeconds;
  ChatResult t;
  if (written)
    t = Transcribe(config.speechUrl, config.speechModel, config.speechKey, config.speechLanguage, path, limits);
  // The temporary file is removed before any result is looked at, so every path after a successful
  // mkstemp removes it.
  RemoveFile(path);
  if (!written) {
    r.error = "无法写入临时文件";
    return r;
  }
  if (t.status != ChatResult::kOk) {
    r.error = t.text;
    return r;
  }
  r.ok = true;
  // A blank transcript counts as ok with no lines, which the route answers as "no result".
  if (std::string text = Trim(t.text); !text.empty()) r.lines.push_back(text);
  return r;
}

}  // namespace

void RegisterRecognitionRoutes(httplib::Server& server, ServiceContext& ctx) {
  const std::string prefix = kPrefix;

  server.Get(prefix + "/ocr/config", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const std::string login = req.get_header_value("Authorization");
    if (!ctx.SignedIn(login)) return Unauthorized(res);
    auto user = ctx.accounts->UserOfToken(login);
    // When the login names no user, which SignedIn allows only with sign-in off, the literal
    // "local" is handed out instead of a token.
    const std::string token = user ? ctx.accounts->IssueToken(*user, kRecognitionToken) : "local";
    // One entry whose api is this service's OCR path under the address the client used.
    Json list = Json::array({Json{{"api", OwnBase(ctx, req) + kPrefix + kOcrPath}, {"token", token}}});
    Reply(res, 0, "", WriteJson(list));
  });

  server.Get(prefix + "/speech/token", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const std::string login = req.get_header_value("Authorization");
    if (!ctx.SignedIn(login)) return Unauthorized(res);
    auto user = ctx.accounts->UserOfToken(login);
    Reply(res, 0, "", user ? ctx.accounts->IssueToken(*user, kRecognitionToken) : "local");
  });

  // The body is read here rather than by the server: it would refuse a
  // form body over a few kilobytes, and a picture is megabytes.
  server.Post(prefix + kOcrPath,
              [&ctx](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                std::string form;
                // Base64 grows data by 4/3, and 4096 leaves room for the other form fields; e.g. a
                // 10 MiB limit gives a cap near 13.98 million bytes plus 4096.
                const size_t cap = ctx.config.maxUploadBytes * 4 / 3 + 4096;
                const bool whole = reader([&form, cap](const char* data, size_t size) {
                  if (form.size() + size > cap) return false;
                  form.append(data, size);
                  return true;
                });
                // The size is checked before the token, so an oversized body is refused before
                // credentials are read.
                if (!whole) return OcrAnswer(res, 413, 216202, "image size error: over the upload limit");
                if (!ctx.SignedIn(req.get_param_value("access_token"), kRecognitionToken))
                  return OcrAnswer(res, 401, 110, "Access token invalid or no longer valid");
                httplib::Params fields;
                httplib::detail::parse_query_text(form, fields);
                auto it = fields.find("image");
                auto picture = it == fields.end() ? std::nullopt : ReadOcrImage(it->second);
                if (!picture) return OcrAnswer(res, 400, 216201, "image format error");
                // The decoded picture itself must fit the upload limit; the cap above only bounds
                // the encoded form.
                if (picture->size() > ctx.config.maxUploadBytes)
                  return OcrAnswer(res, 413, 216202, "image size error: over the upload limit");
                const EngineResult r = ctx.engines->ReadImage(*picture);
                if (!r.ok) return OcrAnswer(res, 500, 282000, r.error);
                std::vector<std::string> lines;
                // Each engine line has the blanks between CJK characters taken out before it is
                // answered.
                for (const std::string& l : r.lines) lines.push_back(JoinCjkSpaces(l));
                OcrAnswer(res, 200, 0, "", lines);
              });

  server.Post(kSpeechPath, [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto body = ReadSpeechBody(req.body);
    // The body's shape is checked before the token, so a malformed body gets 3300, not 3302.
    if (!body) return SpeechAnswer(res, 400, kSpeechBadParam, "speech quality error or bad request");
    if (!ctx.SignedIn(body->token, kRecognitionToken))
      return SpeechAnswer(res, 401, kSpeechBadToken, "authentication failed");
    // Only 16 kHz mono pcm passes, which Wav's fixed header assumes.
    if (body->format != "pcm" || body->rate != 16000 || body->channel != 1)
      return SpeechAnswer(res, 400, kSpeechBadParam, "只支持 16000 Hz 单声道 pcm 录音");
    const bool upstream = !ctx.config.speechUrl.empty();
    const EngineResult r =
        upstream ? TranscribeUpstream(ctx.config, body->audio) : ctx.engines->ReadSpeech(body->audio);
    if (!r.ok) return SpeechAnswer(res, 500, kSpeechServerError, r.error);
    // An empty result is status 200 with 3301; the message depends on which path read the speech.
    if (r.lines.empty())
      return SpeechAnswer(res, 200, kSpeechNoResult,
                          upstream ? "没有识别出语音"
                                   : "没有识别出英语语音：离线语音识别只支持英语。识别中文请在 service.json 的 "
                                     "\"speech\" 中配置一个 /audio/transcriptions 语音识别服务");
    SpeechAnswer(res, 200, 0, "success.", r.lines);
  });
}

}  // namespace qv::svc
