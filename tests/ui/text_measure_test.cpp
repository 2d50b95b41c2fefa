// Sizing the reply window to its text.
#include <gtest/gtest.h>

#include "ui/text_measure.h"

using namespace qv::ui;

namespace {

// Ten pixels a character, 19.2 pixels high: a row is ceil(19.2) = 20 high
// before the factor.
LineBox FakeMeasure(std::u16string_view line) {
  // An empty line measures nothing, so it contributes no row width or height.
  if (line.empty()) return {};
  return {10.0 * static_cast<double>(line.size()), 19.2};
}

// The cap scales with the factor: 480 at 100 % and 960 at 200 %.
ResponseLayout Layout(int scale = 100) {
  ResponseLayout l;
  l.textWidth = 256;
  l.fixedHeight = 64;
  l.maxHeight = 480 * scale / 100;
  l.scalePercent = scale;
  return l;
}

}  // namespace

// A row is ceil(19.2) = 20, times 1.8 for single-line text (36) or 1.5 for multi-line text (30).
// For example, 60 x is 600 px; 600/256 is about 2.34, so it takes 3 rows of 36, giving 108. 25 x
// is 250 px, under 256, so one row; 26 x is 260 px, so two rows.
TEST(ResponseSizing, RowsFactorsAndCap) {
  struct Case {
    const char* what;
    std::u16string text;
    int rowHeight;
    int height;
  };
  const Case cases[] = {
      {"one line uses 1.8", u"abc", 36, 64 + 36},
      {"two lines use 1.5 for every row", u"abc\ndef", 30, 64 + 60},
      {"empty text: toolbar row and insets only", u"", 0, 64},
      {"leading empty lines add nothing", u"\n\nabc", 30, 64 + 30},
      {"an empty line after the first measured one adds a row", u"abc\n\ndef", 30, 64 + 90},
      {"white space and CR are trimmed; a blank line is empty", u"  abc \r\n \t\r\nxyz", 30, 64 + 90},
      {"a line wider than the text width takes ceil(w / tw) rows", std::u16string(60, u'x'), 36, 64 + 3 * 36},
      {"a line narrower than the text width is one row", u"abc\n" + std::u16string(25, u'x'), 30, 64 + 60},
      {"a line just wider than the text width is two rows", u"abc\n" + std::u16string(26, u'x'), 30, 64 + 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ResponseSize s = ComputeResponseSize(c.text, Layout(), FakeMeasure);
    EXPECT_EQ(s.rowHeight, c.rowHeight);
    EXPECT_EQ(s.height, c.height);
  }
  std::u16string many;
  for (int i = 0; i < 40; ++i) many += u"line\n";
  // 40 lines of 30 plus 64 would be 1264, so the 480 cap applies.
  EXPECT_EQ(ComputeResponseSize(many, Layout(), FakeMeasure).height, 480);
}

TEST(ResponseSizing, ScaledRowsAndWidths) {
  // At 200 % the measured width doubles before it is compared, and the row
  // height is scaled after the factor.
  ResponseLayout l = Layout(200);
  l.textWidth = 512;
  const ResponseSize one = ComputeResponseSize(u"abc", l, FakeMeasure);
  // 20 × 1.8 = 36, then doubled for 200 % gives 72.
  EXPECT_EQ(one.rowHeight, 72);
  const ResponseSize wide = ComputeResponseSize(std::u16string(30, u'x'), l, FakeMeasure);  // 600 px -> 2 rows
  EXPECT_EQ(wide.rows, 2);
}

TEST(ResponseSizing, SplitKeepsEmptyLinesAndHasNoneForEmptyText) {
  EXPECT_TRUE(SplitResponseLines(u"").empty());
  // CR is dropped and surrounding spaces are trimmed. A trailing newline leaves a final empty
  // line.
  EXPECT_EQ(SplitResponseLines(u"a\r\n\r\n b "), (std::vector<std::u16string>{u"a", u"", u"b"}));
  EXPECT_EQ(SplitResponseLines(u"x\n"), (std::vector<std::u16string>{u"x", u""}));
}

TEST(ResponseSizing, PathMeasurementFollowsTheInk) {
  // Uses the real font, so the bounds are loose ranges rather than exact pixels.
  const QFont font = ResponseMeasureFont();
  const LineBox empty = MeasureTextLine(u"", font);
  EXPECT_EQ(empty.width, 0);
  EXPECT_EQ(empty.height, 0);
  const LineBox two = MeasureTextLine(u"友好", font);
  const LineBox four = MeasureTextLine(u"友好友好", font);
  EXPECT_GT(two.height, 8);
  EXPECT_LT(two.height, 30);
  // Four characters must measure well over twice the ink of two, allowing for spacing differences.
  EXPECT_GT(four.width, two.width * 1.6);
  // Spaces have no outline: a line of them measures nothing.
  EXPECT_EQ(MeasureTextLine(u"   ", font).width, 0);
}
