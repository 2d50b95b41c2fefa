#pragma once
namespace qv::kit {
// True when windows can be translucent: on X11 a compositing manager owns the
// _NET_WM_CM_S<screen> selection; other platforms (offscreen) compose
// themselves. QUORVANE_KIT_COMPOSITED=0/1 forces the answer.
bool CompositorRunning();
}  // namespace qv::kit
