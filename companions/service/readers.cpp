/*
 * Parses bytes from the model upstream and from clients into small result structs, and builds the
 * bodies the service sends back. ErrorOf and FirstChoice are shared by the stream reader and the
 * whole-answer reader, so in both an "error" member is checked before any choices. JoinCjkSpaces
 * works on code points and re-encodes afterwards. No function keeps state between calls.
 */
#include "companions/service/readers.h"

#include "base/base64.h"
#include "base/strings.h"
#include "base/utf.h"

namespace qv::svc {

namespace {

// Gives null, not an empty object, when choices is missing, empty or starts with a non-object, so
// callers test a single pointer.
const Json* FirstChoice(const Json& doc) {
  const Json* choices = JsonMember(doc, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return nullptr;
  const Json& first = (*choices)[0];
  return first.is_object() ? &first : nullptr;
}

// An error object without a non-empty message still yields "error", so callers still see a
// failure.
std::string ErrorOf(const Json& doc) {
  if (!doc.is_object()) return {};
  if (const Json* err = JsonMember(doc, "error")) {
    if (err->is_string()) return err->get<std::string>();
    if (err->is_object()) {
      if (auto m = JsonString(*err, "message"); m && !m->empty()) return *m;
      return "error";
    }
  }
  return {};
}

}  // namespace

StreamEvent ReadStreamLine(std::string_view line) {
  StreamEvent ev;
  // Comments (": keep-alive"), "event:"/"id:" fields and blank separators
  // carry no text.
  if (!StartsWith(line, "data:")) return ev;
  // substr(5) drops "data:" and only spaces are trimmed, so "data: [DONE]" and "data:[DONE]" both
  // match.
  const std::string_view payload = TrimView(line.substr(5), " ");
  if (payload == "[DONE]") {
    ev.kind = StreamEvent::kDone;
    return ev;
  }
  Json doc;
  if (!ParseJson(payload, doc) || !doc.is_object()) {
    ev.kind = StreamEvent::kGarbage;
    return ev;
  }
  if (std::string err = ErrorOf(doc); !err.empty()) {
    ev.kind = StreamEvent::kError;
    ev.text = SanitizeUtf8(err);
    return ev;
  }
  const Json* choice = FirstChoice(doc);
  const Json* delta = choice ? JsonMember(*choice, "delta") : nullptr;
  // A chunk without a delta object, or with empty content, stays kNone rather than garbage.
  if (!delta || !delta->is_object()) return ev;
  if (auto content = JsonString(*delta, "content"); content && !content->empty()) {
    ev.kind = StreamEvent::kText;
    ev.text = std::move(*content);
  }
  return ev;
}

UpstreamAnswer ReadChatAnswer(std::string_view body) {
  UpstreamAnswer a;
  Json doc;
  if (!ParseJson(body, doc) || !doc.is_object()) {
    a.text = "模型服务返回了无法解析的数据";
    return a;
  }
  if (std::string err = ErrorOf(doc); !err.empty()) {
    a.text = SanitizeUtf8(err);
    return a;
  }
  const Json* choice = FirstChoice(doc);
  const Json* message = choice ? JsonMember(*choice, "message") : nullptr;
  if (!message || !message->is_object()) {
    a.text = "模型服务的回答中没有内容";
    return a;
  }
  a.ok = true;
  a.text = JsonString(*message, "content").value_or("");
  return a;
}

std::string ReadUpstreamError(std::string_view body) {
  Json doc;
  if (!ParseJson(body, doc)) return {};
  std::string err = ErrorOf(doc);
  // Falls back to a top-level "message" string; the cut at 300 bytes can land inside a multi-byte
  // character, and the result is sanitized after the cut.
  if (err.empty() && doc.is_object()) err = JsonString(doc, "message").value_or("");
  if (err.size() > 300) err.resize(300);
  return SanitizeUtf8(err);
}

std::optional<std::string> ReadTranscription(std::string_view body) {
  Json doc;
  if (!ParseJson(body, doc) || !doc.is_object()) return std::nullopt;
  return JsonString(doc, "text");
}

std::optional<std::string> ReadOcrImage(std::string_view field) {
  // A data URI must declare ";base64" before its first comma: "data:image/png;base64,AAAA" keeps
  // "AAAA", while "data:text/plain,abc" is refused.
  if (StartsWith(field, "data:")) {
    const size_t comma = field.find(',');
    if (comma == std::string_view::npos || field.substr(0, comma).find(";base64") == std::string_view::npos)
      return std::nullopt;
    field = field.substr(comma + 1);
  }
  auto bytes = Base64Decode(field);
  // Empty decoded output is refused as well as invalid Base64.
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

namespace {

// The first range also takes in kana and CJK symbols; the last covers the supplementary ideograph
// planes.
bool IsCjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0x20000 && c <= 0x2FA1F);
}

}  // namespace

std::string JoinCjkSpaces(std::string_view line) {
  const std::u16string in = Utf8ToUtf16(line);
  std::u32string cps;
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    // Joins a high surrogate with the next unit; e.g. D840 DC00 gives 0x10000 + (0x40 << 10) + 0 =
    // 0x20000.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size()) c = 0x10000 + ((c - 0xD800) << 10) + (in[++i] - 0xDC00);
    cps.push_back(c);
  }
  std::u16string out;
  for (size_t i = 0; i < cps.size(); ++i) {
    if (cps[i] == U' ') {
      size_t j = i;
      while (j < cps.size() && cps[j] == U' ') ++j;
      // A run of blanks is dropped only with CJK on both sides: "中 文" becomes "中文", while "中 a"
      // and leading or trailing runs stay; setting i to j-1 makes the loop's ++i land on the next
      // character.
      if (i > 0 && j < cps.size() && IsCjk(cps[i - 1]) && IsCjk(cps[j])) {
        i = j - 1;
        continue;
      }
    }
    const char32_t c = cps[i];
    // Splits supplementary code points back into surrogate pairs, reversing the join above.
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return Utf16ToUtf8(out);
}

std::optional<SpeechBody> ReadSpeechBody(std::string_view body) {
  Json doc;
  if (!ParseJson(body, doc) || !doc.is_object()) return std::nullopt;
  auto speech = JsonString(doc, "speech");
  if (!speech) return std::nullopt;
  auto audio = Base64Decode(*speech);
  if (!audio) return std::nullopt;
  const auto len = JsonInt(doc, "len");
  // len must equal the decoded size exactly; the other members fall back to empty or 0 when
  // missing, so their checks are left to the caller.
  if (!len || *len != static_cast<int64_t>(audio->size())) return std::nullopt;
  SpeechBody s;
  s.format = JsonString(doc, "format").value_or("");
  s.rate = JsonInt(doc, "rate").value_or(0);
  s.channel = JsonInt(doc, "channel").value_or(0);
  s.token = JsonString(doc, "token").value_or("");
  s.cuid = JsonString(doc, "cuid").value_or("");
  s.audio = std::move(*audio);
  return s;
}

std::optional<Json> ReadObjectBody(std::string_view body) {
  Json doc;
  if (!ParseJson(body, doc) || !doc.is_object()) return std::nullopt;
  return doc;
}

std::optional<std::string> BodyString(const Json& obj, std::string_view key, size_t maxBytes) {
  auto s = JsonString(obj, key);
  // maxBytes counts bytes, not characters.
  if (!s || s->size() > maxBytes || !IsValidUtf8(*s)) return std::nullopt;
  return s;
}

std::string EnvelopeText(int32_t errcode, std::string_view errmsg, std::string_view out) {
  Json env = Json::object();
  env["errcode"] = errcode;
  env["errmsg"] = SanitizeUtf8(errmsg);
  env["out"] = SanitizeUtf8(out);
  return WriteJson(env);
}

// A fixed frame around one escaped JSON string; the blank line after it ends the event for the
// reader.
std::string ChunkLine(std::string_view content) {
  std::string line = "data: {\"choices\":[{\"delta\":{\"content\":";
  AppendJsonString(line, content);
  line += "},\"index\":0}]}\n\n";
  return line;
}

}  // namespace qv::svc
