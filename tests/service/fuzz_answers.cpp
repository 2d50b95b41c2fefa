// The OCR and speech answer readers never fail and always end each text line
// with a line feed.
#include <cstdlib>
#include <string>

#include "service/recognition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string ocr = qv::ReadBaiduOcrAnswer(body);
  if (!ocr.empty() && ocr.back() != '\n') std::abort();
  const std::string speech = qv::ReadSpeechAnswer(body);
  if (!speech.empty() && speech.back() != '\n') std::abort();
  (void)qv::ReadKimiFileId(body);
  (void)qv::ReadKimiContent(body);
  return 0;
}
