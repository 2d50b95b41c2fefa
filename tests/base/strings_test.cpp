/*
 * Checks the string helpers, Base64 encoding and decoding, and the diagnostic writer against
 * literal expected outputs: trimming, replacing, splitting and formatting; round trips at every
 * padding length along with rejected input; and escaping of control characters with a cap on line
 * length.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/diag.h"
#include "base/strings.h"

using namespace qv;

TEST(Strings, Helpers) {
  EXPECT_EQ(Trim("  a b \r\n"), "a b");
  // The second argument is the set of characters to trim, which here includes the ideographic
  // space U+3000.
  EXPECT_EQ(Trim(u" \u3000x\u3000", u" \u3000"), u"x");
  // Matches are replaced left to right without rescanning the inserted text, so the three X's
  // become three "yy".
  EXPECT_EQ(ReplaceAll("aXbXX", "X", "yy"), "ayybyyyy");
  // An empty pattern leaves the input unchanged.
  EXPECT_EQ(ReplaceAll(std::string("abc"), "", "z"), "abc");
  // Adjacent separators produce an empty field, which is kept.
  EXPECT_EQ(Split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Format("%s-%d", "x", 7), "x-7");
  EXPECT_TRUE(EqualsIgnoreCaseAscii("Location", "lOCATION"));
}

TEST(Base64, RoundTripAndRejects) {
  // Lengths 0 to 4 cover every padding case, and the last string is built with an explicit length
  // so its NUL byte is data rather than a terminator.
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xff\x10", 3)}) {
    auto back = Base64Decode(Base64Encode(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(Base64Decode("Zm9v\nYmE="), "fooba");
  // A character outside the alphabet makes the whole decode fail, and so does a single leftover
  // character.
  EXPECT_FALSE(Base64Decode("Zm9v!"));
  EXPECT_FALSE(Base64Decode("Z"));
}

// A diagnostic may quote a peer: its control characters arrive escaped and a
// huge value is cut, so a line stays one bounded line.
TEST(Diag, ControlCharactersAreEscapedAndLinesBounded) {
  setenv("QUORVANE_DEBUG", "1", 1);  // read on every write
  testing::internal::CaptureStderr();
  DiagWrite("Quorvane account message \"a\x1b[2Jb\nQuorvane forged\r\" not taken\n");
  DiagWrite("Quorvane long " + std::string(64 * 1024, 'x') + "\n");
  const std::string out = testing::internal::GetCapturedStderr();
  unsetenv("QUORVANE_DEBUG");
  // If there is no newline, npos + 1 wraps to 0, so the assertion catches output that has none.
  const size_t first = out.find('\n') + 1;
  ASSERT_GT(first, 0u);
  EXPECT_EQ(out.substr(0, first), "Quorvane account message \"a\\x1B[2Jb\\x0AQuorvane forged\\x0D\" not taken\n");
  const std::string second = out.substr(first);
  // The 64 KiB value must be cut so the whole line stays under 4200 bytes.
  EXPECT_LT(second.size(), 4200u);
  EXPECT_EQ(second.find('\n'), second.size() - 1);  // one line
}
