#pragma once
// Holds CLIPBOARD for the program on the events connection: puts a saved
// content back (every format) or a text, and answers other programs'
// requests for it, large ones incrementally. Events thread only.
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
  // True when the event was ours (a request, a lost ownership, a step of an
  // incremental transfer).
  bool HandleEvent(XEvent* e);

 private:
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::string data;
    size_t offset = 0;
  };
  void Answer(const XSelectionRequestEvent& req);
  bool Convert(Window requestor, Atom target, Atom property);
  const std::string* Find(Atom target, Atom* type);
  Time ServerTime();

  Display* dpy_;
  Window window_ = 0;
  ClipboardContent content_;
  bool owning_ = false;
  Time ownTime_ = CurrentTime;
  size_t chunk_ = 0;
  std::vector<Transfer> transfers_;
  Atom clipboard_, targets_, timestamp_, multiple_, incr_, utf8_, text_, plain_, plainUtf8_, atomPair_;
};

}  // namespace qv::x11
