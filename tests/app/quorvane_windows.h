#pragma once
// Finding Quorvane's windows on a test desktop and working them as a person
// would (real pointer moves and clicks through xdotool). Include after
// x11_desktop.h.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace qvtest {

inline std::optional<WindowInfo> FindWindow(Desktop& desktop, const std::function<bool(const WindowInfo&)>& match) {
  for (const WindowInfo& w : desktop.Windows()) {
    if (match(w)) return w;
  }
  return std::nullopt;
}

// The toolbar: our titled window on screen, a strip 48 px high at scale 1.
inline std::optional<WindowInfo> ShownToolbar(Desktop& desktop, double scale = 1) {
  return FindWindow(desktop, [scale](const WindowInfo& w) {
    return IsOurs(w) && w.title == "Quorvane" && w.viewable && w.x > -1000 && w.height >= 40 * scale &&
           w.height <= 60 * scale && w.width > w.height;
  });
}

// The reply window: our other titled window on screen.
inline std::optional<WindowInfo> ShownReply(Desktop& desktop, Window toolbar) {
  return FindWindow(desktop, [toolbar](const WindowInfo& w) {
    return IsOurs(w) && w.title == "Quorvane" && w.viewable && w.id != toolbar && w.x > -1000 && w.width >= 300 &&
           w.height > 48;
  });
}

inline bool Click(int x, int y) {
  return Shell("timeout 30 xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1") == 0;
}

// A command's standard output (the tools here are bounded by timeout(1)).
inline std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline std::string Clipboard() { return Output("timeout 10 xclip -o -selection clipboard 2>/dev/null"); }

// Toolbar buttons (skin/main.xml): a row with an inset of 12 and 8 between
// 32-wide buttons: account picture, calendar, translate, explain, reply,
// settings, pause. The centre of button i, scaled from the bar's height (48).
inline bool ClickToolbarButton(const WindowInfo& bar, int index) {
  const double scale = bar.height / 48.0;
  return Click(bar.x + static_cast<int>((12 + index * (32 + 8) + 16) * scale), bar.y + static_cast<int>(24 * scale));
}
inline constexpr int kCalendarButton = 1;
inline constexpr int kTranslateButton = 2;
inline constexpr int kExplainButton = 3;

// Reply window buttons (skin/response.xml): the bottom row, inset 12 in the
// window and 4 in the row, right-aligned 20-wide buttons 4 apart: insert,
// copy, close. Index 0 is close, 1 copy, 2 insert.
inline bool ClickReplyButton(const WindowInfo& reply, double scale, int fromRight) {
  return Click(reply.x + reply.width - static_cast<int>((12 + 4 + fromRight * 24 + 10) * scale),
               reply.y + reply.height - static_cast<int>((12 + 12) * scale));
}
inline constexpr int kCopyButton = 1;
inline constexpr int kInsertButton = 2;
inline bool ClickCopy(const WindowInfo& reply, double scale) { return ClickReplyButton(reply, scale, kCopyButton); }

}  // namespace qvtest
