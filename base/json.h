#pragma once
// JSON value tree (nlohmann's, whose object keys stay in ascending byte order)
// plus our own compact writer with the escaping the configuration file and
// the account messages use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv {

using Json = nlohmann::json;

// Deepest nesting the reader accepts; deeper documents are refused rather
// than risking the stack in code that walks them.
constexpr int kJsonMaxDepth = 256;

// RFC 8259 reader. Returns false (and leaves out untouched) on any error,
// including nesting deeper than kJsonMaxDepth. Never throws.
bool ParseJson(std::string_view text, Json& out);
std::optional<Json> ParseJson(std::string_view text);

// Compact writer: no white space, members in ascending byte order, the two
// character escapes for " \ \b \f \n \r \t, "<" as \u003C, U+2028/U+2029
// escaped, other controls as \u00XX (upper-case hex), malformed UTF-8
// replaced by U+FFFD. Never throws.
std::string WriteJson(const Json& value);
void AppendJsonString(std::string& out, std::string_view utf8);

// Typed member readers: empty when the member is missing or of another type.
std::optional<std::string> JsonString(const Json& obj, std::string_view key);
std::optional<int64_t> JsonInt(const Json& obj, std::string_view key);
std::optional<int32_t> JsonInt32(const Json& obj, std::string_view key);
std::optional<bool> JsonBool(const Json& obj, std::string_view key);
const Json* JsonMember(const Json& obj, std::string_view key);

}  // namespace qv
