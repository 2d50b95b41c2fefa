// Feeds arbitrary bytes to every reader of outside input: the upstream's
// stream (split at arbitrary points), its answers, and the OCR, speech and
// account bodies.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "companions/service/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  qv::svc::LineBuffer lines(4096);
  const size_t cut = size ? data[0] % (size + 1) : 0;
  size_t count = 0;
  auto emit = [&count](std::string_view line) {
    qv::svc::ReadStreamLine(line);
    return ++count < 100000;
  };
  if (lines.Feed(in.substr(0, cut), emit)) lines.Feed(in.substr(cut), emit);
  qv::svc::ReadChatAnswer(in);
  qv::svc::ReadUpstreamError(in);
  qv::svc::ReadTranscription(in);
  qv::svc::ReadOcrImage(in);
  qv::svc::JoinCjkSpaces(in);
  qv::svc::ReadSpeechBody(in);
  if (auto obj = qv::svc::ReadObjectBody(in)) qv::svc::BodyString(*obj, "email", 254);
  return 0;
}
