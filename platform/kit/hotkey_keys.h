#pragma once
// The hotkey field's view of the keyboard: which key a key code is,
// whatever modifiers are held.
#include <cstdint>

namespace qv::kit {

// The unshifted printable ASCII symbol of an X key code ('1' for the key
// that Shift turns into '!', lower-case letters), 0 when the key has none
// or the session is not X11.
int UnshiftedAsciiOfKeyCode(uint32_t keyCode);

}  // namespace qv::kit
