// The X11 connections that run on their own threads: the events connection
// (selection owner changes, cursor changes, hotkey grabs) and the record
// connection (the global mouse and key watch).
#include <QMetaObject>
#include <QObject>
#include <QTimer>
// X11 after Qt: Xlib defines macros (Bool, Status) that break Qt headers.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <X11/Xatom.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "base/diag.h"
#include "platform/core/desktop_lost.h"
#include "platform/desktop/vk.h"
#include "platform/linux/keymap.h"
#include "platform/linux/linux_desktop.h"
#include "platform/linux/x11_clipboard_owner.h"
#include "platform/linux/x11_util.h"

namespace qv {
namespace {

// Cursor names of the I-beam and the hand in the usual cursor themes.
PointerShape ShapeFromName(const char* name) {
  static const char* const kText[] = {"text", "xterm", "ibeam", "vertical-text"};
  static const char* const kHand[] = {"pointer", "hand1", "hand2", "pointing_hand", "hand"};
  for (const char* n : kText)
    if (std::strcmp(name, n) == 0) return PointerShape::IBeam;
  for (const char* n : kHand)
    if (std::strcmp(name, n) == 0) return PointerShape::Hand;
  return PointerShape::Other;
}

// A cursor made from the core cursor font carries no name; its size and hot
// spot are those of the glyph's mask, which tells the I-beam and hands apart.
struct GlyphShape {
  int width, height, xhot, yhot;
};

bool GlyphOf(XFontStruct* font, unsigned glyph, GlyphShape* out) {
  unsigned mask = glyph + 1;
  if (!font || !font->per_char || mask < font->min_char_or_byte2 || mask > font->max_char_or_byte2) return false;
  const XCharStruct& m = font->per_char[mask - font->min_char_or_byte2];
  *out = {m.rbearing - m.lbearing, m.ascent + m.descent, -m.lbearing, m.ascent};
  return true;
}

void Wake(int fd) {
  char c = 1;
  [[maybe_unused]] ssize_t n = write(fd, &c, 1);
}

void Drain(int fd) {
  char buf[64];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

bool MakePipe(int fds[2]) {
  if (pipe(fds) != 0) return false;
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  return true;
}

void ClosePipe(int fds[2]) {
  for (int i = 0; i < 2; ++i)
    if (fds[i] >= 0) close(fds[i]);
  fds[0] = fds[1] = -1;
}

// Modifier masks that must not change what a grab matches.
unsigned FindNumLockMask(Display* dpy) {
  unsigned mask = 0;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return Mod2Mask;
  KeyCode num = XKeysymToKeycode(dpy, XK_Num_Lock);
  for (int m = 0; m < 8; ++m)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (num && map->modifiermap[m * map->max_keypermod + k] == num) mask = 1u << m;
  XFreeModifiermap(map);
  return mask ? mask : Mod2Mask;
}

unsigned ModifiersToMask(uint32_t modifiers) {
  unsigned mask = 0;
  if (modifiers & MOD_ALT) mask |= Mod1Mask;
  if (modifiers & MOD_CONTROL) mask |= ControlMask;
  if (modifiers & MOD_SHIFT) mask |= ShiftMask;
  if (modifiers & MOD_WIN) mask |= Mod4Mask;
  return mask;
}

void RecordCallback(XPointer self, XRecordInterceptData* d) {
  if (d->category == XRecordFromServer && d->data_len * 4 >= sizeof(xEvent))
    reinterpret_cast<LinuxDesktop*>(self)->OnRecorded(d->data);
  XRecordFreeData(d);
}

}  // namespace

// --- events connection ------------------------------------------------------------

bool LinuxDesktop::StartEvents() {
  ev_ = x11::OpenDisplay(displayName_.c_str(), "events");
  if (!ev_) return false;
  int errorBase = 0;
  if (!XFixesQueryExtension(ev_, &xfixesEvent_, &errorBase) || !MakePipe(evWake_)) {
    XCloseDisplay(ev_);
    ev_ = nullptr;
    return false;
  }
  numLockMask_ = FindNumLockMask(ev_);
  Window root = DefaultRootWindow(ev_);
  const unsigned long selMask =
      XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask | XFixesSelectionClientCloseNotifyMask;
  XFixesSelectSelectionInput(ev_, root, XA_PRIMARY, selMask);
  XFixesSelectSelectionInput(ev_, root, x11::GetAtom(ev_, "CLIPBOARD"), selMask);
  XFixesSelectCursorInput(ev_, root, XFixesDisplayCursorNotifyMask);
  UpdateCursorShape();
  clipOwner_ = std::make_unique<x11::ClipboardOwner>(ev_);
  XSync(ev_, False);
  evStop_ = false;
  evThread_ = std::thread([this] { EventsLoop(); });
  return true;
}

void LinuxDesktop::StopEvents() {
  if (!ev_) return;
  evStop_ = true;
  Wake(evWake_[1]);
  if (evThread_.joinable()) evThread_.join();
  clipOwner_.reset();
  XCloseDisplay(ev_);
  ev_ = nullptr;
  ClosePipe(evWake_);
}

void LinuxDesktop::RunOnEvents(const std::function<void()>& fn) {
  if (!ev_) return;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  {
    std::lock_guard lock(evMutex_);
    evQueue_.push_back([fn, done] {
      fn();
      done->set_value();
    });
  }
  Wake(evWake_[1]);
  f.wait();
}

void LinuxDesktop::EventsLoop() {
  const int fd = ConnectionNumber(ev_);
  while (!evStop_) {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(evMutex_);
        if (evQueue_.empty()) break;
        job = std::move(evQueue_.front());
        evQueue_.pop_front();
      }
      job();
    }
    // Once the server is gone the thread still answers jobs (they return at
    // once on the dead connection) but no longer watches the connection.
    const bool lost = DesktopLost();
    while (!lost && XPending(ev_)) {
      XEvent e;
      XNextEvent(ev_, &e);
      HandleEvent(&e);
    }
    if (!lost) XFlush(ev_);
    pollfd fds[2] = {{evWake_[0], POLLIN, 0}, {fd, POLLIN, 0}};
    if (poll(fds, lost ? 1 : 2, 1000) > 0 && (fds[0].revents & POLLIN)) Drain(evWake_[0]);
  }
  // Answer whoever still waits for the thread.
  std::lock_guard lock(evMutex_);
  for (auto& job : evQueue_) job();
  evQueue_.clear();
}

