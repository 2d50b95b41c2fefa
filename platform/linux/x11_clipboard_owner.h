#pragma once
// Holds CLIPBOARD (and, for pastes that read it, PRIMARY) for the program on
// the events connection: puts a saved content back (every format) or a text,
// and answers other programs' requests for it, large ones incrementally.
// Before the program exits it hands CLIPBOARD to the desktop's clipboard
// manager, so what it put there outlives it. Events thread only.
//
// Ownership is taken with the server's current time, so it holds even when
// another program took the clipboard a moment ago (a toolkit clipboard that
// uses its own last event time would be ignored by the server then).
#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "platform/desktop/desktop_types.h"

namespace qv::x11 {

class ClipboardOwner {
 public:
  explicit ClipboardOwner(Display* dpy);
  ~ClipboardOwner();
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

  bool Own(const ClipboardContent& content);
  bool OwnPrimary(const ClipboardContent& content);
  // True when the event was ours (a request, a lost ownership, a step of an
  // incremental transfer).
  bool HandleEvent(XEvent* e);
  // Asks the clipboard manager (the owner of CLIPBOARD_MANAGER) to keep
  // CLIPBOARD's content, answering its requests meanwhile. False when we
  // hold no clipboard, there is no manager or it did not confirm in time.
  bool HandOver(int timeoutMs);

 private:
  struct Held {
    Atom selection = None;
    ClipboardContent content;
    bool owning = false;
    Time time = CurrentTime;
  };
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::string data;
    size_t offset = 0;
  };
  bool Take(Held& held, const ClipboardContent& content);
  Held* HeldFor(Atom selection);
  void Answer(const XSelectionRequestEvent& req);
  bool Convert(const Held& held, Window requestor, Atom target, Atom property);
  std::vector<Atom> TargetList(const Held& held);
  const std::string* Find(const Held& held, Atom target, Atom* type);
  Time ServerTime();

  Display* dpy_;
  Window window_ = 0;
  Held clipboard_, primary_;
  size_t chunk_ = 0;
  std::vector<Transfer> transfers_;
  Atom targets_, timestamp_, multiple_, incr_, utf8_, text_, plain_, plainUtf8_, atomPair_;
};

}  // namespace qv::x11
