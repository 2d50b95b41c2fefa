// The reply envelope reader and the error text built from what it read.
#include <cstdlib>

#include "base/utf.h"
#include "service/service_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto e = qv::ReadEnvelope(body);
  if (!e) return 0;
  const std::u16string text = qv::ServiceErrorText(e->errcode, qv::Utf8ToUtf16(e->errmsg));
  if (text.size() > 1023) std::abort();
  (void)qv::Utf8ToUtf16(e->out);
  return 0;
}
