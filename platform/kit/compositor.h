#pragma once
class QPoint;
class QWidget;
namespace qv::kit {
// True when windows can be translucent: on X11 a compositing manager owns the
// _NET_WM_CM_S<screen> selection; other platforms (offscreen) compose
// themselves. QUORVANE_KIT_COMPOSITED=0/1 forces the answer.
bool CompositorRunning();
// Keeps a top-level window out of the taskbar and pager (X11 only; tool
// windows). Works before and after the window is mapped.
void SetSkipTaskbar(QWidget* top, bool skip);
// Keeps the window manager from giving a top-level window the focus (X11):
// without WM_TAKE_FOCUS in its protocols (Qt always offers it) a window whose
// input hint is false is never focused, not even by a click.
void SetTakesNoFocus(QWidget* top);
// Whether the window's _NET_WM_STATE holds _NET_WM_STATE_SKIP_TASKBAR (X11).
bool HasSkipTaskbar(QWidget* top);
// Where the X server has a shown top-level window's top-left corner on the
// root window (its own window, whatever frame the window manager put around
// it): one round trip. False off X11 or when the server cannot say.
bool ServerRootPosition(QWidget* top, QPoint* pos);
}  // namespace qv::kit
