/*
 * Converts between UTF-8 and UTF-16, and checks or repairs UTF-8. All of it runs through one
 * strict decoder that turns each ill-formed part into U+FFFD, and one encoder. Utf8ToUtf16 splits
 * code points above U+FFFF into surrogate pairs. Utf16ToUtf8 joins such pairs and replaces
 * unpaired surrogates.
 */
#include "base/utf.h"

namespace qv {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point from s at i; advances i past what was consumed.
// Follows the "maximal subpart" practice: a bad sequence consumes its valid
// prefix only, so one U+FFFD replaces each maximal ill-formed part.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  // Precondition: i < s.size(). Lead bytes C0, C1 and F5 to FF, and stray continuation bytes, take
  // the final else branch and consume one byte.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int need;
  char32_t cp;
  // lo and hi bound only the first continuation byte. E0 needs A0 or more and F0 needs 90 or more
  // to refuse overlong forms, and F4 stops at 8F so nothing exceeds U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return kReplacement;
  }
  ++i;
  for (int k = 0; k < need; ++k) {
    // On failure i stays at the offending byte, which is decoded afresh on the next call: E2 82
    // followed by A gives U+FFFD, then A.
    if (i >= s.size()) return kReplacement;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < lo || b > hi) return kReplacement;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {  // fast path for ASCII runs
      out.push_back(b);
      ++i;
      continue;
    }
    const char32_t cp = DecodeUtf8(s, i);
    // Example: U+1F600 gives v = 0xF600, so the pair is D800 + 0x3D = D83D and DC00 + 0x200 =
    // DE00.
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
        ++i;
      } else {
        c = kReplacement;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t start = i;
    const char32_t cp = DecodeUtf8(s, i);
    // DecodeUtf8 returns U+FFFD both for faults and for the well-formed bytes EF BF BD, so the
    // consumed bytes tell the two apart.
    if (cp == kReplacement && s.substr(start, i - start) != "\xEF\xBF\xBD") {
      return false;  // a fault, not a literal U+FFFD
    }
  }
  return true;
}

std::string SanitizeUtf8(std::string_view s) {
  // Valid input is copied as is. Otherwise each code point, or one U+FFFD per ill-formed part, is
  // re-encoded.
  if (IsValidUtf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    AppendUtf8(out, DecodeUtf8(s, i));
  }
  return out;
}

}  // namespace qv
