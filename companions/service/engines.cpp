#include "companions/service/engines.h"

#include <dlfcn.h>

#include "base/strings.h"
#include "companions/service/engine_abi.h"

namespace qv::svc {

namespace {

constexpr size_t kErrorSize = 512;

EngineResult Lines(char* text, QvFree release) {
  EngineResult r;
  r.ok = true;
  for (std::string& line : Split(text, '\n')) {
    std::string t = Trim(line);
    if (!t.empty()) r.lines.push_back(std::move(t));
  }
  release(text);
  return r;
}

template <class F>
F Symbol(void* module, const char* name) {
  return reinterpret_cast<F>(dlsym(module, name));
}

}  // namespace

Engines::Engines(std::string moduleFolder, std::string ocrLanguages, int ocrPageMode)
    : folder_(std::move(moduleFolder)), languages_(std::move(ocrLanguages)), pageMode_(ocrPageMode) {}

// The modules stay loaded until the process ends; the engines are closed so
// they free their models in order.
Engines::~Engines() {
  if (ocr_)
    if (auto close = Symbol<QvClose>(ocrModule_, "qv_ocr_close")) close(ocr_);
  if (speech_)
    if (auto close = Symbol<QvClose>(speechModule_, "qv_speech_close")) close(speech_);
}

void* Engines::Open(const char* file, std::string& error) {
  const std::string path = folder_ + file;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) error = std::string("无法加载识别引擎：") + dlerror();
  return module;
}

EngineResult Engines::ReadImage(const std::string& picture) {
  std::lock_guard lock(ocrMutex_);
  EngineResult r;
  char err[kErrorSize] = {};
  if (!ocr_) {
    if (!ocrModule_ && !(ocrModule_ = Open(QUORVANE_OCR_ENGINE, r.error))) return r;
    auto open = Symbol<QvOcrOpen>(ocrModule_, "qv_ocr_open");
    if (!open || !(ocr_ = open(languages_.c_str(), pageMode_, err, sizeof err))) {
      r.error = std::string("无法启动文字识别：") + err;
      return r;
    }
  }
  auto read = Symbol<QvOcrRead>(ocrModule_, "qv_ocr_read");
  auto release = Symbol<QvFree>(ocrModule_, "qv_free");
  char* text = read(ocr_, reinterpret_cast<const unsigned char*>(picture.data()), picture.size(), err, sizeof err);
  if (!text) {
    r.error = err;
    return r;
  }
  return Lines(text, release);
}

EngineResult Engines::ReadSpeech(const std::string& pcm) {
  std::lock_guard lock(speechMutex_);
  EngineResult r;
  char err[kErrorSize] = {};
  if (!speech_) {
    if (!speechModule_ && !(speechModule_ = Open(QUORVANE_SPEECH_ENGINE, r.error))) return r;
    auto open = Symbol<QvSpeechOpen>(speechModule_, "qv_speech_open");
    if (!open || !(speech_ = open(err, sizeof err))) {
      r.error = std::string("无法启动语音识别：") + err;
      return r;
    }
  }
  auto read = Symbol<QvSpeechRead>(speechModule_, "qv_speech_read");
  auto release = Symbol<QvFree>(speechModule_, "qv_free");
  char* text = read(speech_, reinterpret_cast<const short*>(pcm.data()), pcm.size() / 2, err, sizeof err);
  if (!text) {
    r.error = err;
    return r;
  }
  return Lines(text, release);
}

}  // namespace qv::svc
