/*
 * Converts the fuzz bytes from UTF-8 to UTF-16 and back. The result must be valid UTF-8, must
 * equal the input whenever the input was valid, and must match what the sanitizer makes of the
 * input.
 */
#include <cstdlib>

#include "base/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::u16string w = qv::Utf8ToUtf16(in);
  const std::string back = qv::Utf16ToUtf8(w);
  if (!qv::IsValidUtf8(back)) std::abort();
  if (qv::IsValidUtf8(in) && back != in) std::abort();
  if (qv::SanitizeUtf8(in) != back) std::abort();
  // Arbitrary UTF-16 (pairs of bytes) must also convert to valid UTF-8.
  std::u16string raw(size / 2, u'\0');
  // Bytes are paired little-endian, and an odd last byte is left out.
  for (size_t i = 0; i + 1 < size; i += 2) raw[i / 2] = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  if (!qv::IsValidUtf8(qv::Utf16ToUtf8(raw))) std::abort();
  return 0;
}
