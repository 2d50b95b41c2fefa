/*
 * Reads other programs' selections on a display connection this class opens for itself, with a
 * private window as the conversion target. Every public read takes mutex_ and returns early when
 * the connection failed to open. It also checks that the selection has an owner before calling
 * Convert. Convert requests a conversion into a property on the window, waits for SelectionNotify
 * and collects the bytes, piece by piece when the owner answers with INCR. ReadAll builds a
 * ClipboardContent from the TARGETS list, skipping protocol targets and redundant image formats.
 */
#include "platform/linux/x11_selection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/core/desktop_lost.h"
#include "platform/linux/x11_util.h"

namespace qv::x11 {
namespace {
using Clock = std::chrono::steady_clock;
// 64 MiB; an INCR transfer that grows past this is abandoned.
constexpr size_t kMaxSelectionBytes = 64 << 20;  // a runaway owner is cut off here
}  // namespace

SelectionReader::SelectionReader(const std::string& display) {
  // A failed open leaves dpy_ null, and every method then returns empty or false.
  dpy_ = OpenDisplay(display.c_str(), "selection reader");
  if (!dpy_) return;
  window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, 0, 0);
  // PropertyChangeMask brings the PropertyNotify events that drive INCR reads.
  XSelectInput(dpy_, window_, PropertyChangeMask);
  XSync(dpy_, False);
}

SelectionReader::~SelectionReader() {
  if (!dpy_) return;
  XDestroyWindow(dpy_, window_);
  XCloseDisplay(dpy_);
}

bool SelectionReader::WaitEvent(int type, int timeoutMs, void* event) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  XEvent* e = static_cast<XEvent*>(event);
  for (;;) {
    // Checked before each pass, so a lost desktop ends the wait at the next wake-up.
    if (DesktopLost()) return false;
    while (XPending(dpy_)) {
      XNextEvent(dpy_, e);
      // Events of other types or for other windows are read and dropped.
      if (e->type == type && e->xany.window == window_) return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left));
  }
}

bool SelectionReader::Convert(unsigned long selection, unsigned long target, std::string* out, int timeoutMs,
                              int* formatOut) {
  const Atom prop = GetAtom(dpy_, "QUORVANE_SELECTION");
  // Clears any leftover value, so the property read below comes from this request only.
  XDeleteProperty(dpy_, window_, prop);
  XConvertSelection(dpy_, selection, target, prop, window_, CurrentTime);
  XFlush(dpy_);
  XEvent e;
  for (;;) {
    if (!WaitEvent(SelectionNotify, timeoutMs, &e)) return false;
    // Notifications for another selection or target are skipped, and each wait gets the full
    // timeoutMs again.
    if (e.xselection.selection == selection && e.xselection.target == target) break;
  }
  // A property of None means the owner refused the target.
  if (e.xselection.property == None) return false;

  std::vector<unsigned char> data;
  int format = 0;
  unsigned long items = 0;
  Atom type = None;
  // Read and delete: deleting tells an incremental (INCR) sender to go on.
  auto take = [&]() -> bool {
    Atom actual = None;
    int fmt = 0;
    unsigned long n = 0, after = 0;
    unsigned char* raw = nullptr;
    // A length of 1 << 24 four-byte units covers 64 MiB in one read, and True deletes the property
    // after reading.
    if (XGetWindowProperty(dpy_, window_, prop, 0, 1 << 24, True, AnyPropertyType, &actual, &fmt, &n, &after, &raw) !=
        Success)
      return false;
    type = actual;
    format = fmt;
    items = n;
    // Xlib returns format-32 items as longs, so 3 atoms take 3 * sizeof(long) bytes, which is 24
    // on a 64-bit system; formats 16 and 8 take 2 and 1 bytes per item.
    data.assign(raw, raw + (fmt == 32 ? n * sizeof(long) : n * static_cast<unsigned long>(fmt / 8)));
    if (raw) XFree(raw);
    return true;
  };
  if (!take()) return false;
  // A first property of type INCR only announces the size; deleting it in take started the
  // transfer.
  if (type == GetAtom(dpy_, "INCR")) {
    out->clear();
    for (;;) {
      XEvent pe;
      do {
        if (!WaitEvent(PropertyNotify, timeoutMs, &pe)) return false;
      } while (pe.xproperty.atom != prop || pe.xproperty.state != PropertyNewValue);
      if (!take()) return false;
      // A zero-length piece marks the end, and out then holds all the pieces joined.
      if (items == 0) return true;
      out->append(data.begin(), data.end());
      if (out->size() > kMaxSelectionBytes) return false;
    }
  }
  if (formatOut) {
    *formatOut = format;
  } else if (format != 8) {
    return false;
  }
  out->assign(data.begin(), data.end());
  return true;
}

