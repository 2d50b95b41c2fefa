/*
 * Makes this program the owner of the CLIPBOARD and PRIMARY selections and serves the stored
 * formats to other clients. Own and OwnPrimary store a content in a Held slot and claim the
 * selection at a server timestamp. HandleEvent then routes SelectionRequest events to Answer,
 * which converts through Find and TargetList, and routes PropertyDelete events to the pending
 * incremental transfers. A SelectionClear empties the slot. HandOver runs its own event loop and
 * feeds events back through HandleEvent until the clipboard manager confirms.
 */
#include "platform/linux/x11_clipboard_owner.h"

#include <X11/Xatom.h>

#include <poll.h>

#include <algorithm>
#include <chrono>

#include "platform/linux/x11_util.h"

namespace qv::x11 {

ClipboardOwner::ClipboardOwner(Display* dpy) : dpy_(dpy) {
  // A 1x1 window placed off screen serves as the selection owner and as the target of ServerTime's
  // property changes.
  window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, 0, 0);
  // Needed so ServerTime receives the PropertyNotify it waits for.
  XSelectInput(dpy_, window_, PropertyChangeMask);
  clipboard_.selection = GetAtom(dpy_, "CLIPBOARD");
  primary_.selection = XA_PRIMARY;
  targets_ = GetAtom(dpy_, "TARGETS");
  timestamp_ = GetAtom(dpy_, "TIMESTAMP");
  multiple_ = GetAtom(dpy_, "MULTIPLE");
  incr_ = GetAtom(dpy_, "INCR");
  utf8_ = GetAtom(dpy_, "UTF8_STRING");
  text_ = GetAtom(dpy_, "TEXT");
  plain_ = GetAtom(dpy_, "text/plain");
  plainUtf8_ = GetAtom(dpy_, "text/plain;charset=utf-8");
  atomPair_ = GetAtom(dpy_, "ATOM_PAIR");
  long maxRequest = XExtendedMaxRequestSize(dpy_);
  if (maxRequest <= 0) maxRequest = XMaxRequestSize(dpy_);
  // Max request sizes count 4-byte units, so *4 gives bytes and /2 keeps each piece to half a
  // request. For example, 65535 units give 131070 bytes, and the result is never below 4096.
  chunk_ = std::max<size_t>(4096, static_cast<size_t>(maxRequest) * 4 / 2);
}

ClipboardOwner::~ClipboardOwner() { XDestroyWindow(dpy_, window_); }

