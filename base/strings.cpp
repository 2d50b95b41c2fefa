/*
 * Byte-wise string helpers for std::string and, for Trim and ReplaceAll, std::u16string. None of
 * them consult locale or encoding, so case folding touches only ASCII A to Z.
 */
#include "base/strings.h"

#include <cstdio>

namespace qv {

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool EndsWith(std::string_view s, std::string_view x) {
  return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
}

// A string that is empty or made only of trim characters gives an empty view. Otherwise the view
// points into s and is valid only as long as s is.
std::string_view TrimView(std::string_view s, std::string_view chars) {
  const size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

std::string Trim(std::string_view s, std::string_view chars) { return std::string(TrimView(s, chars)); }

std::u16string Trim(std::u16string_view s, std::u16string_view chars) {
  const size_t b = s.find_first_not_of(chars);
  if (b == std::u16string_view::npos) return {};
  const size_t e = s.find_last_not_of(chars);
  return std::u16string(s.substr(b, e - b + 1));
}

// Searching restarts after each replacement, so inserted text is never re-scanned:
// ReplaceAll("aaa", "aa", "b") gives "ba". An empty from returns s unchanged instead of matching
// forever.
template <class S, class V>
static S ReplaceAllImpl(S s, V from, V to) {
  if (from.empty()) return s;
  S out;
  out.reserve(s.size());
  size_t pos = 0;
  for (;;) {
    const size_t hit = s.find(from, pos);
    if (hit == S::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s, pos, S::npos);
  return out;
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  return ReplaceAllImpl(std::move(s), from, to);
}

std::u16string ReplaceAll(std::u16string s, std::u16string_view from, std::u16string_view to) {
  return ReplaceAllImpl(std::move(s), from, to);
}

// Every separator marks a boundary, so empty fields survive: "a,,b" gives {"a", "", "b"}, and ""
// gives {""}, never an empty vector.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t hit = s.find(sep, start);
    parts.emplace_back(s.substr(start, hit == std::string_view::npos ? std::string_view::npos : hit - start));
    if (hit == std::string_view::npos) break;
    start = hit + 1;
  }
  return parts;
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ToLowerAscii(a) == ToLowerAscii(b);
}

// The list is copied for the sizing pass because vsnprintf consumes it. The second call gets n + 1
// so its terminator lands in the slot std::string keeps after its last character. A negative
// result from a bad format, or empty output, returns an empty string.
std::string FormatV(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
  return out;
}

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = FormatV(fmt, ap);
  va_end(ap);
  return s;
}

}  // namespace qv
