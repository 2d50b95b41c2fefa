/*
 * Turns the configuration file's virtual-key codes into readable key names and hotkey labels.
 * KeyName handles each code on its own, and GetHotkeyText puts the set modifier names in front of
 * it.
 */
#include "platform/desktop/vk.h"

namespace qv {

std::string KeyName(uint32_t k) {
  // Digit and letter codes equal their upper-case ASCII characters, so the code itself is the
  // name: 0x51 gives "Q".
  if ((k >= '0' && k <= '9') || (k >= 'A' && k <= 'Z')) return std::string(1, static_cast<char>(k));
  // The function keys run in one block from F1 to F24, so the offset names them: 0x71 is 0x70 + 1,
  // which gives "F2".
  if (k >= vk::F1 && k <= vk::F24) return "F" + std::to_string(k - vk::F1 + 1);
  // The ten numeric-pad digits follow Numpad0, so 0x65 gives "Num 5".
  if (k >= vk::Numpad0 && k <= vk::Numpad0 + 9) return "Num " + std::to_string(k - vk::Numpad0);
  switch (k) {
    case vk::Back: return "Backspace";
    case vk::Tab: return "Tab";
    case vk::Return: return "Enter";
    case vk::Shift:
    case vk::LShift: return "Shift";
    case vk::RShift: return "Right Shift";
    case vk::Control:
    case vk::LControl: return "Ctrl";
    case vk::RControl: return "Right Ctrl";
    case vk::Menu:
    case vk::LMenu: return "Alt";
    case vk::RMenu: return "Right Alt";
    case vk::Pause: return "Pause";
    case vk::Capital: return "Caps Lock";
    case vk::Escape: return "Esc";
    case vk::Space: return "Space";
    case vk::Prior: return "Page Up";
    case vk::Next: return "Page Down";
    case vk::End: return "End";
    case vk::Home: return "Home";
    case vk::Left: return "Left";
    case vk::Up: return "Up";
    case vk::Right: return "Right";
    case vk::Down: return "Down";
    case vk::Snapshot: return "Sys Req";
    case vk::Insert: return "Insert";
    case vk::Delete: return "Delete";
    case vk::Multiply: return "Num *";
    case vk::Add: return "Num +";
    case vk::Subtract: return "Num -";
    case vk::Decimal: return "Num Del";
    case vk::Divide: return "/";
    case vk::NumLock: return "Num Lock";
    case vk::Scroll: return "Scroll Lock";
    // These punctuation codes name the character the key prints on a US layout.
    case 0xBA: return ";";
    case 0xBB: return "=";
    case 0xBC: return ",";
    case 0xBD: return "-";
    case 0xBE: return ".";
    case 0xBF: return "/";
    case 0xC0: return "`";
    case 0xDB: return "[";
    case 0xDC: return "\\";
    case 0xDD: return "]";
    case 0xDE: return "'";
    // An empty name tells callers that the code has none.
    default: return {};
  }
}

std::string GetHotkeyText(uint32_t vkey, uint32_t modifiers) {
  std::string text;
  // The order is fixed, Ctrl, then Alt, then Shift, whatever the bit order: modifiers 3 (Ctrl and
  // Alt) with 'Q' gives "Ctrl +Alt +Q".
  if (modifiers & MOD_CONTROL) text += "Ctrl +";
  if (modifiers & MOD_ALT) text += "Alt +";
  if (modifiers & MOD_SHIFT) text += "Shift +";
  return text + KeyName(vkey);
}

}  // namespace qv
