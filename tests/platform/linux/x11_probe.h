#pragma once
// Plain X windows for the backend's tests, made on a connection of their
// own (kept apart from the test code so Xlib's macros stay out of it).
#include <string>

namespace qv::test {

struct ProbeOptions {
  std::string title;     // UTF-8, as _NET_WM_NAME
  std::string instance;  // WM_CLASS
  std::string cls;
  int x = 0, y = 0, width = 300, height = 200;
  bool fixedSize = false;
  long pid = 0;              // _NET_WM_PID when not 0
  unsigned cursorGlyph = 0;  // a core cursor-font glyph (152 xterm, 60 hand2, 68 left_ptr)
  bool themedCursor = true;  // false: no cursor theme, the bare core cursor
  int strutBottom = 0;       // a dock reserving this many pixels at the bottom
};

class ProbeWindow {
 public:
  explicit ProbeWindow(const ProbeOptions& options);
  ~ProbeWindow();
  unsigned long Id() const { return window_; }
  void Iconify();
  // Unmaps the window as a program hides it (withdrawn, not minimised).
  void Withdraw();

 private:
  void* dpy_ = nullptr;
  unsigned long window_ = 0;
};

// Another program's hold on a key combination: a passive grab of the key
// with the modifier mask (X11 masks) on a connection of its own.
class KeyGrab {
 public:
  KeyGrab(unsigned long keysym, unsigned mask);
  ~KeyGrab();

 private:
  void* dpy_ = nullptr;
};

}  // namespace qv::test