// The server's time now: the stamp of a property change on our window.
Time ClipboardOwner::ServerTime() {
  Atom prop = GetAtom(dpy_, "QUORVANE_TIME");
  // Appending zero bytes changes nothing, yet the server still sends a PropertyNotify carrying its
  // current time.
  XChangeProperty(dpy_, window_, prop, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent e;
  // Blocks until that event arrives and removes it from the queue, so HandleEvent never sees it.
  XWindowEvent(dpy_, window_, PropertyChangeMask, &e);
  return e.xproperty.time;
}

bool ClipboardOwner::Own(const ClipboardContent& content) { return Take(clipboard_, content); }

bool ClipboardOwner::OwnPrimary(const ClipboardContent& content) { return Take(primary_, content); }

bool ClipboardOwner::Take(Held& held, const ClipboardContent& content) {
  // The content is stored even when the claim fails, but owning then stays false and Answer
  // refuses requests for it.
  held.content = content;
  held.time = ServerTime();
  XSetSelectionOwner(dpy_, held.selection, window_, held.time);
  // XSetSelectionOwner reports nothing, so ownership is confirmed by reading it back.
  held.owning = XGetSelectionOwner(dpy_, held.selection) == window_;
  XFlush(dpy_);
  return held.owning;
}

ClipboardOwner::Held* ClipboardOwner::HeldFor(Atom selection) {
  if (selection == clipboard_.selection) return &clipboard_;
  if (selection == primary_.selection) return &primary_;
  // Any other selection has no slot, and its requests are refused.
  return nullptr;
}

const std::string* ClipboardOwner::Find(const Held& held, Atom target, Atom* type) {
  auto byName = [&](const char* name) -> const std::string* {
    for (const auto& [fmt, bytes] : held.content.formats)
      if (fmt == name) return &bytes;
    return nullptr;
  };
  // All text targets are served from the same stored bytes, preferring the UTF-8 format. TEXT is
  // answered with type UTF8_STRING; the others use the target itself as the type.
  if (target == utf8_ || target == XA_STRING || target == text_ || target == plain_ || target == plainUtf8_) {
    const std::string* text = byName("text/plain;charset=utf-8");
    if (!text) text = byName("text/plain");
    *type = target == text_ ? utf8_ : target;
    return text;
  }
  char* name = XGetAtomName(dpy_, target);
  // Other targets match the format whose name equals the atom's name; for example, a request for
  // image/png finds the "image/png" format.
  const std::string* found = name ? byName(name) : nullptr;
  if (name) XFree(name);
  *type = target;
  return found;
}

std::vector<Atom> ClipboardOwner::TargetList(const Held& held) {
  std::vector<Atom> list;
  bool text = false;
  for (const auto& [fmt, bytes] : held.content.formats) {
    list.push_back(GetAtom(dpy_, fmt.c_str()));
    text = text || fmt == "text/plain" || fmt == "text/plain;charset=utf-8";
  }
  // The text aliases are offered whenever any text format exists, matching what Find can serve.
  if (text) list.insert(list.end(), {utf8_, XA_STRING, text_, plain_, plainUtf8_});
  return list;
}

bool ClipboardOwner::Convert(const Held& held, Window requestor, Atom target, Atom property) {
  if (target == targets_) {
    // TARGETS and TIMESTAMP head the list because Convert answers them itself, whatever the
    // content.
    std::vector<Atom> list = {targets_, timestamp_};
    for (Atom a : TargetList(held)) list.push_back(a);
    XChangeProperty(dpy_, requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
    return true;
  }
  if (target == timestamp_) {
    long t = static_cast<long>(held.time);
    XChangeProperty(dpy_, requestor, property, XA_INTEGER, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&t),
                    1);
    return true;
  }
  Atom type = None;
  const std::string* data = Find(held, target, &type);
  if (!data) return false;
  // Data of up to chunk_ bytes goes out in a single property write.
  if (data->size() <= chunk_) {
    XChangeProperty(dpy_, requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data->data()), static_cast<int>(data->size()));
    return true;
  }
  // Too large for one request: the incremental protocol. The requestor
  // deletes the property after each piece; we answer with the next.
  XSelectInput(dpy_, requestor, PropertyChangeMask);
  long size = static_cast<long>(data->size());
  // The INCR property's single value is the total byte count; the requestor then deletes it to ask
  // for the first piece.
  XChangeProperty(dpy_, requestor, property, incr_, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
  // The bytes are copied into the transfer, so a later Own or SelectionClear does not change a
  // transfer already under way.
  transfers_.push_back(Transfer{requestor, property, type, *data, 0});
  return true;
}

void ClipboardOwner::Answer(const XSelectionRequestEvent& req) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = dpy_;
  reply.requestor = req.requestor;
  reply.selection = req.selection;
  reply.target = req.target;
  reply.time = req.time;
  Atom property = req.property == None ? req.target : req.property;  // obsolete clients
  bool ok = false;
  const Held* held = HeldFor(req.selection);
  if (held && held->owning) {
    ErrorTrap trap(dpy_);  // the requestor may be gone already
    if (req.target == multiple_) {
      std::vector<unsigned char> data;
      int format = 0;
      unsigned long items = 0;
      // For MULTIPLE, the requestor's property holds pairs of target and property atoms. Each pair
      // is converted on its own, a failed pair has its property set to None, and the edited list
      // is written back.
      if (GetProperty(dpy_, req.requestor, property, atomPair_, &data, &format, &items) && format == 32) {
        auto* pairs = reinterpret_cast<long*>(data.data());
        // The condition i + 1 < items ignores an odd trailing atom.
        for (unsigned long i = 0; i + 1 < items; i += 2)
          if (!Convert(*held, req.requestor, static_cast<Atom>(pairs[i]), static_cast<Atom>(pairs[i + 1])))
            pairs[i + 1] = None;
        XChangeProperty(dpy_, req.requestor, property, atomPair_, 32, PropModeReplace, data.data(),
                        static_cast<int>(items));
        ok = true;
      }
    } else {
      ok = Convert(*held, req.requestor, req.target, property);
    }
    // Forces errors from requests to a vanished requestor to arrive while the trap is still
    // active.
    trap.Sync();
  }
  // A property of None in the reply tells the requestor the conversion was refused.
  reply.property = ok ? property : None;
  XEvent e;
  e.xselection = reply;
  XSendEvent(dpy_, req.requestor, False, NoEventMask, &e);
  XFlush(dpy_);
}

