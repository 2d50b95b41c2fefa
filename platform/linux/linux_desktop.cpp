#include "platform/linux/linux_desktop.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QImage>
#include <QImageWriter>
#include <QMimeData>
#include <QObject>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/diag.h"
#include "base/utf.h"
#include "platform/desktop/backend.h"
#include "platform/linux/keymap.h"
// X11 after Qt: Xlib defines macros (Bool, Status) that break Qt headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include "platform/linux/x11_clipboard_owner.h"
#include "platform/linux/x11_selection.h"
#include "platform/linux/x11_util.h"

namespace qv {

namespace {

constexpr int kSelectionTimeoutMs = 1000;
// How long the exit waits for the clipboard manager to take the clipboard.
constexpr int kClipboardHandOverMs = 3000;

// The formats worth keeping of a clipboard: not the protocol's own targets
// (TARGETS, TIMESTAMP ...), and of a picture only the PNG from which every
// other image format is made again.
bool IsContentFormat(const QString& fmt, const QStringList& all) {
  if (!fmt.contains('/')) return false;
  if (fmt == QLatin1String("application/x-qt-image")) return false;
  if (fmt.startsWith(QLatin1String("image/")) && fmt != QLatin1String("image/png") &&
      all.contains(QLatin1String("image/png")))
    return false;
  return true;
}

}  // namespace

const char kNoX11Notice[] =
    "Quorvane: selection detection and hotkeys need an X11 session; they are off in this "
    "session.\n";

LinuxDesktop::LinuxDesktop() : ui_(std::make_unique<QObject>()) {
  const char* display = std::getenv("DISPLAY");
  bool xcb = QGuiApplication::platformName() == QLatin1String("xcb");
  if (!display || !*display || !xcb) return;
  displayName_ = display;
  x11::InstallErrorHandler();
  // Qt ends the process itself when its own connection breaks (main turns
  // that into an orderly end); its Xlib display must not end it from a thread.
  if (auto* x = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
    if (x->display()) x11::ReportLossOf(x->display(), "Qt");
  ctrl_ = x11::OpenDisplay(display, "control");
  if (!ctrl_) return;
  root_ = DefaultRootWindow(ctrl_);
  reader_ = std::make_unique<x11::SelectionReader>(displayName_);
  // The keycode -> virtual-key table for the key watch.
  int minCode = 0, maxCode = 0;
  XDisplayKeycodes(ctrl_, &minCode, &maxCode);
  int perCode = 0;
  KeySym* syms = XGetKeyboardMapping(ctrl_, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
  if (syms) {
    for (int code = minCode; code <= maxCode && code < 256; ++code)
      keycodeVk_[code] = x11::KeysymToVk(syms[(code - minCode) * perCode]);
    XFree(syms);
  }
  if (!StartEvents()) return;
  // The global watch needs the RECORD extension (Xorg and Xvfb have it).
  caps_.selectionWatch = HasRecordExtension();
  if (!caps_.selectionWatch) Diag("Quorvane the X server has no RECORD extension: no selection watch\n");
  caps_.hotkeys = true;
  int event = 0, error = 0, major = 0, minor = 0;
  caps_.keySynthesis = XTestQueryExtension(ctrl_, &event, &error, &major, &minor);
  if (!caps_.keySynthesis) Diag("Quorvane the X server has no XTEST extension: no synthesised keys\n");
  // Qt's own clipboard does the same for what it holds when it goes.
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, ui_.get(),
                   [this] { HandClipboardToManager(); });
}

bool LinuxDesktop::HandClipboardToManager() {
  bool ok = false;
  if (clipOwner_) RunOnEvents([&] { ok = clipOwner_->HandOver(kClipboardHandOverMs); });
  return ok;
}

LinuxDesktop::~LinuxDesktop() {
  StopRecord();
  StopEvents();
  if (ctrl_) XCloseDisplay(ctrl_);
}

void LinuxDesktop::Install() {
  Desktop d;
  d.capabilities = caps_;
  d.clipboard = this;
  d.input = this;
  d.windows = this;
  d.monitors = this;
  d.hotkeys = this;
  SetDesktop(d);
}

void LinuxDesktop::RunOnUi(const std::function<void()>& fn) {
  if (!QCoreApplication::instance()) return;
  if (QThread::currentThread() == ui_->thread()) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(ui_.get(), fn, Qt::BlockingQueuedConnection);
}

// --- clipboard (Qt, on the UI thread) -------------------------------------------

std::u16string LinuxDesktop::GetText() {
  std::u16string out;
  return ReadSelection(true);
}

std::u16string LinuxDesktop::ReadSelection(bool clipboard) {
  const QClipboard::Mode mode = clipboard ? QClipboard::Clipboard : QClipboard::Selection;
  bool ours = false;
  const bool onUi = QCoreApplication::instance() && QThread::currentThread() == ui_->thread();
  if (onUi) {
    QClipboard* cb = QGuiApplication::clipboard();
    ours = clipboard ? cb->ownsClipboard() : cb->ownsSelection();
  }
  // Another program's selection is read on our own connection: fresh right
  // after an owner change, and from any thread. Our own is answered by Qt.
  if (reader_ && reader_->Ok() && !ours) {
    std::string utf8;
    if (!reader_->ReadText(clipboard ? "CLIPBOARD" : "PRIMARY", &utf8, kSelectionTimeoutMs)) return {};
    return Utf8ToUtf16(utf8);
  }
  std::u16string out;
  RunOnUi([&] {
    QClipboard* cb = QGuiApplication::clipboard();
    if (clipboard || cb->supportsSelection()) out = cb->text(mode).toStdU16String();
  });
  return out;
}

bool LinuxDesktop::SetText(const std::u16string& text) {
  if (clipOwner_) return Restore(ClipboardContent{{{"text/plain", Utf16ToUtf8(text)}}});
  bool ok = false;
  RunOnUi([&] {
    QGuiApplication::clipboard()->setText(QString::fromStdU16String(text), QClipboard::Clipboard);
    ok = true;
  });
  return ok;
}

std::u16string LinuxDesktop::GetSelectionText() { return ReadSelection(false); }

bool LinuxDesktop::SetSelectionText(const std::u16string& text) {
  bool ok = false;
  const ClipboardContent content{{{"text/plain", Utf16ToUtf8(text)}}};
  if (clipOwner_) {
    RunOnEvents([&] { ok = clipOwner_->OwnPrimary(content); });
    return ok;
  }
  RunOnUi([&] {
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb->supportsSelection()) return;
    cb->setText(QString::fromStdU16String(text), QClipboard::Selection);
    ok = true;
  });
  return ok;
}

uint32_t LinuxDesktop::SelectionOwnerTime() { return primaryTime_; }

uint64_t LinuxDesktop::ClipboardChangeCount() {
  std::lock_guard lock(clipMutex_);
  return clipChanges_;
}

bool LinuxDesktop::WaitClipboardChange(uint64_t since, int timeoutMs) {
  std::unique_lock lock(clipMutex_);
  return clipCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return clipChanges_ > since; });
}

