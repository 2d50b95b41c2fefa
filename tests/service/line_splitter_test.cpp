/*
 * Tests StreamLineSplitter and DataLinePayload. The splitter buffers fed blocks and hands each
 * line-feed-terminated line to a callback, without the line feed but keeping any CR. It keeps the
 * unterminated tail for TakeRest, fails on a line longer than its cap, and stops when the callback
 * returns false. DataLinePayload accepts only lines that start exactly with "data: ".
 */
#include "service/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

std::vector<std::string> Split(const std::vector<std::string>& blocks, std::string* rest = nullptr,
                               size_t cap = kMaxStreamLine, bool* ok = nullptr) {
  StreamLineSplitter s(cap);
  std::vector<std::string> lines;
  bool all = true;
  for (const auto& b : blocks)
    all = s.Feed(b, [&](std::string_view l) {
      lines.emplace_back(l);
      return true;
    }) && all;
  if (rest) *rest = s.TakeRest();
  if (ok) *ok = all;
  return lines;
}

TEST(LineSplitter, EverySplitPointGivesTheSameLines) {
  const std::string stream = "data: {\"a\":1}\r\n\nevent: x\ndata:no-blank\ndata: \xE4\xB8\xAD\n\ndata: last";
  const std::vector<std::string> want = {"data: {\"a\":1}\r",  "", "event: x", "data:no-blank",
                                         "data: \xE4\xB8\xAD", ""};
  // i covers every first split point and j every third second one, including empty blocks;
  // "\r\n\n" and "\n\n" give the empty lines in want.
  for (size_t i = 0; i <= stream.size(); ++i) {
    for (size_t j = i; j <= stream.size(); j += 3) {
      std::string rest;
      auto got = Split({stream.substr(0, i), stream.substr(i, j - i), stream.substr(j)}, &rest);
      ASSERT_EQ(got, want) << "split at " << i << "," << j;
      ASSERT_EQ(rest, "data: last");
    }
  }
}

TEST(LineSplitter, DataLineFilter) {
  struct Case {
    const char* line;
    bool posted;
    const char* payload;
  } cases[] = {
      {"data: {\"x\":1}", true, "{\"x\":1}"},
      {"data: ", true, ""},
      {"data: x\r", true, "x\r"},
      {"data:{\"x\":1}", false, ""},
      {"", false, ""},
      {"event: message", false, ""},
      {"id: 4", false, ""},
      {"data", false, ""},
      {" data: x", false, ""},
  };
  for (const auto& c : cases) {
    auto p = DataLinePayload(c.line);
    EXPECT_EQ(p.has_value(), c.posted) << c.line;
    if (p) {
      EXPECT_EQ(*p, c.payload);
    }
  }
}

TEST(LineSplitter, LineOverTheCapFailsAndReleasesTheBuffer) {
  bool ok = true;
  std::string rest;
  // Growing across blocks without a line feed.
  Split({std::string(6, 'a'), std::string(6, 'b')}, &rest, 10, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(rest.empty());
  // One whole line in one block.
  auto lines = Split({std::string(11, 'a') + "\nshort\n"}, nullptr, 10, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(lines.empty());
  // At the cap is fine.
  lines = Split({std::string(5, 'a'), std::string(5, 'b') + "\n"}, nullptr, 10, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(lines, std::vector<std::string>{"aaaaabbbbb"});
}

TEST(LineSplitter, StoppingDropsTheRestOfTheBlock) {
  StreamLineSplitter s;
  std::vector<std::string> lines;
  const bool ok = s.Feed("one\ntwo\nthree\n", [&](std::string_view l) {
    lines.emplace_back(l);
    // The callback returns false on the second line, so "three" is never delivered, and a later
    // Feed also returns false.
    return lines.size() < 2;
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(s.Feed("four\n", [&](std::string_view) { return true; }));
}

}  // namespace
}  // namespace qv
