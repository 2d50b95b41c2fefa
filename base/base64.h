#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qv {

std::string Base64Encode(std::string_view bytes);
// Standard alphabet; white space is skipped, padding optional. Empty when the
// text holds any other character.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace qv
