/*
 * Declares byte-oriented string helpers used across the program: prefix and suffix tests,
 * trimming, replacing, splitting, ASCII case folding and printf-style formatting.
 */
#pragma once
// Small string helpers shared by every module.
#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
// The default trim set is space, tab, CR and LF. The UTF-16 Trim has no default, so its callers
// always pass the set.
std::string_view TrimView(std::string_view s, std::string_view chars = " \t\r\n");
std::string Trim(std::string_view s, std::string_view chars = " \t\r\n");
std::u16string Trim(std::u16string_view s, std::u16string_view chars);
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to);
std::u16string ReplaceAll(std::u16string s, std::u16string_view from, std::u16string_view to);
std::vector<std::string> Split(std::string_view s, char sep);
std::string ToLowerAscii(std::string_view s);
bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b);
// printf into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// FormatV leaves ap for the caller to va_end, as Format does.
std::string FormatV(const char* fmt, va_list ap);

}  // namespace qv
