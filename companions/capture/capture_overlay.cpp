#include "companions/capture/capture_overlay.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/core/messages.h"

namespace bvcapture {

namespace {

// The scale the program uses for this screen (its S(n)): the device pixel
// ratio, or the X resources' DPI when Qt does not scale.
double ScreenScale(QScreen* s) {
  const double dpr = s->devicePixelRatio();
  if (dpr > 1.001) return dpr;
  const double dpi = s->logicalDotsPerInch();
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

int Scaled(int n, double scale) { return static_cast<int>(std::lround(n * scale)); }

// Where a window of ours is on screen, as the X server has it. Qt's own idea
// can be stale for a window the program places itself (it kept reporting
// the toolbar at 0,0 while the server had it under the region), and a hole
// cut at the wrong place leaves the toolbar covered.
QRect ScreenGeometry(QWindow* w) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return w->frameGeometry();
  xcb_connection_t* c = x11->connection();
  const auto id = static_cast<xcb_window_t>(w->winId());
  xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
  if (!geo) return w->frameGeometry();
  xcb_translate_coordinates_reply_t* at =
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, geo->root, 0, 0), nullptr);
  QRect r = w->frameGeometry();
  if (at) {
    // Device pixels to Qt's (the same unless Qt scales).
    const double dpr = std::max(1.0, w->devicePixelRatio());
    r = QRectF(at->dst_x / dpr, at->dst_y / dpr, geo->width / dpr, geo->height / dpr).toAlignedRect();
  }
  std::free(at);
  std::free(geo);
  return r;
}

}  // namespace

QPoint ToolbarPoint(const QRect& region, const QRect& screen, int toolbarWidth, int toolbarHeight, int gap) {
  int x = region.x() + region.width() - toolbarWidth;
  x = std::clamp(x, screen.left(), std::max(screen.left(), screen.x() + screen.width() - toolbarWidth));
  int y = region.y() + region.height() + gap;
  if (y + toolbarHeight > screen.y() + screen.height()) {
    y = region.y() - gap - toolbarHeight;
    if (y < screen.top()) y = region.y() + region.height() - gap - toolbarHeight;
  }
  return {x, y};
}

// ---- the window on one screen ------------------------------------------------

