/*
 * Any URL that the parser accepts must have a non-empty scheme and a non-empty path.
 */
#include <cstdlib>

#include "base/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  qv::Url u;
  if (qv::ParseUrl(in, u)) {
    if (u.scheme.empty() || u.path.empty()) std::abort();
    std::string out;
    // Resolution is only exercised here, and its result goes unchecked.
    qv::ResolveUrl(in, "/x/../y?z", out);
  }
  return 0;
}
