#pragma once
// A small clipboard manager for the X11 tests: owns CLIPBOARD_MANAGER and,
// asked to save (SAVE_TARGETS), reads CLIPBOARD's text and becomes its
// owner, so the text outlives the program that put it there.
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace qv::test {

class TinyClipboardManager {
 public:
  // XSync waits until the server has processed the ownership change, so a program started after
  // construction already finds CLIPBOARD_MANAGER owned.
  TinyClipboardManager() : dpy_(XOpenDisplay(nullptr)) {
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy_, Atom("CLIPBOARD_MANAGER"), win_, CurrentTime);
    XSync(dpy_, False);
    thread_ = std::thread([this] { Loop(); });
  }
  // The join must come before XCloseDisplay because Loop keeps using `dpy_`; Loop polls with 5 ms
  // sleeps, so it sees `stop_` soon after it is set.
  ~TinyClipboardManager() {
    stop_ = true;
    thread_.join();
    XCloseDisplay(dpy_);
  }
  // Returns a copy taken under the lock; it is empty until a save has read some text.
  std::string Saved() {
    std::lock_guard lock(mutex_);
    return saved_;
  }

 private:
  ::Atom Atom(const char* name) { return XInternAtom(dpy_, name, False); }
  // Passing None as `property` tells the requestor that the conversion was refused; the
  // requestor's own property means success.
  void Reply(const XSelectionRequestEvent& req, ::Atom property) {
    XEvent e{};
    e.xselection =
        XSelectionEvent{SelectionNotify, 0, True, dpy_, req.requestor, req.selection, req.target, property, req.time};
    XSendEvent(dpy_, req.requestor, False, NoEventMask, &e);
    XFlush(dpy_);
  }
  // Loop polls XPending rather than blocking in XNextEvent so that `stop_` is checked every 5 ms
  // even when no events arrive.
  void Loop() {
    while (!stop_) {
      if (!XPending(dpy_)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type != SelectionRequest) continue;
      const XSelectionRequestEvent req = e.xselectionrequest;
      if (req.selection == Atom("CLIPBOARD_MANAGER") && req.target == Atom("SAVE_TARGETS")) {
        XConvertSelection(dpy_, Atom("CLIPBOARD"), Atom("UTF8_STRING"), Atom("SAVED"), win_, CurrentTime);
        XEvent n{};
        // Waits at most 5 s. On timeout `n` stays zeroed, so its type is not SelectionNotify and
        // `saved_` keeps its previous value.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!XCheckTypedWindowEvent(dpy_, win_, SelectionNotify, &n) && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        // Reads up to 1<<20 items and deletes the property. `items` is used as a byte count, which
        // holds for format-8 UTF8_STRING data.
        if (n.type == SelectionNotify && n.xselection.property != None &&
            XGetWindowProperty(dpy_, win_, Atom("SAVED"), 0, 1 << 20, True, AnyPropertyType, &type, &format, &items,
                               &after, &data) == Success &&
            data) {
          std::lock_guard lock(mutex_);
          saved_.assign(reinterpret_cast<char*>(data), items);
          XFree(data);
        }
        // CLIPBOARD is taken before the reply, even if the fetch failed, so the saving program
        // sees the manager already owning it.
        XSetSelectionOwner(dpy_, Atom("CLIPBOARD"), win_, CurrentTime);
        Reply(req, req.property);
      } else if (req.selection == Atom("CLIPBOARD") && req.target == Atom("UTF8_STRING")) {
        // Serves whatever was last saved, as 8-bit UTF8_STRING; every other selection or target
        // gets a refusal.
        const std::string text = Saved();
        XChangeProperty(dpy_, req.requestor, req.property, req.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        Reply(req, req.property);
      } else {
        Reply(req, None);
      }
    }
  }
  Display* dpy_;
  Window win_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string saved_;
};

}  // namespace qv::test
