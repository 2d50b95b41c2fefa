#pragma once
// UTF-8 <-> UTF-16 conversion at the edges of the program. Malformed input
// never throws: each bad sequence becomes U+FFFD.
#include <string>
#include <string_view>

namespace qv {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// Rewrites malformed UTF-8 with U+FFFD; valid input comes back unchanged.
std::string SanitizeUtf8(std::string_view utf8);
bool IsValidUtf8(std::string_view utf8);

}  // namespace qv
