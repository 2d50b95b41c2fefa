/*
 * Implements the service wire protocol: resolves the three remote addresses from environment,
 * settings and build defaults, escapes query values, and reads the service's JSON replies.
 * ReadEnvelope unpacks the outer reply, and its `out` string then goes through DecodePayload
 * inside ReadChatConfig or ReadOcrConfig, while ChunkText reads streamed pieces. The readers
 * return empty text, nullopt or false on malformed input instead of failing.
 */
#include "service/service_api.h"

#include <cstdlib>

#include "base/base64.h"
#include "base/strings.h"
#include "base/utf.h"

#ifndef QUORVANE_DEFAULT_SERVICE_URL
#define QUORVANE_DEFAULT_SERVICE_URL "http://127.0.0.1:47321/1.0"
#endif
#ifndef QUORVANE_DEFAULT_SITE_URL
#define QUORVANE_DEFAULT_SITE_URL "https://www.quorvane.com"
#endif
#ifndef QUORVANE_DEFAULT_SPEECH_URL
#define QUORVANE_DEFAULT_SPEECH_URL "http://127.0.0.1:47321/server_api"
#endif

namespace qv {
namespace {

// An environment variable wins only when it is set and non-empty; an empty setting falls through
// to the build default.
std::string Pick(const char* env, const std::string& setting, const char* fallback) {
  if (const char* v = std::getenv(env); v && *v) return v;
  if (!setting.empty()) return setting;
  return fallback;
}

std::string StripTrailingSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

ServiceAddresses ResolveServiceAddresses(const ServiceAddressSettings& s) {
  ServiceAddresses a;
  a.serviceBase = StripTrailingSlash(Pick("QUORVANE_SERVICE_URL", s.serviceUrl, QUORVANE_DEFAULT_SERVICE_URL));
  a.site = StripTrailingSlash(Pick("QUORVANE_SITE_URL", s.siteUrl, QUORVANE_DEFAULT_SITE_URL));
  a.speechUrl = Pick("QUORVANE_SPEECH_URL", s.speechUrl, QUORVANE_DEFAULT_SPEECH_URL);
  return a;
}

std::string ChannelName(int channel) {
  switch (channel) {
    case 0: return "deepseek";
    case 1: return "baidu";
    case 2: return "kimi";
    default: return "";
  }
}

std::string QueryValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    // Only these bytes are escaped; bytes 0x80 and up, such as UTF-8 multibyte sequences, pass
    // unchanged. For example '&' (0x26) becomes "%26": high nibble 2, low nibble 6.
    if (c == '&' || c == '#' || c < 0x20 || c == 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::optional<Envelope> ReadEnvelope(std::string_view body) {
  Json j;
  if (!ParseJson(body, j) || !j.is_object()) return std::nullopt;
  Envelope e;
  if (auto code = JsonInt(j, "errcode")) {
    // A code that does not fit must not wrap to 0 and read as success.
    e.errcode = (*code >= INT32_MIN && *code <= INT32_MAX) ? static_cast<int32_t>(*code) : -1;
  } else if (const Json* m = JsonMember(j, "errcode"); m && m->is_number_unsigned()) {
    e.errcode = -1;  // above INT64_MAX
  }
  if (auto msg = JsonString(j, "errmsg")) e.errmsg = std::move(*msg);
  if (auto out = JsonString(j, "out")) e.out = std::move(*out);
  return e;
}

std::optional<Json> DecodePayload(std::string_view out) {
  Json j;
  // Plain JSON is tried first; only text that does not parse is Base64-decoded and parsed again.
  if (ParseJson(out, j)) return j;
  auto decoded = Base64Decode(out);
  if (!decoded || !ParseJson(*decoded, j)) return std::nullopt;
  return j;
}

std::optional<ChatConfigUpdate> ReadChatConfig(std::string_view out, int64_t storedVersion) {
  auto j = DecodePayload(out);
  if (!j || !j->is_object()) return std::nullopt;
  auto version = JsonInt(*j, "version");
  // An equal version is not an update, so refetching the version already stored changes nothing.
  if (!version || *version <= storedVersion) return std::nullopt;
  return ChatConfigUpdate{*version, JsonString(*j, "data")};
}

bool ReadOcrConfig(std::string_view out, std::map<std::string, std::string>& table) {
  auto j = DecodePayload(out);
  if (!j || !j->is_array()) return false;
  for (const Json& e : *j) {
    if (!e.is_object()) continue;
    auto api = JsonString(e, "api");
    auto token = JsonString(e, "token");
    // A later element with the same api overwrites an earlier one, elements lacking either string
    // are skipped, and table entries the payload does not name stay.
    if (api && token) table[*api] = *token;
  }
  return true;
}

std::u16string ChunkText(std::string_view chunk) {
  Json j;
  if (!ParseJson(chunk, j) || !j.is_object()) return {};
  const Json* choices = JsonMember(j, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return {};
  const Json& first = (*choices)[0];
  if (!first.is_object()) return {};
  const Json* delta = JsonMember(first, "delta");
  if (!delta || !delta->is_object()) return {};
  auto content = JsonString(*delta, "content");
  if (!content) return {};
  return Utf8ToUtf16(*content);
}

std::u16string ServiceErrorText(int32_t code, std::u16string_view message) {
  constexpr size_t kMaxUnits = 1023;
  const std::u16string tail = u"。错误码(" + Utf8ToUtf16(std::to_string(code)) + u")";
  std::u16string head(message.empty() ? std::u16string_view(u"未知错误") : message);
  // room is what is left for the message after the tail; for code 5 the tail is 7 units, five for
  // the fixed prefix plus the digit and ")", leaving 1016.
  const size_t room = kMaxUnits - tail.size();
  if (head.size() > room) {
    size_t cut = room;
    // Do not leave half of a surrogate pair behind.
    if (cut > 0 && head[cut - 1] >= 0xD800 && head[cut - 1] <= 0xDBFF) --cut;
    head.resize(cut);
  }
  return head + tail;
}

}  // namespace qv