bool ClipboardOwner::HandleEvent(XEvent* e) {
  if (e->type == SelectionRequest && e->xselectionrequest.owner == window_) {
    Answer(e->xselectionrequest);
    return true;
  }
  if (e->type == SelectionClear && e->xselectionclear.window == window_) {
    // Losing ownership drops the content, so requests for this selection are refused until it is
    // taken again.
    if (Held* held = HeldFor(e->xselectionclear.selection)) {
      held->owning = false;
      held->content = {};
    }
    return true;
  }
  if (e->type == PropertyNotify && e->xproperty.state == PropertyDelete) {
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      // Only a delete of the exact requestor window and property of a pending transfer continues
      // it; other deletes fall through as not ours.
      if (it->requestor != e->xproperty.window || it->property != e->xproperty.atom) continue;
      // Example with chunk_ 131070 and 300000 bytes: successive deletions bring pieces of 131070,
      // 131070 and 37860 bytes, then an empty one.
      const size_t n = std::min(chunk_, it->data.size() - it->offset);
      ErrorTrap trap(dpy_);
      XChangeProperty(dpy_, it->requestor, it->property, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->data.data() + it->offset), static_cast<int>(n));
      trap.Sync();
      it->offset += n;
      if (n == 0) transfers_.erase(it);  // the empty piece ends the transfer
      return true;
    }
  }
  return false;
}

// The clipboard manager protocol: a SAVE_TARGETS conversion of
// CLIPBOARD_MANAGER, during which the manager reads CLIPBOARD from us, and
// whose notification says it has the content.
bool ClipboardOwner::HandOver(int timeoutMs) {
  // Both the local flag and the server must show us as owner, because another client may have
  // taken CLIPBOARD while its SelectionClear is still unread.
  if (!clipboard_.owning || XGetSelectionOwner(dpy_, clipboard_.selection) != window_) return false;
  const Atom manager = GetAtom(dpy_, "CLIPBOARD_MANAGER");
  if (XGetSelectionOwner(dpy_, manager) == None) return false;
  const Atom save = GetAtom(dpy_, "SAVE_TARGETS");
  const Atom prop = GetAtom(dpy_, "QUORVANE_SAVE_TARGETS");
  std::vector<Atom> keep = TargetList(clipboard_);
  // The manager reads this property to learn which targets to save.
  XChangeProperty(dpy_, window_, prop, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(keep.data()),
                  static_cast<int>(keep.size()));
  XConvertSelection(dpy_, manager, save, prop, window_, ServerTime());
  XFlush(dpy_);
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      // Only the notification for our SAVE_TARGETS request ends the wait; a None property there
      // means the manager declined.
      if (e.type == SelectionNotify && e.xselection.requestor == window_ && e.xselection.selection == manager)
        return e.xselection.property != None;
      // Events that HandleEvent does not recognise are discarded here.
      HandleEvent(&e);  // the manager's requests for the content
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
    // Sleeps until more input arrives or the deadline passes; the loop then checks the queue and
    // the time again.
    poll(&fd, 1, static_cast<int>(left));
  }
}

}  // namespace qv::x11
