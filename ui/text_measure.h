#pragma once
// Sizing the reply window to its text: every line is measured as the
// outline of its glyphs (a painter path), as wide and as high as the ink.
#include <QFont>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::ui {

struct LineBox {
  double width = 0;
  double height = 0;
};

// The font the reply text is measured with: 微软雅黑 at 14 pixels, or the
// desktop's CJK-capable sans-serif families when that face is missing.
QFont ResponseMeasureFont();
// Bounds of the line's outline at origin 0,0.
LineBox MeasureTextLine(std::u16string_view line, const QFont& font);

// Lines of a text: split at every "\n", each trimmed of white space
// (carriage returns included) at both ends; empty lines are kept. An empty
// text has no lines.
std::vector<std::u16string> SplitResponseLines(std::u16string_view text);

struct ResponseLayout {
  int textWidth = 0;    // width available to a row, pixels
  int fixedHeight = 0;  // toolbar row and insets, pixels
  int maxHeight = 0;    // cap, pixels
  int scalePercent = 100;
};

struct ResponseSize {
  int rowHeight = 0;  // 0 when no line had ink
  int rows = 0;       // rows counted (wrapped lines count several)
  int height = 0;
};

// Height for a text. Row height: from the first line with ink, its
// ceil(height) times 1.8 for a one-line text or 1.5 otherwise, scaled;
// lines before it add nothing; a line adds one row, or ceil(width / text
// width) rows when wider than the text width.
ResponseSize ComputeResponseSize(std::u16string_view text, const ResponseLayout& layout,
                                 const std::function<LineBox(std::u16string_view)>& measure);

}  // namespace qv::ui
