/*
 * Makes the X objects the backend tests look at, each on an Xlib connection of its own, so the
 * server treats it as another client. ProbeWindow's constructor sets every property first and maps
 * the window last. It then calls XSync so the server has handled all requests before the
 * constructor returns, and Iconify and Withdraw sync the same way. If no display opens, dpy_ stays
 * null, Id stays 0 and the destructor does nothing. KeyGrab holds a passive grab on the root
 * window until its destructor closes the connection.
 */
#include "tests/platform/linux/x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace qv::test {

ProbeWindow::ProbeWindow(const ProbeOptions& o) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return;
  dpy_ = dpy;
  Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), o.x, o.y, o.width, o.height, 0, 0, 0xFFFFFF);
  window_ = w;
  // XClassHint takes non-const pointers, but the strings are only read, and o outlives the call.
  XClassHint hint{const_cast<char*>(o.instance.c_str()), const_cast<char*>(o.cls.c_str())};
  XSetClassHint(dpy, w, &hint);
  // Format 8 with the byte count stores the UTF-8 title as it is, without a terminator.
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(o.title.data()),
                  static_cast<int>(o.title.size()));
  XSizeHints size{};
  // USPosition marks the position as chosen by the user, so the window manager keeps it.
  size.flags = PPosition | USPosition;
  size.x = o.x;
  size.y = o.y;
  if (o.fixedSize) {
    size.flags |= PMinSize | PMaxSize;
    size.min_width = size.max_width = o.width;
    size.min_height = size.max_height = o.height;
  }
  XSetWMNormalHints(dpy, w, &size);
  if (o.pid) {
    // Xlib takes format-32 properties as arrays of long even where long is 64 bits, hence the copy
    // into a long.
    long pid = o.pid;
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
  }
  if (o.strutBottom) {
    // A panel: the window manager leaves its strip out of the work area.
    Atom dock = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&dock), 1);
    // _NET_WM_STRUT_PARTIAL order is left, right, top, bottom, then start and end pairs. Only
    // bottom and its x range are set: x 0 with width 1600 covers 0 to 1599.
    long strut[12] = {0, 0, 0, o.strutBottom, 0, 0, 0, 0, 0, 0, o.x, o.x + o.width - 1};
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(strut), 12);
    // The older _NET_WM_STRUT takes the first four of the same values.
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(strut), 4);
  }
  if (o.cursorGlyph && o.themedCursor) {
    XDefineCursor(dpy, w, XCreateFontCursor(dpy, o.cursorGlyph));
  } else if (o.cursorGlyph) {
    // Through xcb, which the cursor-theme library does not intercept: the
    // bare core cursor, without a name.
    xcb_connection_t* c = XGetXCBConnection(dpy);
    xcb_font_t font = xcb_generate_id(c);
    // 6 is the byte length of the font name "cursor".
    xcb_open_font(c, font, 6, "cursor");
    xcb_cursor_t cursor = xcb_generate_id(c);
    // The cursor font pairs each shape with its mask in the next glyph. The foreground is black
    // and the background white.
    xcb_create_glyph_cursor(c, cursor, font, font, static_cast<uint16_t>(o.cursorGlyph),
                            static_cast<uint16_t>(o.cursorGlyph + 1), 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF);
    uint32_t value = cursor;
    xcb_change_window_attributes(c, static_cast<xcb_window_t>(w), XCB_CW_CURSOR, &value);
    xcb_flush(c);
  }
  XMapWindow(dpy, w);
  XSync(dpy, False);
}

ProbeWindow::~ProbeWindow() {
  if (!dpy_) return;
  XDestroyWindow(static_cast<Display*>(dpy_), window_);
  XCloseDisplay(static_cast<Display*>(dpy_));
}

void ProbeWindow::Iconify() {
  Display* dpy = static_cast<Display*>(dpy_);
  XIconifyWindow(dpy, window_, DefaultScreen(dpy));
  XSync(dpy, False);
}

void ProbeWindow::Withdraw() {
  Display* dpy = static_cast<Display*>(dpy_);
  XWithdrawWindow(dpy, window_, DefaultScreen(dpy));
  XSync(dpy, False);
}

KeyGrab::KeyGrab(unsigned long keysym, unsigned mask) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return;
  dpy_ = dpy;
  // Both grab modes are async, and no events are ever read on this connection; the grab only keeps
  // the key from other clients.
  XGrabKey(dpy, XKeysymToKeycode(dpy, keysym), mask, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
}

KeyGrab::~KeyGrab() {
  if (dpy_) XCloseDisplay(static_cast<Display*>(dpy_));
}

}  // namespace qv::test
