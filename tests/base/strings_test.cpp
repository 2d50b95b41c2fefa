#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "base/diag.h"
#include "base/strings.h"

using namespace qv;

TEST(Strings, Helpers) {
  EXPECT_EQ(Trim("  a b \r\n"), "a b");
  EXPECT_EQ(Trim(u" \u3000x\u3000", u" \u3000"), u"x");
  EXPECT_EQ(ReplaceAll("aXbXX", "X", "yy"), "ayybyyyy");
  EXPECT_EQ(ReplaceAll(std::string("abc"), "", "z"), "abc");
  EXPECT_EQ(Split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Format("%s-%d", "x", 7), "x-7");
  EXPECT_TRUE(EqualsIgnoreCaseAscii("Location", "lOCATION"));
}

TEST(Base64, RoundTripAndRejects) {
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xff\x10", 3)}) {
    auto back = Base64Decode(Base64Encode(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(Base64Decode("Zm9v\nYmE="), "fooba");
  EXPECT_FALSE(Base64Decode("Zm9v!"));
  EXPECT_FALSE(Base64Decode("Z"));
}

namespace {
std::vector<std::string> g_diagLines;
void CaptureDiag(std::string_view line) { g_diagLines.emplace_back(line); }
}  // namespace

// A diagnostic may quote a peer: its control characters arrive escaped and a
// huge value is cut, so a line stays one bounded line.
TEST(Diag, ControlCharactersAreEscapedAndLinesBounded) {
  g_diagLines.clear();
  SetDiagSink(CaptureDiag);
  Diag("Quorvane account message \"%s\" not taken\n", "a\x1b[2Jb\nQuorvane forged\r");
  Diag("Quorvane long %s\n", std::string(64 * 1024, 'x').c_str());
  SetDiagSink(nullptr);
  ASSERT_EQ(g_diagLines.size(), 2u);
  EXPECT_EQ(g_diagLines[0], "Quorvane account message \"a\\x1B[2Jb\\x0AQuorvane forged\\x0D\" not taken\n");
  EXPECT_LT(g_diagLines[1].size(), 4200u);
  EXPECT_EQ(g_diagLines[1].back(), '\n');
}
