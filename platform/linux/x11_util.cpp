#include "platform/linux/x11_util.h"

#include <X11/Xatom.h>

#include <mutex>

#include "platform/core/desktop_lost.h"

namespace qv::x11 {
namespace {

struct ErrorRecord {
  Display* dpy;
  unsigned long serial;
  int code;
};

std::mutex gErrorMutex;
std::vector<ErrorRecord> gErrors;  // kept only while a trap is open
int gOpenTraps = 0;

int OnXError(Display* dpy, XErrorEvent* ev) {
  std::lock_guard lock(gErrorMutex);
  if (gOpenTraps > 0) gErrors.push_back({dpy, ev->serial, ev->error_code});
  return 0;
}

// Xlib calls this first, then the connection's exit handler; with both of
// ours, nothing calls exit() while other threads still run.
int OnIoError(Display*) { return 0; }

void OnIoExit(Display*, void* who) { NotifyDesktopLost(static_cast<const char*>(who)); }

}  // namespace

void InstallErrorHandler() {
  // XSetErrorHandler is process-wide; ours never ends the program.
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnIoError);
}

Display* OpenDisplay(const char* name, const char* who) {
  Display* dpy = XOpenDisplay(name);
  if (dpy) ReportLossOf(dpy, who);
  return dpy;
}

void ReportLossOf(Display* dpy, const char* who) { XSetIOErrorExitHandler(dpy, OnIoExit, const_cast<char*>(who)); }

ErrorTrap::ErrorTrap(Display* dpy) : dpy_(dpy), start_(NextRequest(dpy)) {
  std::lock_guard lock(gErrorMutex);
  ++gOpenTraps;
}

ErrorTrap::~ErrorTrap() {
  std::lock_guard lock(gErrorMutex);
  if (--gOpenTraps == 0) gErrors.clear();
}

int ErrorTrap::Sync() {
  XSync(dpy_, False);
  std::lock_guard lock(gErrorMutex);
  for (const auto& e : gErrors)
    if (e.dpy == dpy_ && e.serial >= start_) return e.code;
  return 0;
}

Atom GetAtom(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

bool GetProperty(Display* dpy, Window w, Atom prop, Atom type, std::vector<unsigned char>* data, int* format,
                 unsigned long* items, Atom* actualType) {
  Atom actual = None;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  *items = 0;
  if (XGetWindowProperty(dpy, w, prop, 0, 1 << 20, False, type, &actual, format, items, &after, &raw) != Success) {
    return false;
  }
  if (actualType) *actualType = actual;
  if (!raw || actual == None) {
    if (raw) XFree(raw);
    return false;
  }
  size_t unit = *format == 32 ? sizeof(long) : static_cast<size_t>(*format / 8);
  data->assign(raw, raw + unit * *items);
  XFree(raw);
  return true;
}

bool GetWindowProperty(Display* dpy, Window w, Atom prop, Window* out) {
  std::vector<unsigned char> data;
  int format = 0;
  unsigned long items = 0;
  if (!GetProperty(dpy, w, prop, XA_WINDOW, &data, &format, &items) || format != 32 || items < 1) return false;
  *out = static_cast<Window>(reinterpret_cast<const long*>(data.data())[0]);
  return true;
}

bool GetCardinalList(Display* dpy, Window w, Atom prop, std::vector<long>* out) {
  std::vector<unsigned char> data;
  int format = 0;
  unsigned long items = 0;
  if (!GetProperty(dpy, w, prop, XA_CARDINAL, &data, &format, &items) || format != 32) return false;
  const long* v = reinterpret_cast<const long*>(data.data());
  out->assign(v, v + items);
  return true;
}

std::string GetStringProperty(Display* dpy, Window w, Atom prop, Atom type) {
  std::vector<unsigned char> data;
  int format = 0;
  unsigned long items = 0;
  if (!GetProperty(dpy, w, prop, type, &data, &format, &items) || format != 8) return {};
  return std::string(data.begin(), data.end());
}

}  // namespace qv::x11
