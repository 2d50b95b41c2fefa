// The multistatus reader of one PROPFIND request on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "calendar/multistatus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string r;
  qv::ReadPrincipalAnswer(in, r);
  return 0;
}
