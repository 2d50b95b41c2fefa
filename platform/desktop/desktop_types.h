#pragma once
// Plain value types of the desktop layer. No Qt, no X11: logic includes these.
// All coordinates are physical screen pixels of the whole desktop (the root
// window's coordinates on X11), the same units the mouse watch reports.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/geometry.h"

namespace qv {

// A top-level window of any program (an X11 window id on Linux); 0 is none.
using NativeWindow = uint64_t;

struct MonitorInfo {
  Rect full;     // the whole monitor
  Rect work;     // without panels and docks
  int dpi = 96;  // effective DPI (96 = 100 %)
  bool primary = false;
  std::string name;
};

enum class MouseEventKind { LeftDown, LeftUp, Move };

struct MouseEvent {
  MouseEventKind kind = MouseEventKind::Move;
  Point pt;             // root coordinates
  uint32_t timeMs = 0;  // the server's millisecond clock
};

struct KeyEvent {
  uint32_t vk = 0;  // virtual-key code; 0 when the key has none
  bool down = false;
  uint32_t timeMs = 0;
};

enum class PointerShape { Other, IBeam, Hand };

// Every format of a clipboard: (MIME type, bytes) in the owner's order.
struct ClipboardContent {
  std::vector<std::pair<std::string, std::string>> formats;
  bool Empty() const { return formats.empty(); }
  friend bool operator==(const ClipboardContent&, const ClipboardContent&) = default;
};

// Which desktop features this session offers. Without an X11 display (pure
// Wayland) there is no global mouse watch and no global hotkey.
struct DesktopCapabilities {
  bool selectionWatch = false;
  bool hotkeys = false;
  bool keySynthesis = false;
};

}  // namespace qv
