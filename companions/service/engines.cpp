/*
 * Loads each recognition module with dlopen from the module folder on its first call, opens one
 * engine instance per slot, and keeps both for the life of the object. ReadImage and ReadSpeech
 * hand Use two lambdas that look up the module's open and read symbols. Use holds the slot's mutex
 * across loading, opening and reading, so calls on one slot run one at a time while OCR and speech
 * can run together. Returned text is split into trimmed, non-empty lines and freed with the
 * module's qv_free.
 */
#include "companions/service/engines.h"

#include <dlfcn.h>

#include "base/strings.h"
#include "companions/service/engine_abi.h"

namespace qv::svc {

namespace {

// The error buffer each module call may fill; it starts zeroed, so an error left unwritten reads
// as empty.
constexpr size_t kErrorSize = 512;

// Takes ownership of text: "a\n  \nb \n" gives ["a", "b"], and the text then goes back to the
// module's free function.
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
    : folder_(std::move(moduleFolder)), languages_(std::move(ocrLanguages)), pageMode_(ocrPageMode) {
  ocr_.file = QUORVANE_OCR_ENGINE;
  ocr_.closeSymbol = "qv_ocr_close";
  speech_.file = QUORVANE_SPEECH_ENGINE;
  speech_.closeSymbol = "qv_speech_close";
}

// The modules stay loaded until the process ends; the engines are closed so
// they free their models in order.
Engines::~Engines() {
  for (Slot* slot : {&ocr_, &speech_})
    if (slot->engine)
      if (auto close = Symbol<QvClose>(slot->module, slot->closeSymbol)) close(slot->engine);
}

// A failed dlopen leaves module null and a failed open leaves engine null, so the next call tries
// again. open and read share one err buffer within a call.
EngineResult Engines::Use(Slot& slot, const char* failedToStart, const OpenFn& open, const ReadFn& read) {
  std::lock_guard lock(slot.mutex);
  EngineResult r;
  char err[kErrorSize] = {};
  if (!slot.module) {
    const std::string path = folder_ + slot.file;
    if (!(slot.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))) {
      r.error = std::string("无法加载识别引擎：") + dlerror();
      return r;
    }
  }
  if (!slot.engine && !(slot.engine = open(slot.module, err, sizeof err))) {
    r.error = std::string(failedToStart) + err;
    return r;
  }
  char* text = read(slot.module, slot.engine, err, sizeof err);
  if (!text) {
    r.error = err;
    return r;
  }
  return Lines(text, Symbol<QvFree>(slot.module, "qv_free"));
}

EngineResult Engines::ReadImage(const std::string& picture) {
  return Use(
      ocr_, "无法启动文字识别：",
      [this](void* module, char* err, size_t size) -> void* {
        auto open = Symbol<QvOcrOpen>(module, "qv_ocr_open");
        return open ? open(languages_.c_str(), pageMode_, err, size) : nullptr;
      },
      [&picture](void* module, void* engine, char* err, size_t size) {
        auto read = Symbol<QvOcrRead>(module, "qv_ocr_read");
        return read(engine, reinterpret_cast<const unsigned char*>(picture.data()), picture.size(), err, size);
      });
}

EngineResult Engines::ReadSpeech(const std::string& pcm) {
  return Use(
      speech_, "无法启动语音识别：",
      [](void* module, char* err, size_t size) -> void* {
        auto open = Symbol<QvSpeechOpen>(module, "qv_speech_open");
        return open ? open(err, size) : nullptr;
      },
      [&pcm](void* module, void* engine, char* err, size_t size) {
        auto read = Symbol<QvSpeechRead>(module, "qv_speech_read");
        // The sample count is bytes / 2, so an odd trailing byte is ignored.
        return read(engine, reinterpret_cast<const short*>(pcm.data()), pcm.size() / 2, err, size);
      });
}

}  // namespace qv::svc
