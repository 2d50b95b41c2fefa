#include "platform/linux/x11_clipboard_owner.h"

#include <X11/Xatom.h>

#include <algorithm>

#include "platform/linux/x11_util.h"

namespace qv::x11 {

ClipboardOwner::ClipboardOwner(Display* dpy) : dpy_(dpy) {
  window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(dpy_, window_, PropertyChangeMask);
  clipboard_ = GetAtom(dpy_, "CLIPBOARD");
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
  chunk_ = std::max<size_t>(4096, static_cast<size_t>(maxRequest) * 4 / 2);
}

ClipboardOwner::~ClipboardOwner() { XDestroyWindow(dpy_, window_); }

// The server's time now: the stamp of a property change on our window.
Time ClipboardOwner::ServerTime() {
  Atom prop = GetAtom(dpy_, "QUORVANE_TIME");
  XChangeProperty(dpy_, window_, prop, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent e;
  XWindowEvent(dpy_, window_, PropertyChangeMask, &e);
  return e.xproperty.time;
}

bool ClipboardOwner::Own(const ClipboardContent& content) {
  content_ = content;
  transfers_.clear();
  ownTime_ = ServerTime();
  XSetSelectionOwner(dpy_, clipboard_, window_, ownTime_);
  owning_ = XGetSelectionOwner(dpy_, clipboard_) == window_;
  XFlush(dpy_);
  return owning_;
}

const std::string* ClipboardOwner::Find(Atom target, Atom* type) {
  auto byName = [&](const char* name) -> const std::string* {
    for (const auto& [fmt, bytes] : content_.formats)
      if (fmt == name) return &bytes;
    return nullptr;
  };
  if (target == utf8_ || target == XA_STRING || target == text_ || target == plain_ ||
      target == plainUtf8_) {
    const std::string* text = byName("text/plain;charset=utf-8");
    if (!text) text = byName("text/plain");
    *type = target == text_ ? utf8_ : target;
    return text;
  }
  char* name = XGetAtomName(dpy_, target);
  const std::string* found = name ? byName(name) : nullptr;
  if (name) XFree(name);
  *type = target;
  return found;
}

bool ClipboardOwner::Convert(Window requestor, Atom target, Atom property) {
  if (target == targets_) {
    std::vector<Atom> list = {targets_, timestamp_};
    bool text = false;
    for (const auto& [fmt, bytes] : content_.formats) {
      list.push_back(GetAtom(dpy_, fmt.c_str()));
      text = text || fmt == "text/plain" || fmt == "text/plain;charset=utf-8";
    }
    if (text) list.insert(list.end(), {utf8_, XA_STRING, text_, plain_, plainUtf8_});
    XChangeProperty(dpy_, requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
    return true;
  }
  if (target == timestamp_) {
    long t = static_cast<long>(ownTime_);
    XChangeProperty(dpy_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&t), 1);
    return true;
  }
  Atom type = None;
  const std::string* data = Find(target, &type);
  if (!data) return false;
  if (data->size() <= chunk_) {
    XChangeProperty(dpy_, requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data->data()), static_cast<int>(data->size()));
    return true;
  }
  // Too large for one request: the incremental protocol. The requestor
  // deletes the property after each piece; we answer with the next.
  XSelectInput(dpy_, requestor, PropertyChangeMask);
  long size = static_cast<long>(data->size());
  XChangeProperty(dpy_, requestor, property, incr_, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&size), 1);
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
  if (owning_ && req.selection == clipboard_) {
    ErrorTrap trap(dpy_);  // the requestor may be gone already
    if (req.target == multiple_) {
      std::vector<unsigned char> data;
      int format = 0;
      unsigned long items = 0;
      if (GetProperty(dpy_, req.requestor, property, atomPair_, &data, &format, &items) && format == 32) {
        auto* pairs = reinterpret_cast<long*>(data.data());
        for (unsigned long i = 0; i + 1 < items; i += 2)
          if (!Convert(req.requestor, static_cast<Atom>(pairs[i]), static_cast<Atom>(pairs[i + 1])))
            pairs[i + 1] = None;
        XChangeProperty(dpy_, req.requestor, property, atomPair_, 32, PropModeReplace, data.data(),
                        static_cast<int>(items));
        ok = true;
      }
    } else {
      ok = Convert(req.requestor, req.target, property);
    }
    trap.Sync();
  }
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
    if (e->xselectionclear.selection == clipboard_) {
      owning_ = false;
      content_ = {};
    }
    return true;
  }
  if (e->type == PropertyNotify && e->xproperty.state == PropertyDelete) {
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->requestor != e->xproperty.window || it->property != e->xproperty.atom) continue;
      const size_t n = std::min(chunk_, it->data.size() - it->offset);
      ErrorTrap trap(dpy_);
      XChangeProperty(dpy_, it->requestor, it->property, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->data.data() + it->offset),
                      static_cast<int>(n));
      trap.Sync();
      it->offset += n;
      if (n == 0) transfers_.erase(it);  // the empty piece ends the transfer
      return true;
    }
  }
  return false;
}

}  // namespace qv::x11