void LinuxDesktop::HandleEvent(void* xevent) {
  XEvent& e = *static_cast<XEvent*>(xevent);
  if (clipOwner_->HandleEvent(&e)) return;
  if (e.type == xfixesEvent_ + XFixesSelectionNotify) {
    auto& s = reinterpret_cast<XFixesSelectionNotifyEvent&>(e);
    if (s.selection == XA_PRIMARY) {
      if (s.subtype == XFixesSetSelectionOwnerNotify && s.owner != None)
        primaryTime_ = static_cast<uint32_t>(s.selection_timestamp ? s.selection_timestamp : s.timestamp);
      else
        primaryTime_ = 0;
    } else {
      std::lock_guard lock(clipMutex_);
      ++clipChanges_;
      clipCv_.notify_all();
    }
  } else if (e.type == xfixesEvent_ + XFixesCursorNotify) {
    UpdateCursorShape();
  } else if (e.type == KeyPress) {
    const unsigned state = e.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
    for (const auto& [id, g] : grabs_) {
      if (g.keycode == static_cast<int>(e.xkey.keycode) && g.mask == state) {
        Post<WM_HOTKEY>(g.target, id, static_cast<LPARAM>((g.vkey << 16) | g.modifiers));
        break;
      }
    }
  } else if (e.type == MappingNotify) {
    XRefreshKeyboardMapping(&e.xmapping);
  }
}

void LinuxDesktop::UpdateCursorShape() {
  XFixesCursorImage* img = XFixesGetCursorImage(ev_);
  if (!img) return;
  PointerShape shape = PointerShape::Other;
  if (img->name && *img->name) {
    shape = ShapeFromName(img->name);
  } else {
    static XFontStruct* font = XLoadQueryFont(ev_, "cursor");
    const struct {
      unsigned glyph;
      PointerShape shape;
    } glyphs[] = {{152 /* xterm */, PointerShape::IBeam},
                  {58 /* hand1 */, PointerShape::Hand},
                  {60 /* hand2 */, PointerShape::Hand}};
    for (const auto& g : glyphs) {
      GlyphShape gs;
      if (GlyphOf(font, g.glyph, &gs) && gs.width == img->width && gs.height == img->height && gs.xhot == img->xhot &&
          gs.yhot == img->yhot) {
        shape = g.shape;
        break;
      }
    }
  }
  cursorShape_ = static_cast<int>(shape);
  XFree(img);
}

