#pragma once
// Virtual-key codes and hotkey modifier bits as stored in the configuration
// file; backends translate them at their edge.
#include <cstdint>
#include <string>

namespace qv {

namespace vk {
constexpr uint32_t Back = 0x08, Tab = 0x09, Return = 0x0D, Shift = 0x10, Control = 0x11, Menu = 0x12, Pause = 0x13,
                   Capital = 0x14, Escape = 0x1B, Space = 0x20, Prior = 0x21, Next = 0x22, End = 0x23, Home = 0x24,
                   Left = 0x25, Up = 0x26, Right = 0x27, Down = 0x28, Snapshot = 0x2C, Insert = 0x2D, Delete = 0x2E,
                   LWin = 0x5B, RWin = 0x5C, Apps = 0x5D, Numpad0 = 0x60, Multiply = 0x6A, Add = 0x6B, Separator = 0x6C,
                   Subtract = 0x6D, Decimal = 0x6E, Divide = 0x6F, F1 = 0x70, F24 = 0x87, NumLock = 0x90, Scroll = 0x91,
                   LShift = 0xA0, RShift = 0xA1, LControl = 0xA2, RControl = 0xA3, LMenu = 0xA4, RMenu = 0xA5, C = 0x43,
                   Q = 0x51, V = 0x56;
}  // namespace vk

// Modifier bits of a hotkey.
constexpr uint32_t MOD_ALT = 1;
constexpr uint32_t MOD_CONTROL = 2;
constexpr uint32_t MOD_SHIFT = 4;
constexpr uint32_t MOD_WIN = 8;

// The key's name as a user of a US keyboard reads it ("Q", "F2", "Page Up",
// "Num 5"); empty for a code without a name.
std::string KeyName(uint32_t vkey);

// "Ctrl +Alt +Q": Ctrl, Alt, Shift in that order, each followed by " +",
// then the key's name.
std::string GetHotkeyText(uint32_t vkey, uint32_t modifiers);

}  // namespace qv
