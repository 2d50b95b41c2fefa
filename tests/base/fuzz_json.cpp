// Reader and writer round trip: whatever the reader accepts, the writer must
// write, and the reader must read back to an equal value.
#include <cstdlib>

#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::Json j;
  if (!qv::ParseJson(std::string_view(reinterpret_cast<const char*>(data), size), j)) return 0;
  const std::string text = qv::WriteJson(j);
  qv::Json back;
  if (!qv::ParseJson(text, back)) std::abort();
  if (qv::WriteJson(back) != text) std::abort();
  return 0;
}