std::vector<std::string> SelectionReader::TargetsLocked(unsigned long sel, int timeoutMs) {
  std::vector<std::string> names;
  std::string raw;
  int format = 0;
  // A TARGETS answer is a list of atoms, so any format other than 32 gives an empty list.
  if (!Convert(sel, GetAtom(dpy_, "TARGETS"), &raw, timeoutMs, &format) || format != 32) return names;
  const long* atoms = reinterpret_cast<const long*>(raw.data());
  for (size_t i = 0; i < raw.size() / sizeof(long); ++i) {
    if (char* name = XGetAtomName(dpy_, static_cast<Atom>(atoms[i]))) {
      names.emplace_back(name);
      XFree(name);
    }
  }
  return names;
}

std::vector<std::string> SelectionReader::Targets(const char* selection, int timeoutMs) {
  if (!dpy_) return {};
  std::lock_guard lock(mutex_);
  const Atom sel = GetAtom(dpy_, selection);
  // With no owner there is nothing to convert, so it returns at once instead of waiting out the
  // timeout.
  if (XGetSelectionOwner(dpy_, sel) == None) return {};
  return TargetsLocked(sel, timeoutMs);
}

bool SelectionReader::ReadTarget(const char* selection, const std::string& target, std::string* bytes, int timeoutMs) {
  if (!dpy_) return false;
  std::lock_guard lock(mutex_);
  const Atom sel = GetAtom(dpy_, selection);
  if (XGetSelectionOwner(dpy_, sel) == None) return false;
  return Convert(sel, GetAtom(dpy_, target.c_str()), bytes, timeoutMs);
}

bool SelectionReader::ReadAll(const char* selection, ClipboardContent* content, int timeoutMs) {
  content->formats.clear();
  if (!dpy_) return false;
  std::lock_guard lock(mutex_);
  const Atom sel = GetAtom(dpy_, selection);
  // An empty selection counts as success with no formats.
  if (XGetSelectionOwner(dpy_, sel) == None) return true;  // nothing to keep
  std::vector<std::string> names = TargetsLocked(sel, timeoutMs);
  // Without a TARGETS list there is nothing to read, so the whole read fails.
  if (names.empty()) return false;
  auto has = [&](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  const bool png = has("image/png");
  const bool plain = has("text/plain") || has("text/plain;charset=utf-8");
  bool ok = true;
  for (const std::string& name : names) {
    // Keep what the content is, not the protocol's own targets (TARGETS,
    // TIMESTAMP ...); of a picture the PNG, from which a reader can make
    // any other format.
    std::string as = name;
    if (name.find('/') == std::string::npos) {
      // Example: when TARGETS, TIMESTAMP, UTF8_STRING and text/plain are listed, only text/plain
      // is kept; when UTF8_STRING is the only text, it is saved under the name text/plain.
      if (name != "UTF8_STRING" || plain) continue;
      as = "text/plain";
    } else if (name == "application/x-qt-image" || (png && name.rfind("image/", 0) == 0 && name != "image/png")) {
      continue;
    }
    std::string bytes;
    if (Convert(sel, GetAtom(dpy_, name.c_str()), &bytes, timeoutMs))
      content->formats.emplace_back(as, std::move(bytes));
    else
      ok = false;
  }
  return ok;
}

bool SelectionReader::ReadText(const char* selection, std::string* utf8, int timeoutMs) {
  if (!dpy_) return false;
  std::lock_guard lock(mutex_);
  const Atom sel = GetAtom(dpy_, selection);
  if (XGetSelectionOwner(dpy_, sel) == None) return false;
  // UTF8_STRING is tried first; STRING, which is Latin-1, is the fallback.
  if (Convert(sel, GetAtom(dpy_, "UTF8_STRING"), utf8, timeoutMs)) return true;
  std::string latin1;
  if (!Convert(sel, XA_STRING, &latin1, timeoutMs)) return false;
  utf8->clear();
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      utf8->push_back(static_cast<char>(c));
    } else {
      // Each byte from 0x80 up becomes two UTF-8 bytes; for example, 0xE9 gives 0xC3 0xA9.
      utf8->push_back(static_cast<char>(0xC0 | (c >> 6)));
      utf8->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

}  // namespace qv::x11
