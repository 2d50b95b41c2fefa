#include "platform/linux/keymap.h"

#include <X11/keysym.h>

#include "platform/desktop/vk.h"

namespace qv::x11 {
namespace {

struct Pair {
  uint32_t vk;
  unsigned long sym;
};

constexpr Pair kTable[] = {
    {vk::Back, XK_BackSpace},
    {vk::Tab, XK_Tab},
    {vk::Return, XK_Return},
    {vk::Shift, XK_Shift_L},
    {vk::Control, XK_Control_L},
    {vk::Menu, XK_Alt_L},
    {vk::Pause, XK_Pause},
    {vk::Capital, XK_Caps_Lock},
    {vk::Escape, XK_Escape},
    {vk::Space, XK_space},
    {vk::Prior, XK_Prior},
    {vk::Next, XK_Next},
    {vk::End, XK_End},
    {vk::Home, XK_Home},
    {vk::Left, XK_Left},
    {vk::Up, XK_Up},
    {vk::Right, XK_Right},
    {vk::Down, XK_Down},
    {vk::Snapshot, XK_Print},
    {vk::Insert, XK_Insert},
    {vk::Delete, XK_Delete},
    {vk::LWin, XK_Super_L},
    {vk::RWin, XK_Super_R},
    {vk::Apps, XK_Menu},
    {vk::Multiply, XK_KP_Multiply},
    {vk::Add, XK_KP_Add},
    {vk::Separator, XK_KP_Separator},
    {vk::Subtract, XK_KP_Subtract},
    {vk::Decimal, XK_KP_Decimal},
    {vk::Divide, XK_KP_Divide},
    {vk::NumLock, XK_Num_Lock},
    {vk::Scroll, XK_Scroll_Lock},
    {vk::LShift, XK_Shift_L},
    {vk::RShift, XK_Shift_R},
    {vk::LControl, XK_Control_L},
    {vk::RControl, XK_Control_R},
    {vk::LMenu, XK_Alt_L},
    {vk::RMenu, XK_Alt_R},
    {0xBA, XK_semicolon},
    {0xBB, XK_equal},
    {0xBC, XK_comma},
    {0xBD, XK_minus},
    {0xBE, XK_period},
    {0xBF, XK_slash},
    {0xC0, XK_grave},
    {0xDB, XK_bracketleft},
    {0xDC, XK_backslash},
    {0xDD, XK_bracketright},
    {0xDE, XK_apostrophe},
};

}  // namespace

unsigned long VkToKeysym(uint32_t k) {
  if (k >= 'A' && k <= 'Z') return XK_a + (k - 'A');
  if (k >= '0' && k <= '9') return XK_0 + (k - '0');
  if (k >= vk::F1 && k <= vk::F24) return XK_F1 + (k - vk::F1);
  if (k >= vk::Numpad0 && k <= vk::Numpad0 + 9) return XK_KP_0 + (k - vk::Numpad0);
  for (const auto& p : kTable)
    if (p.vk == k) return p.sym;
  return 0;
}

uint32_t KeysymToVk(unsigned long s) {
  if (s >= XK_a && s <= XK_z) return 'A' + static_cast<uint32_t>(s - XK_a);
  if (s >= XK_A && s <= XK_Z) return 'A' + static_cast<uint32_t>(s - XK_A);
  if (s >= XK_0 && s <= XK_9) return '0' + static_cast<uint32_t>(s - XK_0);
  if (s >= XK_F1 && s <= XK_F24) return vk::F1 + static_cast<uint32_t>(s - XK_F1);
  if (s >= XK_KP_0 && s <= XK_KP_9) return vk::Numpad0 + static_cast<uint32_t>(s - XK_KP_0);
  if (s == XK_Shift_R) return vk::Shift;
  if (s == XK_Control_R) return vk::Control;
  if (s == XK_Alt_R || s == XK_ISO_Level3_Shift) return vk::Menu;
  for (const auto& p : kTable)
    if (p.sym == s) return p.vk;
  return 0;
}

}  // namespace qv::x11