PointerShape LinuxDesktop::GetCursorShape() { return static_cast<PointerShape>(cursorShape_.load()); }

// --- hotkeys -----------------------------------------------------------------------

bool LinuxDesktop::Register(WindowHandle target, int id, uint32_t vkey, uint32_t modifiers) {
  Unregister(id);
  if (!ev_) return false;
  unsigned long sym = x11::VkToKeysym(vkey);
  if (!sym) return false;
  bool ok = false;
  RunOnEvents([&] {
    KeyCode code = XKeysymToKeycode(ev_, sym);
    if (!code) return;
    Window root = DefaultRootWindow(ev_);
    const unsigned mask = ModifiersToMask(modifiers);
    const unsigned variants[] = {0, LockMask, numLockMask_, LockMask | numLockMask_};
    x11::InstallErrorHandler();
    x11::ErrorTrap trap(ev_);
    for (unsigned v : variants) XGrabKey(ev_, code, mask | v, root, False, GrabModeAsync, GrabModeAsync);
    if (int err = trap.Sync()) {
      // Another program holds the combination (BadAccess): drop our part of it.
      for (unsigned v : variants) XUngrabKey(ev_, code, mask | v, root);
      XSync(ev_, False);
      Diag("Quorvane hotkey %d not grabbed (X error %d)\n", id, err);
      return;
    }
    grabs_[id] = Grab{target, vkey, modifiers, code, mask};
    ok = true;
  });
  return ok;
}

void LinuxDesktop::Unregister(int id) {
  RunOnEvents([&] {
    auto it = grabs_.find(id);
    if (it == grabs_.end()) return;
    Window root = DefaultRootWindow(ev_);
    const unsigned variants[] = {0, LockMask, numLockMask_, LockMask | numLockMask_};
    for (unsigned v : variants) XUngrabKey(ev_, it->second.keycode, it->second.mask | v, root);
    XSync(ev_, False);
    grabs_.erase(it);
  });
}

// --- record connection: the global watch -------------------------------------------

bool LinuxDesktop::StartMouseWatch(MouseCallback callback) {
  if (!caps_.selectionWatch) return false;
  mouseCb_ = std::move(callback);
  ++mouseGen_;
  wantMouse_ = true;
  return EnsureRecord();
}

void LinuxDesktop::StopMouseWatch() {
  wantMouse_ = false;
  ++mouseGen_;
  mouseCb_ = nullptr;
  MaybeStopRecord();
}

namespace {
constexpr int kRepeatDelayMs = 500;
constexpr int kRepeatIntervalMs = 33;
}  // namespace

void LinuxDesktop::DeliverKey(const KeyEvent& ev) {
  if (!keyCb_) return;
  if (ev.down) {
    if (ev.vk && ev.vk == heldVk_) return;  // the server's own repeat: ours stands for it
    heldVk_ = ev.vk;
    heldTime_ = ev.timeMs;
    if (ev.vk) repeatTimer_->start(kRepeatDelayMs);
  } else if (ev.vk == heldVk_) {
    heldVk_ = 0;
    repeatTimer_->stop();
  }
  keyCb_(ev);
}

bool LinuxDesktop::StartKeyWatch(KeyCallback callback) {
  if (!caps_.selectionWatch) return false;
  if (!repeatTimer_) {
    repeatTimer_ = std::make_unique<QTimer>();
    repeatTimer_->setTimerType(Qt::PreciseTimer);  // never early: repeat times stay behind the clock
    QObject::connect(repeatTimer_.get(), &QTimer::timeout, [this] {
      if (!heldVk_ || !keyCb_) return;
      heldTime_ += static_cast<uint32_t>(repeatTimer_->interval());
      repeatTimer_->start(kRepeatIntervalMs);
      // Released already, the release still on its way: no repeat after it.
      if (!IsKeyDown(heldVk_)) return;
      keyCb_(KeyEvent{heldVk_, true, heldTime_});
    });
  }
  heldVk_ = 0;
  repeatTimer_->stop();
  keyCb_ = std::move(callback);
  ++keyGen_;
  wantKey_ = true;
  return EnsureRecord();
}

void LinuxDesktop::StopKeyWatch() {
  wantKey_ = false;
  ++keyGen_;
  keyCb_ = nullptr;
  heldVk_ = 0;
  if (repeatTimer_) repeatTimer_->stop();
  MaybeStopRecord();
}

bool LinuxDesktop::HasRecordExtension() {
  std::lock_guard lock(ctrlMutex_);
  int major = 0, minor = 0;
  return XRecordQueryVersion(ctrl_, &major, &minor) != 0;
}

