#pragma once
// The wire protocol of the AI service: addresses, endpoints and queries, the
// reply envelope, encoded configuration payloads and streamed chunks.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace qv {

// Remote addresses. Each is a build default; a setting overrides it, and the
// environment (QUORVANE_SERVICE_URL, QUORVANE_SITE_URL, QUORVANE_SPEECH_URL)
// overrides both, so tests and self-hosters point the program elsewhere.
struct ServiceAddresses {
  std::string serviceBase;  // ends in "/1.0", no trailing slash
  std::string site;         // Referer: scheme and host, no path
  std::string speechUrl;    // speech recognition endpoint (path "/server_api")
};

// Values from the settings; an empty one leaves the build default.
struct ServiceAddressSettings {
  std::string serviceUrl;
  std::string siteUrl;
  std::string speechUrl;
};

ServiceAddresses ResolveServiceAddresses(const ServiceAddressSettings& settings = {});

namespace endpoint {
inline constexpr std::string_view kChatReply = "/chat/reply";
inline constexpr std::string_view kEventCreate = "/event/text/create";
inline constexpr std::string_view kTranslate = "/translate/text";
inline constexpr std::string_view kExplain = "/explan/text";
inline constexpr std::string_view kDailyReport = "/report/daily";
inline constexpr std::string_view kWeeklyReport = "/report/weekly";
inline constexpr std::string_view kMonthlyReport = "/report/monthly";
inline constexpr std::string_view kChatConfig = "/chat/config";
inline constexpr std::string_view kOcrConfig = "/ocr/config";
inline constexpr std::string_view kSpeechToken = "/speech/token";
}  // namespace endpoint

// The `ch` value of the channel setting: deepseek, baidu, kimi, else empty.
std::string ChannelName(int channel);
// A query value as sent: unchanged (blanks become %20 in the transport),
// except the characters that would cut or split the query ("&", "#") and
// control bytes, which are percent-encoded.
std::string QueryValue(std::string_view value);

// The reply envelope. Missing members, or members of another type, keep the
// defaults; an error code outside 32 bits reads as -1.
struct Envelope {
  int32_t errcode = 0;
  std::string errmsg;
  std::string out;
};
// Empty when the body is not a JSON object.
std::optional<Envelope> ReadEnvelope(std::string_view body);

// A configuration payload: JSON text, or Base64 of JSON text.
std::optional<Json> DecodePayload(std::string_view out);

struct ChatConfigUpdate {
  int64_t version = 0;
  std::optional<std::string> data;
};
// The update to adopt, when the payload's integer version beats the stored one.
std::optional<ChatConfigUpdate> ReadChatConfig(std::string_view out, int64_t storedVersion);
// Adds every {api, token} element of the payload list to the table. False
// when the payload is not a list even after decoding.
bool ReadOcrConfig(std::string_view out, std::map<std::string, std::string>& table);

// choices[0].delta.content of a streamed chunk, or empty.
std::u16string ChunkText(std::string_view chunk);
// "%s。错误码(%d)", with "未知错误" for an empty message; never longer than
// 1023 UTF-16 units (the message is cut, never inside a surrogate pair).
std::u16string ServiceErrorText(int32_t code, std::u16string_view message);

}  // namespace qv
