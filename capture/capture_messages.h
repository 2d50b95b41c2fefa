#pragma once
// Messages the capture module posts to the main window.
#include <cstdint>

namespace qv {

enum : uint32_t {
  WM_USER_MOUSE_HOOK_REINSTALL = 4025,     // reinstall the mouse watch
  WM_USER_KEYBOARD_HOOK_REINSTALL = 4026,  // reinstall the key watch (push-to-talk)
  WM_USER_SELECT_TEXT = 4027,              // payload: std::u16string, the selected text
  WM_USER_VOICE_CAPTURE_BEGIN = 4028,      // Caps Lock held: start recording
  WM_USER_VOICE_CAPTURE_END = 4029,        // Caps Lock let go after a begin: stop and recognise
};

// The capture library and the main window.
enum : uint32_t {
  WM_CAPTURE_SHOW_TOOLBAR = 2075,  // wParam x, lParam y: a region was marked, the toolbar goes there
  WM_CAPTURE_HIDE_TOOLBAR = 2076,  // the marked region went away
  WM_CAPTURE_WINDOW = 2077,        // wParam: the library's capture window
  WM_CAPTURE_FINISH_A = 1141,      // to the capture window: hand the region over...
  WM_CAPTURE_FINISH_B = 1139,      // ...and close
};

// Hotkey ids registered on the main window.
constexpr int HOTKEY_TEXT = 5024;
constexpr int HOTKEY_IMAGE = 5025;

}  // namespace qv
