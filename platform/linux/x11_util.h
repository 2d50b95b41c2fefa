#pragma once
// Small Xlib helpers shared by the Linux backend: a non-fatal error handler
// with a per-call trap, and property readers.
#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv::x11 {

// Installs the process's non-fatal X error handler (idempotent; call again
// after a library that may have replaced it). Errors are kept for traps and
// otherwise ignored: a window may vanish between any two requests.
void InstallErrorHandler();

// Opens a connection of our own whose loss (the X server gone) is reported
// to NotifyDesktopLost instead of ending the process from whichever thread
// made the failing call, as Xlib's default does. After that the connection's
// calls return at once; loops check DesktopLost() and end.
Display* OpenDisplay(const char* name, const char* who);
// The same for a connection someone else opened (Qt's own Xlib display).
void ReportLossOf(Display* dpy, const char* who);

// Catches the errors of the requests made on `dpy` during its lifetime.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy);
  ~ErrorTrap();
  // Waits for the server to answer every request so far (XSync) and returns
  // the first error code seen on the trap's requests, 0 for none.
  int Sync();

 private:
  Display* dpy_;
  unsigned long start_;
};

Atom GetAtom(Display* dpy, const char* name);
// A window property as raw items (format 32 items are longs, as Xlib gives).
bool GetProperty(Display* dpy, Window w, Atom prop, Atom type, std::vector<unsigned char>* data, int* format,
                 unsigned long* items, Atom* actualType = nullptr);
bool GetWindowProperty(Display* dpy, Window w, Atom prop, Window* out);
bool GetCardinalList(Display* dpy, Window w, Atom prop, std::vector<long>* out);
std::string GetStringProperty(Display* dpy, Window w, Atom prop, Atom type);

}  // namespace qv::x11
