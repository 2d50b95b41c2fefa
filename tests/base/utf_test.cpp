/*
 * Checks the UTF-8 and UTF-16 converters with a round trip through one-, two-, three- and
 * four-byte characters, and shows how truncated, overlong, out-of-range and surrogate input
 * becomes U+FFFD in either direction.
 */
#include <gtest/gtest.h>

#include "base/utf.h"

using namespace qv;

TEST(Utf, RoundTripsEveryPlane) {
  const std::string s = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";  // a é 中 😀 z
  const std::u16string w = Utf8ToUtf16(s);
  // The four-byte character becomes a surrogate pair in UTF-16.
  EXPECT_EQ(w, u"a\u00e9\u4e2d\U0001F600z");
  EXPECT_EQ(Utf16ToUtf8(w), s);
}

TEST(Utf, MalformedInputBecomesReplacement) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},                              // truncated at the end
      {"\xE4\xB8z", u"\uFFFDz"},                          // truncated in the middle: one replacement
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  // A truncated but otherwise valid prefix costs one replacement; in the surrogate, overlong and
  // out-of-range cases every byte gets its own.
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
  EXPECT_FALSE(IsValidUtf8("\xE4\xB8"));
  EXPECT_FALSE(IsValidUtf8("\xF0\xA9\xB8"));  // three bytes of a four-byte character
  // SanitizeUtf8 goes from UTF-8 to UTF-8, writing the replacement character in its three-byte
  // form.
  EXPECT_EQ(SanitizeUtf8("\xF0\xA9\xB8"), "\xEF\xBF\xBD");
  EXPECT_TRUE(IsValidUtf8("\xEF\xBF\xBD"));
  EXPECT_EQ(SanitizeUtf8("x\xFFy"), "x\xEF\xBF\xBDy");
}

TEST(Utf, LoneSurrogatesBecomeReplacement) {
  std::u16string lone = u"a";
  lone.push_back(char16_t(0xD800));
  lone.push_back(u'b');
  lone.push_back(char16_t(0xDC00));
  // Unpaired high and low surrogates both become the replacement character, and the b between them
  // is kept.
  EXPECT_EQ(Utf16ToUtf8(lone),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}
