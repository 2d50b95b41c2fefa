#pragma once
// Readers of what reaches the service from outside: the upstream model's
// stream and answers, and the bodies of the OCR, speech and account calls.
// Pure functions over bytes, so they are fuzzed on their own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace qv::svc {

// Splits a byte stream into lines ("\n", with an optional "\r" before it).
// A line longer than the cap poisons the buffer: a peer that never ends a
// line cannot make us hold more than the cap.
class LineBuffer {
 public:
  explicit LineBuffer(size_t maxLine) : maxLine_(maxLine) {}
  // Appends bytes and hands every complete line to emit; false once a line
  // exceeded the cap (the rest is ignored) or emit returned false.
  template <class Emit>
  bool Feed(std::string_view bytes, Emit&& emit) {
    if (overflow_) return false;
    size_t start = 0;
    for (;;) {
      const size_t nl = bytes.find('\n', start);
      if (nl == std::string_view::npos) break;
      std::string_view piece = bytes.substr(start, nl - start);
      start = nl + 1;
      std::string_view line = piece;
      if (!pending_.empty()) {
        if (pending_.size() + piece.size() > maxLine_) return Overflow();
        pending_.append(piece);
        line = pending_;
      } else if (piece.size() > maxLine_) {
        return Overflow();
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const bool go = emit(line);
      pending_.clear();
      if (!go) return false;
    }
    const std::string_view rest = bytes.substr(start);
    if (pending_.size() + rest.size() > maxLine_) return Overflow();
    pending_.append(rest);
    return true;
  }
  bool Overflowed() const { return overflow_; }
  const std::string& Pending() const { return pending_; }

 private:
  bool Overflow() {
    overflow_ = true;
    pending_.clear();
    return false;
  }
  size_t maxLine_;
  bool overflow_ = false;
  std::string pending_;
};

// One line of an OpenAI-compatible event stream.
struct StreamEvent {
  enum Kind { kNone, kText, kDone, kError, kGarbage } kind = kNone;
  std::string text;  // the content fragment, or the upstream's error message
};
StreamEvent ReadStreamLine(std::string_view line);

// A complete (non-streamed) chat completion: choices[0].message.content.
struct UpstreamAnswer {
  bool ok = false;
  std::string text;  // the content, or the error message when !ok
};
UpstreamAnswer ReadChatAnswer(std::string_view body);
// error.message (or a string "error"/"message") of an upstream error body;
// empty when there is none.
std::string ReadUpstreamError(std::string_view body);
// "text" of an /audio/transcriptions answer.
std::optional<std::string> ReadTranscription(std::string_view body);

// The "image" field of a Baidu OCR form: a data URI or bare Base64 of the
// picture. Empty when it is neither.
std::optional<std::string> ReadOcrImage(std::string_view field);

// OCR text with the blanks between two CJK characters taken out (the
// engine sets Chinese characters apart like words).
std::string JoinCjkSpaces(std::string_view line);

// The JSON body of a speech request.
struct SpeechBody {
  std::string format;
  int64_t rate = 0;
  int64_t channel = 0;
  std::string token;
  std::string cuid;
  std::string audio;  // decoded samples
};
// Empty when the body is not an object with a valid Base64 "speech" whose
// decoded size matches "len".
std::optional<SpeechBody> ReadSpeechBody(std::string_view body);

// A JSON object body of an account call; empty when it is not an object.
std::optional<Json> ReadObjectBody(std::string_view body);
// A string member of at most maxBytes of valid UTF-8, else empty.
std::optional<std::string> BodyString(const Json& obj, std::string_view key, size_t maxBytes);

// An envelope body.
std::string EnvelopeText(int32_t errcode, std::string_view errmsg, std::string_view out = {});
// A streamed chunk line as the client reads it: "data: {...}\n\n".
std::string ChunkLine(std::string_view content);

}  // namespace qv::svc
