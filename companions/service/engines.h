#pragma once
// The OCR and speech engines, each a module opened on its first use (the
// engines and their models are large; an idle service holds neither).
#include <functional>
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
  bool OcrLoaded() const { return ocr_.engine != nullptr; }

 private:
  // One engine: its module, its instance, and the lock that serialises it.
  struct Slot {
    const char* file = "";
    const char* closeSymbol = "";
    std::mutex mutex;
    void* module = nullptr;
    void* engine = nullptr;
  };
  using OpenFn = std::function<void*(void* module, char* error, size_t size)>;
  using ReadFn = std::function<char*(void* module, void* engine, char* error, size_t size)>;
  EngineResult Use(Slot& slot, const char* failedToStart, const OpenFn& open, const ReadFn& read);

  std::string folder_, languages_;
  int pageMode_;
  Slot ocr_;
  Slot speech_;
};

}  // namespace qv::svc
