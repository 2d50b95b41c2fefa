#include "platform/kit/hotkey_keys.h"

#include <QGuiApplication>
// X11 after Qt: Xlib defines macros (Bool, Status) that break Qt headers.
#include <X11/XKBlib.h>

namespace qv::kit {

int UnshiftedAsciiOfKeyCode(uint32_t keyCode) {
#if QT_CONFIG(xcb)
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->display() || keyCode < 8 || keyCode > 255) return 0;
  // Group 0, level 0: the symbol with no modifier held.
  const KeySym sym = XkbKeycodeToKeysym(x11->display(), static_cast<KeyCode>(keyCode), 0, 0);
  return sym >= 0x20 && sym <= 0x7E ? static_cast<int>(sym) : 0;
#else
  (void)keyCode;
  return 0;
#endif
}

}  // namespace qv::kit