ScreenOverlay::ScreenOverlay(CaptureSession& session, QScreen* screen, QPixmap shot, const Look& look)
    // Never focused: window managers put a focused borderless window the
    // size of its monitor above everything, and the program's toolbar must
    // come up over this one. Escape reaches it through a keyboard grab.
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::NoDropShadowWindowHint),
      session_(session),
      shot_(std::move(shot)),
      look_(look) {
  setWindowTitle(QStringLiteral("belvora_capture"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setMouseTracking(true);
  setCursor(Qt::CrossCursor);
  setScreen(screen);
  setGeometry(screen->geometry());
  origin_ = screen->geometry().topLeft();  // the same in logical and device pixels
  scale_ = ScreenScale(screen);
}

QRect ScreenOverlay::LogicalRegion() const {
  if (anchor_ == current_ && !dragging_) return {};
  const QPoint a(std::min(anchor_.x(), current_.x()), std::min(anchor_.y(), current_.y()));
  const QPoint b(std::max(anchor_.x(), current_.x()), std::max(anchor_.y(), current_.y()));
  return QRect(a, QSize(b.x() - a.x(), b.y() - a.y()));
}

QRect ScreenOverlay::DeviceRegion() const {
  const QRect r = LogicalRegion();
  if (r.isEmpty() || width() <= 0) return {};
  // The picture holds the screen at device pixels, whatever Qt's scale.
  const double fx = static_cast<double>(shot_.width()) / width();
  const double fy = static_cast<double>(shot_.height()) / height();
  const int left = static_cast<int>(std::lround(r.x() * fx));
  const int top = static_cast<int>(std::lround(r.y() * fy));
  const int right = static_cast<int>(std::lround((r.x() + r.width()) * fx));
  const int bottom = static_cast<int>(std::lround((r.y() + r.height()) * fy));
  return QRect(left, top, right - left, bottom - top).intersected(QRect(QPoint(0, 0), shot_.size()));
}

void ScreenOverlay::UncoverOwnWindows(const std::vector<QWindow*>& overlays) {
  QRegion visible(rect());
  for (QWindow* w : overlays.empty() ? QWindowList() : QGuiApplication::topLevelWindows()) {
    if (!w->isVisible() || std::find(overlays.begin(), overlays.end(), w) != overlays.end()) continue;
    const QRect g = ScreenGeometry(w);
    if (!g.intersects(geometry())) continue;
    visible -= QRegion(QRect(mapFromGlobal(g.topLeft()), g.size()));
  }
  if (visible == uncovered_) return;
  uncovered_ = visible;
  if (visible == QRegion(rect())) {
    clearMask();
  } else {
    setMask(visible);
  }
}

void ScreenOverlay::ClearRegion() {
  dragging_ = false;
  anchor_ = current_ = QPoint();
  update();
}

void ScreenOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(rect(), shot_);
  const QRect region = LogicalRegion();
  const QColor dim(0, 0, 0, 128);
  if (region.isEmpty()) {
    p.fillRect(rect(), dim);
  } else {
    // Dim everything but the region.
    QRegion outside(rect());
    outside -= QRegion(region);
    p.setClipRegion(outside);
    p.fillRect(rect(), dim);
    p.setClipping(false);
    QPen pen(look_.border);
    pen.setWidthF(std::max(1.0, look_.borderWidth * scale_ / std::max(1.0, devicePixelRatioF())));
    p.setPen(pen);
    p.drawRect(region.adjusted(0, 0, -1, -1));
    const QRect device = DeviceRegion();
    const QString size = QStringLiteral("%1 \u00d7 %2").arg(device.width()).arg(device.height());
    QFont f = font();
    f.setPixelSize(std::max(10, Scaled(12, scale_ / std::max(1.0, devicePixelRatioF()))));
    p.setFont(f);
    const QRect text = p.fontMetrics().boundingRect(size).adjusted(-4, -2, 4, 2);
    QPoint at = region.topLeft() - QPoint(0, text.height() + 2);
    if (at.y() < 0) at = region.topLeft() + QPoint(2, 2);
    const QRect box(at, text.size());
    p.fillRect(box, QColor(0, 0, 0, 180));
    p.setPen(look_.label);
    p.drawText(box, Qt::AlignCenter, size);
  }
  if (!dragging_ && region.isEmpty() && rect().contains(cursor_)) {
    // The crosshair shows the row and column a press would start from.
    p.setPen(QPen(look_.border, 1));
    p.drawLine(0, cursor_.y(), width(), cursor_.y());
    p.drawLine(cursor_.x(), 0, cursor_.x(), height());
  }
}

void ScreenOverlay::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    session_.Cancel();
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  session_.RegionStarted(this);
  dragging_ = true;
  anchor_ = current_ = e->position().toPoint();
  update();
}

void ScreenOverlay::mouseMoveEvent(QMouseEvent* e) {
  cursor_ = e->position().toPoint();
  if (dragging_) current_ = QPoint(std::clamp(cursor_.x(), 0, width()), std::clamp(cursor_.y(), 0, height()));
  update();
}

void ScreenOverlay::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !dragging_) return;
  current_ =
      QPoint(std::clamp(e->position().toPoint().x(), 0, width()), std::clamp(e->position().toPoint().y(), 0, height()));
  dragging_ = false;
  if (DeviceRegion().width() < 2 || DeviceRegion().height() < 2) {
    ClearRegion();  // a click marks nothing
    return;
  }
  update();
  session_.RegionMarked(this);
}

void ScreenOverlay::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    session_.Cancel();
    return;
  }
  QWidget::keyPressEvent(e);
}

// ---- the session ------------------------------------------------------------

class CaptureSession::Sink : public qv::MessageSink {
 public:
  explicit Sink(CaptureSession* session) : session_(session) {}
  // The hub's lock is held here: only queue the work for the UI thread.
  void Deliver(qv::Message msg) override {
    const uint32_t id = msg.msg;
    QPointer<QObject> guard = guard_;
    CaptureSession* session = session_;
    QMetaObject::invokeMethod(
        guard_,
        [guard, session, id] {
          if (!guard) return;
          if (id == qv::WM_CAPTURE_FINISH_A) {
            session->HandOver();
          } else if (id == qv::WM_CAPTURE_FINISH_B) {
            session->HandOver();
            session->Close();
          } else if (id == qv::WM_CLOSE) {
            session->Cancel();
          }
        },
        Qt::QueuedConnection);
  }
  void StartTimer(uint32_t, uint32_t) override {}
  void StopTimer(uint32_t) override {}
  QObject* guard_ = nullptr;

 private:
  CaptureSession* session_;
};

