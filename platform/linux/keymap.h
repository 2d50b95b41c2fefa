#pragma once
// Virtual-key codes to X keysyms and back (US layout names).
#include <cstdint>

namespace qv::x11 {

// 0 when the code has no keysym.
unsigned long VkToKeysym(uint32_t vkey);
// 0 when the keysym has no virtual-key code.
uint32_t KeysymToVk(unsigned long keysym);

}  // namespace qv::x11
