#include "capture/push_to_talk.h"

#include <chrono>

#include "base/diag.h"
#include "platform/core/messages.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/vk.h"

namespace qv {

namespace {
constexpr uint32_t kHoldMs = 1000;
constexpr auto kSlowCall = std::chrono::milliseconds(500);
}  // namespace

bool PushToTalk::Install() {
  Uninstall();
  installed_ = input_.StartKeyWatch([this](const KeyEvent& ev) { OnKey(ev); });
  return installed_;
}

void PushToTalk::Uninstall() {
  if (installed_) input_.StopKeyWatch();
  installed_ = false;
  downTick_ = 0;
  begun_ = false;
}

void PushToTalk::OnKey(const KeyEvent& ev) {
  const auto entry = std::chrono::steady_clock::now();
  if (ev.vk == vk::Capital) {
    if (ev.down) {
      if (downTick_ == 0) {
        downTick_ = ev.timeMs ? ev.timeMs : 1;
      } else if (!begun_ && ev.timeMs - downTick_ > kHoldMs) {
        begun_ = true;
        Post<WM_USER_VOICE_CAPTURE_BEGIN>(main_);
      }
    } else {
      downTick_ = 0;
      if (begun_) {
        begun_ = false;
        Post<WM_USER_VOICE_CAPTURE_END>(main_);
        // The hold toggled Caps Lock like any press; someone who held the
        // key to talk should not go on typing in capitals. One more tap
        // puts the lock back (the watch sees that tap as a short press).
        input_.SendKey(vk::Capital, true);
        input_.SendKey(vk::Capital, false);
      }
    }
  }
  if (std::chrono::steady_clock::now() - entry > kSlowCall) {
    DiagWrite("Quorvane key watch slow; reinstalling\n");
    Post<WM_USER_KEYBOARD_HOOK_REINSTALL>(main_);
  }
}

}  // namespace qv