ClipboardContent LinuxDesktop::Save() {
  ClipboardContent out;
  const bool ours = OwnsClipboardInQt();
  // As for the text: another program's clipboard is read on our own
  // connection, so a fresh owner answers and every format comes back.
  if (reader_ && reader_->Ok() && !ours) {
    if (!reader_->ReadAll("CLIPBOARD", &out, kSelectionTimeoutMs)) Diag("Quorvane clipboard saved in part\n");
    return out;
  }
  RunOnUi([&] {
    const QMimeData* md = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!md) return;
    const QStringList formats = md->formats();
    for (const QString& fmt : formats) {
      if (!IsContentFormat(fmt, formats)) continue;
      QByteArray bytes = md->data(fmt);
      out.formats.emplace_back(fmt.toStdString(), bytes.toStdString());
    }
  });
  return out;
}

bool LinuxDesktop::Restore(const ClipboardContent& content) {
  if (content.Empty()) return true;
  bool ok = false;
  if (clipOwner_) {
    RunOnEvents([&] { ok = clipOwner_->Own(content); });
    return ok;
  }
  RunOnUi([&] {
    auto* md = new QMimeData;
    for (const auto& [fmt, bytes] : content.formats) {
      md->setData(QString::fromStdString(fmt), QByteArray::fromStdString(bytes));
      // A picture is offered again in every image format, as before.
      if (fmt == "image/png") md->setImageData(QImage::fromData(QByteArray::fromStdString(bytes), "PNG"));
    }
    QGuiApplication::clipboard()->setMimeData(md, QClipboard::Clipboard);
    ok = true;
  });
  return ok;
}

namespace {

// JPEG has no alpha: flatten onto white like a screen picture.
bool WriteJpeg(const QImage& img, const std::string& path, int quality) {
  if (img.isNull()) return false;
  QImage flat(img.size(), QImage::Format_RGB32);
  flat.fill(Qt::white);
  {
    QPainter painter(&flat);
    painter.drawImage(0, 0, img);
  }
  QImageWriter writer(QString::fromStdString(path), "jpg");
  writer.setQuality(quality);
  return writer.write(flat);
}

}  // namespace

bool LinuxDesktop::OwnsClipboardInQt() {
  return QCoreApplication::instance() && QThread::currentThread() == ui_->thread() &&
         QGuiApplication::clipboard()->ownsClipboard();
}

