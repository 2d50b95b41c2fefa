#pragma once
// The recognition side of the service: /ocr/config and /speech/token hand
// out the service's own endpoints, which speak the Baidu OCR and Baidu
// short-speech protocols, backed by Tesseract and by an OpenAI-compatible
// transcription upstream or the offline English engine.
namespace httplib {
class Server;
}

namespace qv::svc {

struct ServiceContext;

// The OCR endpoint's path under the prefix ("baidu" in it picks the protocol
// in the program) and the speech endpoint's path (at the root, as the
// program's speech address ends in "/server_api").
inline constexpr char kOcrPath[] = "/ocr/baidu/general_basic";
inline constexpr char kSpeechPath[] = "/server_api";

void RegisterRecognitionRoutes(httplib::Server& server, ServiceContext& ctx);

}  // namespace qv::svc
