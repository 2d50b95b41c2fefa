#pragma once
// Push-to-talk on Caps Lock: holding the key for more than a second asks the
// main window to start recording (4028), letting go after that asks it to stop
// and recognise (4029). The key is never taken from other programs. The
// desktop's key watch repeats a held Caps Lock like any other key (X11 itself
// does not), and that repeat is what tells "held" from "tapped".
#include <atomic>
#include <cstdint>

#include "platform/core/messages.h"
#include "platform/desktop/desktop_types.h"

namespace qv {

class DesktopInput;

class PushToTalk {
 public:
  explicit PushToTalk(DesktopInput& input) : input_(input) {}
  void SetMainWindow(WindowHandle main) { main_ = main; }

  // (Re)starts the key watch; false when the session cannot watch keys.
  bool Install();
  void Uninstall();
  bool Installed() const { return installed_; }

  // One key event from the watch (UI thread).
  void OnKey(const KeyEvent& ev);

 private:
  DesktopInput& input_;
  std::atomic<WindowHandle> main_{0};
  bool installed_ = false;
  uint32_t downTick_ = 0;  // server time of the press's first key-down; 0 while up
  bool begun_ = false;
};

}  // namespace qv