bool LinuxDesktop::EnsureRecord() {
  if (rec_) return true;
  return StartRecord();
}

void LinuxDesktop::MaybeStopRecord() {
  if (!wantMouse_ && !wantKey_) StopRecord();
}

bool LinuxDesktop::StartRecord() {
  if (!ctrl_) return false;
  rec_ = x11::OpenDisplay(displayName_.c_str(), "input watch");
  if (!rec_ || !MakePipe(recWake_)) {
    if (rec_) XCloseDisplay(rec_);
    rec_ = nullptr;
    return false;
  }
  XRecordRange* range = XRecordAllocRange();
  range->device_events.first = KeyPress;
  range->device_events.last = MotionNotify;
  XRecordClientSpec clients = XRecordAllClients;
  {
    std::lock_guard lock(ctrlMutex_);
    recContext_ = XRecordCreateContext(ctrl_, 0, &clients, 1, &range, 1);
    XSync(ctrl_, False);
  }
  XFree(range);
  if (!recContext_ || !XRecordEnableContextAsync(rec_, recContext_, RecordCallback, reinterpret_cast<XPointer>(this))) {
    Diag("Quorvane mouse watch unavailable (XRecord)\n");
    StopRecord();
    return false;
  }
  recStop_ = false;
  recThread_ = std::thread([this] { RecordLoop(); });
  return true;
}

void LinuxDesktop::StopRecord() {
  if (!rec_) return;
  // With the server gone, Xlib's own teardown of these connections can wait
  // for ever (seen in XCloseDisplay): stop the thread and let them go.
  const bool lost = DesktopLost();
  if (recContext_ && !lost) {
    std::lock_guard lock(ctrlMutex_);
    XRecordDisableContext(ctrl_, recContext_);
    XSync(ctrl_, False);
  }
  recStop_ = true;
  Wake(recWake_[1]);
  if (recThread_.joinable()) recThread_.join();
  if (lost) {
    recContext_ = 0;
    rec_ = nullptr;
    ClosePipe(recWake_);
    return;
  }
  if (recContext_) {
    std::lock_guard lock(ctrlMutex_);
    XRecordFreeContext(ctrl_, recContext_);
    XSync(ctrl_, False);
    recContext_ = 0;
  }
  XCloseDisplay(rec_);
  rec_ = nullptr;
  ClosePipe(recWake_);
}

void LinuxDesktop::RecordLoop() {
  const int fd = ConnectionNumber(rec_);
  while (!recStop_ && !DesktopLost()) {
    XRecordProcessReplies(rec_);
    pollfd fds[2] = {{fd, POLLIN, 0}, {recWake_[0], POLLIN, 0}};
    if (poll(fds, 2, 1000) > 0 && (fds[1].revents & POLLIN)) Drain(recWake_[0]);
  }
}

void LinuxDesktop::OnRecorded(const unsigned char* raw) {
  xEvent ev;
  std::memcpy(&ev, raw, sizeof ev);
  const int type = ev.u.u.type & 0x7F;
  const uint32_t time = ev.u.keyButtonPointer.time;
  if (type == ButtonPress || type == ButtonRelease || type == MotionNotify) {
    if (!wantMouse_) return;
    if (type != MotionNotify && ev.u.u.detail != Button1) return;
    MouseEvent me;
    me.kind = type == MotionNotify  ? MouseEventKind::Move
              : type == ButtonPress ? MouseEventKind::LeftDown
                                    : MouseEventKind::LeftUp;
    me.pt = {ev.u.keyButtonPointer.rootX, ev.u.keyButtonPointer.rootY};
    me.timeMs = time;
    const uint64_t gen = mouseGen_;
    QMetaObject::invokeMethod(
        ui_.get(),
        [this, gen, me] {
          if (gen == mouseGen_ && mouseCb_) mouseCb_(me);
        },
        Qt::QueuedConnection);
  } else if (type == KeyPress || type == KeyRelease) {
    if (!wantKey_) return;
    KeyEvent ke;
    ke.vk = keycodeVk_[ev.u.u.detail];
    ke.down = type == KeyPress;
    ke.timeMs = time;
    const uint64_t gen = keyGen_;
    QMetaObject::invokeMethod(
        ui_.get(),
        [this, gen, ke] {
          if (gen == keyGen_) DeliverKey(ke);
        },
        Qt::QueuedConnection);
  }
}

}  // namespace qv