CaptureSession::CaptureSession(qv::WindowHandle main, const Look& look, std::function<void()> finished)
    : main_(main), look_(look), finished_(std::move(finished)), sink_(std::make_unique<Sink>(this)) {}

CaptureSession::~CaptureSession() {
  if (handle_) qv::UnregisterWindow(handle_);
  // First, so queued work for this session (guarded by the first window) is dropped.
  for (auto& o : overlays_) delete o.data();
}

void CaptureSession::Show() {
  for (QScreen* screen : QGuiApplication::screens()) {
    QPixmap shot = screen->grabWindow(0);
    if (shot.isNull()) continue;
    auto* overlay = new ScreenOverlay(*this, screen, std::move(shot), look_);
    overlays_.emplace_back(overlay);
  }
  if (overlays_.empty()) {
    Close();
    return;
  }
  sink_->guard_ = overlays_.front();
  handle_ = qv::RegisterWindow(sink_.get());
  for (auto& o : overlays_) o->show();
  // Once a region is marked the program's toolbar comes up next to it, but
  // window managers keep a window that does not take the focus from rising
  // above one that came later (and put a focused screen-sized one above
  // all): so the capture then leaves a hole wherever the program shows a
  // window. Before that, the program's windows can be captured like any.
  uncover_ = new QTimer(overlays_.front());
  QObject::connect(uncover_, &QTimer::timeout, overlays_.front(), [this] {
    std::vector<QWindow*> own;
    for (auto& o : overlays_)
      if (o) own.push_back(o->windowHandle());
    for (auto& o : overlays_)
      if (o) o->UncoverOwnWindows(own);
  });
  // Escape reaches us through a keyboard grab, without taking the focus. It
  // only succeeds once the window is on screen: retry until then.
  auto* grab = new QTimer(overlays_.front());
  QObject::connect(grab, &QTimer::timeout, overlays_.front(), [this, grab, tries = 0]() mutable {
    QWindow* w = overlays_.front() ? overlays_.front()->windowHandle() : nullptr;
    if (closed_ || !w || w->setKeyboardGrabEnabled(true) || ++tries > 40) grab->stop();
  });
  grab->start(25);
  qv::PostMessage(main_, qv::WM_CAPTURE_WINDOW, static_cast<qv::WPARAM>(handle_), 0);
}

void CaptureSession::RegionStarted(ScreenOverlay* from) {
  uncover_->stop();
  for (auto& o : overlays_) {
    if (!o) continue;
    o->UncoverOwnWindows({});  // nothing uncovered while marking
    if (o != from) o->ClearRegion();
  }
  if (marked_) qv::PostMessage(main_, qv::WM_CAPTURE_HIDE_TOOLBAR);
  marked_ = nullptr;
}

void CaptureSession::RegionMarked(ScreenOverlay* from) {
  marked_ = from;
  const QRect device = from->DeviceRegion().translated(from->DeviceOrigin());
  const double scale = from->Scale();
  const QRect screen(from->DeviceOrigin(), from->Shot().size());
  const QPoint at =
      ToolbarPoint(device, screen, Scaled(look_.toolbarWidth, scale), Scaled(48, scale), Scaled(6, scale));
  qv::PostMessage(main_, qv::WM_CAPTURE_SHOW_TOOLBAR, at.x(), at.y());
  uncover_->start(50);
}

void CaptureSession::HandOver() {
  if (handedOver_ || !marked_) return;
  handedOver_ = true;
  const QRect region = marked_->DeviceRegion();
  QImage picture = marked_->Shot().copy(region).toImage();
  picture.setDevicePixelRatio(1.0);
  QGuiApplication::clipboard()->setImage(picture, QClipboard::Clipboard);
}

void CaptureSession::Cancel() {
  if (marked_) qv::PostMessage(main_, qv::WM_CAPTURE_HIDE_TOOLBAR);
  marked_ = nullptr;
  Close();
}

void CaptureSession::Close() {
  if (closed_) return;
  closed_ = true;
  if (handle_) qv::UnregisterWindow(handle_);
  handle_ = 0;
  if (uncover_) uncover_->stop();
  for (auto& o : overlays_) {
    if (!o) continue;
    if (o->windowHandle()) o->windowHandle()->setKeyboardGrabEnabled(false);
    o->hide();
  }
  if (finished_) finished_();
  finished_ = nullptr;
  // Later: this may run inside one of the windows' own event handlers.
  QMetaObject::invokeMethod(
      qApp, [this] { delete this; }, Qt::QueuedConnection);
}

}  // namespace bvcapture
