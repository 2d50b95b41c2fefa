#pragma once
// The OCR and speech engines, each a module opened on its first use (the
// engines and their models are large; an idle service holds neither).
#include <mutex>
#include <string>
#include <vector>

namespace qv::svc {

struct EngineResult {
  bool ok = false;
  std::vector<std::string> lines;  // recognised lines, or nothing
  std::string error;               // when !ok
};

class Engines {
 public:
  // moduleFolder: where the engine modules are (the executable's folder).
  Engines(std::string moduleFolder, std::string ocrLanguages, int ocrPageMode);
  virtual ~Engines();
  // A JPEG or PNG picture in, text lines out. Calls are serialised.
  virtual EngineResult ReadImage(const std::string& picture);
  // 16 kHz mono 16-bit little-endian samples in, English text out.
  virtual EngineResult ReadSpeech(const std::string& pcm);
  bool OcrLoaded() const { return ocr_ != nullptr; }

 private:
  void* Open(const char* file, std::string& error);
  std::string folder_, languages_;
  int pageMode_;
  std::mutex ocrMutex_, speechMutex_;
  void* ocrModule_ = nullptr;
  void* ocr_ = nullptr;
  void* speechModule_ = nullptr;
  void* speech_ = nullptr;
};

}  // namespace qv::svc
