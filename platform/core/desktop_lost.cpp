/*
 * Two process-wide atomics hold the window to close and whether the loss was reported, so only the
 * first NotifyDesktopLost logs and posts WM_CLOSE.
 */
#include "platform/core/desktop_lost.h"

#include <atomic>

#include "base/diag.h"

namespace qv {
namespace {
std::atomic<WindowHandle> gTarget{0};
std::atomic<bool> gLost{false};
}  // namespace

void SetDesktopLostTarget(WindowHandle window) { gTarget = window; }

void NotifyDesktopLost(const char* who) {
  if (gLost.exchange(true)) return;
  DiagWrite(std::string("Quorvane the X connection broke (") + who + "): closing\n");
  if (const WindowHandle w = gTarget.load()) Post<WM_CLOSE>(w);
}

bool DesktopLost() { return gLost.load(); }

}  // namespace qv
