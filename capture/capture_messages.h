#pragma once
// Messages the capture module posts to the main window.
#include <cstdint>

namespace qv {

enum : uint32_t {
  WM_USER_MOUSE_HOOK_REINSTALL = 4025,     // reinstall the mouse watch
  WM_USER_KEYBOARD_HOOK_REINSTALL = 4026,  // reinstall the key watch (push-to-talk)
  WM_USER_SELECT_TEXT = 4027,              // payload: std::u16string, the selected text
};

// Hotkey ids registered on the main window.
constexpr int HOTKEY_TEXT = 5024;
constexpr int HOTKEY_IMAGE = 5025;

}  // namespace qv
