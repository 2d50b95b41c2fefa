/*
 * Estimates the height of the reply window from its text before the text is laid out.
 * SplitResponseLines cuts the text into trimmed lines. MeasureTextLine gives each line's glyph
 * outline box in a fixed 14-pixel font. ComputeResponseSize turns these boxes into wrapped rows
 * and a height clamped to the layout's maximum.
 */
#include "ui/text_measure.h"

#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "platform/kit/skin.h"
#include "platform/kit/window_impl_base.h"

namespace qv::ui {

QFont ResponseMeasureFont() {
  QFont font;
  font.setFamilies(kit::FontFamilies("微软雅黑"));
  font.setPixelSize(14);
  font.setWeight(QFont::Normal);
  font.setStyle(QFont::StyleNormal);
  return font;
}

LineBox MeasureTextLine(std::u16string_view line, const QFont& font) {
  if (line.empty()) return {};
  QPainterPath path;
  path.addText(0, 0, font, QString::fromUtf16(line.data(), static_cast<qsizetype>(line.size())));
  // The size is that of the glyph outlines' bounding rectangle, not the font's advance or line
  // height.
  const QRectF bounds = path.boundingRect();
  return {bounds.width(), bounds.height()};
}

namespace {
bool IsTrimSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }
}  // namespace

std::vector<std::u16string> SplitResponseLines(std::u16string_view text) {
  std::vector<std::u16string> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  while (true) {
    // Each '\n' ends a line, so "a" followed by a break yields two lines: "a" and an empty one.
    const size_t nl = text.find(u'\n', start);
    std::u16string_view line =
        text.substr(start, nl == std::u16string_view::npos ? std::u16string_view::npos : nl - start);
    size_t b = 0, e = line.size();
    while (b < e && IsTrimSpace(line[b])) ++b;
    while (e > b && IsTrimSpace(line[e - 1])) --e;
    lines.emplace_back(line.substr(b, e - b));
    if (nl == std::u16string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

ResponseSize ComputeResponseSize(std::u16string_view text, const ResponseLayout& layout,
                                 const std::function<LineBox(std::u16string_view)>& measure) {
  // Lines are measured at the unscaled font size, and S brings them to the layout's scale, using
  // 100 percent when scalePercent is not positive.
  auto S = [&](int n) { return kit::MulDiv(n, layout.scalePercent > 0 ? layout.scalePercent : 100, 100); };
  const std::vector<std::u16string> lines = SplitResponseLines(text);
  // A single line gets more room per row than a text of several lines.
  const double factor = lines.size() == 1 ? 1.8 : 1.5;
  ResponseSize out;
  int64_t sum = 0;
  for (const std::u16string& line : lines) {
    const LineBox box = measure(line);
    const int lw = S(static_cast<int>(box.width));
    if (out.rowHeight == 0) {
      if (box.width <= 0 && box.height <= 0) continue;  // nothing measured yet: adds nothing
      // Row height comes from the first line with a non-empty box. A height of 18.3 at factor 1.5
      // gives 19 * 1.5 = 28.5, which is cut to 28 before scaling. Empty lines before that line are
      // skipped, while those after it count one row each.
      out.rowHeight = S(static_cast<int>(std::ceil(box.height) * factor));
    }
    int rows = 1;
    // A line wider than the text width wraps, so a width of 650 over 300 gives 3 rows; with no
    // positive text width every line is one row.
    if (lw > layout.textWidth && layout.textWidth > 0)
      rows = static_cast<int>(std::ceil(static_cast<double>(lw) / layout.textWidth));
    out.rows += rows;
    sum += static_cast<int64_t>(out.rowHeight) * rows;
  }
  // The sum is 64-bit so that many rows cannot overflow before the clamp to maxHeight.
  const int64_t h = sum + layout.fixedHeight;
  out.height = static_cast<int>(std::min<int64_t>(h, layout.maxHeight));
  return out;
}

}  // namespace qv::ui
