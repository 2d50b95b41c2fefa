#pragma once
// Calls to an OpenAI-compatible chat API through libcurl: streamed (content
// fragments handed on as they arrive) or whole. TLS is always verified.
#include <functional>
#include <string>
#include <string_view>

#include "companions/service/service_config.h"

namespace qv::svc {

struct UpstreamLimits {
  int connectSeconds = 10;
  int idleSeconds = 60;
  size_t maxLine = 1 << 20;   // one event line of the stream
  size_t maxBody = 16 << 20;  // a whole answer
};

struct ChatResult {
  enum Status { kOk, kFailed, kCancelled } status = kFailed;
  std::string text;  // the whole answer (not streamed), or the failure, in Chinese
  bool anyText = false;
};

// onText gets every fragment of a streamed answer; returning false stops the
// call (the client went away). Without onText the answer is asked for whole.
ChatResult CallChat(const Upstream& upstream, std::string_view system, std::string_view user,
                    const UpstreamLimits& limits, const std::function<bool(std::string_view)>& onText);

// The endpoint under an OpenAI-compatible base address.
std::string EndpointUrl(const std::string& base, std::string_view path);

// Speech through /audio/transcriptions: a WAV file in, text out.
ChatResult Transcribe(const std::string& baseUrl, const std::string& model, const std::string& key,
                      const std::string& language, const std::string& wavPath, const UpstreamLimits& limits);

}  // namespace qv::svc