bool LinuxDesktop::HasImage() {
  if (reader_ && reader_->Ok() && !OwnsClipboardInQt()) {
    for (const std::string& t : reader_->Targets("CLIPBOARD", kSelectionTimeoutMs))
      if (t.rfind("image/", 0) == 0) return true;
    return false;
  }
  bool has = false;
  RunOnUi([&] {
    const QMimeData* md = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    has = md && md->hasImage();
  });
  return has;
}

bool LinuxDesktop::SaveImageAsJpeg(const std::string& path, int quality) {
  if (reader_ && reader_->Ok() && !OwnsClipboardInQt()) {
    std::vector<std::string> targets = reader_->Targets("CLIPBOARD", kSelectionTimeoutMs);
    // PNG first: every toolkit offers it and it decodes losslessly.
    std::stable_partition(targets.begin(), targets.end(), [](const std::string& t) { return t == "image/png"; });
    for (const std::string& t : targets) {
      if (t.rfind("image/", 0) != 0) continue;
      std::string bytes;
      if (!reader_->ReadTarget("CLIPBOARD", t, &bytes, kSelectionTimeoutMs)) continue;
      QImage img = QImage::fromData(QByteArray::fromStdString(bytes));
      if (!img.isNull()) return WriteJpeg(img, path, quality);
    }
    return false;
  }
  bool ok = false;
  RunOnUi([&] { ok = WriteJpeg(QGuiApplication::clipboard()->image(QClipboard::Clipboard), path, quality); });
  return ok;
}

// --- monitors (Qt screens, converted to physical pixels) ------------------------

namespace {

int DpiOf(QScreen* s) {
  const double dpr = s->devicePixelRatio();
  int dpi =
      dpr > 1.001 ? static_cast<int>(std::lround(96 * dpr)) : static_cast<int>(std::lround(s->logicalDotsPerInch()));
  return dpi > 0 ? dpi : 96;
}

}  // namespace

// On X11 the rectangles come from RandR and _NET_WORKAREA in physical
// pixels (Qt's scaled screen geometry would be off by a rounding pixel at
// 150 %); Qt gives the scale. Without X11, Qt's screens are all there is.
std::vector<MonitorInfo> LinuxDesktop::Monitors() {
  std::vector<MonitorInfo> out = X11Monitors();
  RunOnUi([&] {
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!out.empty()) {
      for (MonitorInfo& m : out) {
        QScreen* match = primary;
        for (QScreen* s : QGuiApplication::screens())
          if (s->name().toStdString() == m.name) match = s;
        m.dpi = match ? DpiOf(match) : 96;
      }
      // A server that names no primary monitor (none set with xrandr): the
      // one Qt takes for primary, else the first, so callers always find one.
      if (std::none_of(out.begin(), out.end(), [](const MonitorInfo& m) { return m.primary; })) {
        auto it = std::find_if(out.begin(), out.end(), [&](const MonitorInfo& m) {
          return primary && m.name == primary->name().toStdString();
        });
        (it != out.end() ? *it : out.front()).primary = true;
      }
      return;
    }
    for (QScreen* s : QGuiApplication::screens()) {
      const double dpr = s->devicePixelRatio();
      const QRect g = s->geometry();
      const QRect a = s->availableGeometry();
      // Qt keeps a screen's top-left corner in both coordinate systems and
      // scales the rest by the device pixel ratio.
      auto native = [&](int logical, int origin) {
        return origin + static_cast<int>(std::lround((logical - origin) * dpr));
      };
      MonitorInfo m;
      m.full = Rect{g.x(), g.y(), native(g.x() + g.width(), g.x()), native(g.y() + g.height(), g.y())};
      m.work = Rect{native(a.x(), g.x()), native(a.y(), g.y()), native(a.x() + a.width(), g.x()),
                    native(a.y() + a.height(), g.y())};
      m.dpi = DpiOf(s);
      m.primary = s == primary;
      m.name = s->name().toStdString();
      out.push_back(m);
    }
  });
  return out;
}

MonitorInfo LinuxDesktop::MonitorNearest(Point pt) { return NearestMonitor(Monitors(), pt); }

// --- start and stop ------------------------------------------------------------

namespace {
LinuxDesktop* gDesktop = nullptr;
}

LinuxDesktop* StartLinuxDesktop() {
  if (gDesktop) return gDesktop;
  gDesktop = new LinuxDesktop();
  gDesktop->Install();
  static bool told = false;
  if (!gDesktop->Capabilities().hotkeys && !told) {
    told = true;
    std::fputs(kNoX11Notice, stderr);
  }
  return gDesktop;
}

void StartDesktopBackend() { StartLinuxDesktop(); }

void StopLinuxDesktop() {
  if (!gDesktop) return;
  SetDesktop(Desktop{});
  delete gDesktop;
  gDesktop = nullptr;
}

}  // namespace qv
