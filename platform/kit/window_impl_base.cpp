#include "platform/kit/window_impl_base.h"

#include <QApplication>
#include <QBitmap>
#include <QImage>
#include <QCloseEvent>
#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QTimerEvent>
#include <QWindow>
#include <mutex>

#include "base/diag.h"
#include "platform/kit/builder.h"
#include "platform/kit/compositor.h"
#include "platform/kit/native_window.h"
#include "platform/kit/skin.h"

namespace qv::kit {

namespace {
int g_defaultDpi = 96;
// How long a move we asked for may take to reach the screen (the window
// manager answers the request) before the server's position counts.
constexpr int64_t kPlacementGraceMs = 500;
}  // namespace

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  const int64_t v = static_cast<int64_t>(number) * numerator;
  const int64_t half = std::abs(static_cast<int64_t>(denominator)) / 2;
  int64_t r = ((v < 0) != (denominator < 0)) ? (v - (v < 0 ? half : -half)) / denominator
                                             : (v + (v < 0 ? -half : half)) / denominator;
  return static_cast<int>(r);
}

int ScaleForDpi(int n, int dpi) {
  const int p = MulDiv(dpi > 0 ? dpi : 96, 100, 96);
  return MulDiv(n, p, 100);
}

void SetDefaultDPI(int dpi) { g_defaultDpi = dpi > 0 ? dpi : 96; }
int GetDefaultDPI() { return g_defaultDpi; }

bool AcceptDpiChange(const std::string& windowClass, int64_t nowSeconds) {
  static std::mutex m;
  static std::map<std::string, int64_t> last;
  std::lock_guard lock(m);
  auto it = last.find(windowClass);
  if (it != last.end() && nowSeconds - it->second <= 1) return false;
  last[windowClass] = nowSeconds;
  return true;
}

int RunMessageLoop() { return QApplication::exec(); }
void PostQuitMessage(int code) { QCoreApplication::exit(code); }

// --- WindowImplBase -------------------------------------------------------

WindowImplBase::WindowImplBase() : dpi_(g_defaultDpi), scale_(MulDiv(g_defaultDpi, 100, 96)) {}

WindowImplBase::~WindowImplBase() {
  if (hwnd_ && !destroyed_) {
    destroyed_ = true;
    UnregisterWindow(hwnd_);
  }
  if (dispatcher_) {
    dispatcher_->owner = nullptr;
    delete dispatcher_;
  }
  if (widget_) {
    widget_->owner = nullptr;
    delete widget_;
  }
}

WindowHandle WindowImplBase::Create(WindowHandle parent, const std::u16string& title, uint32_t style, uint32_t exStyle,
                                    int x, int y, int cx, int cy) {
  if (widget_ || destroyed_) return 0;  // one native window per object
  parent_ = parent;
  style_ = style;
  exStyle_ = exStyle;
  translucent_ = CompositorRunning();
  widget_ = new NativeWindow(this);
  widget_->setWindowTitle(QString::fromStdU16String(title));
  widget_->setObjectName(QString::fromStdString(GetWindowClassName()));
  ApplyWindowFlags();
  dispatcher_ = new Dispatcher(this);
  hwnd_ = RegisterWindow(this);
  BuildLayout();
  QSize size(cx, cy);
  if (!initSize_.isEmpty()) size = QSize(S(initSize_.width()), S(initSize_.height()));
  UpdateGeometry(QRect(QPoint(x, y), size));
  InitWindow();
  if ((style_ & WS_VISIBLE) && widget_) ShowWindow(true, !(exStyle_ & WS_EX_NOACTIVATE));
  return hwnd_;
}

void WindowImplBase::BuildLayout() {
  root_ = new VerticalLayout(widget_);
  root_->setObjectName(QStringLiteral("root"));
  LayoutBuilder builder(this);
  builder.Build(GetSkinFile(), root_);
  root_->OnScaleChanged();
  root_->show();
  RecomputeOpaqueFill();
}

namespace {
Qt::WindowFlags WindowFlagsFor(uint32_t exStyle) {
  Qt::WindowFlags f = Qt::Window | Qt::FramelessWindowHint;
  if (exStyle & WS_EX_TOOLWINDOW) f = (f & ~Qt::Window) | Qt::Tool;
  if (exStyle & WS_EX_TOPMOST) f |= Qt::WindowStaysOnTopHint;
  // A window that must never take the focus says so to the window manager
  // (input hint false), so clicking it leaves the user's program active.
  if (exStyle & WS_EX_NOACTIVATE) f |= Qt::WindowDoesNotAcceptFocus;
  return f;
}
}  // namespace

void WindowImplBase::ApplyWindowFlags() {
  widget_->setWindowFlags(WindowFlagsFor(exStyle_));
  widget_->setAttribute(Qt::WA_TranslucentBackground, translucent_);
  widget_->setAttribute(Qt::WA_ShowWithoutActivating, (exStyle_ & WS_EX_NOACTIVATE) != 0);
  // A utility window type alone does not keep every taskbar away.
  if (exStyle_ & WS_EX_TOOLWINDOW) SetSkipTaskbar(widget_, true);
}

bool WindowImplBase::HandleCustomMessage(qv::Message&) { return false; }
void WindowImplBase::Notify(TNotifyUI&) {}
Control* WindowImplBase::CreateControl(const std::string&) { return nullptr; }

bool WindowImplBase::OnKeyDown(uint32_t vkey, uint32_t) {
  if (vkey == VK_ESCAPE) {
    Close();
    return true;
  }
  return false;
}

void WindowImplBase::Close() {
  if (hwnd_ && !destroyed_) Post<WM_CLOSE>(hwnd_);
}

void WindowImplBase::DestroyWindow() {
  if (destroyed_ || !widget_) return;
  destroyed_ = true;
  UnregisterWindow(hwnd_);
  for (auto& [id, qtId] : timers_) dispatcher_->killTimer(qtId);
  timers_.clear();
  if (activation_) activation_->stop();
  // The widget may be on the call stack (a click that led here through a
  // nested loop), so Qt frees it once control is back in the event loop;
  // to this object it is gone now.
  widget_->hide();
  widget_->owner = nullptr;
  widget_->deleteLater();
  widget_ = nullptr;
  root_ = nullptr;
  dispatcher_->owner = nullptr;
  dispatcher_->deleteLater();
  dispatcher_ = nullptr;
  OnFinalMessage();  // last: it may delete this
}

void WindowImplBase::DispatchMessage(qv::Message& msg) {
  if (destroyed_) return;
  if (msg.msg == WM_CLOSE) {
    if (!HandleCustomMessage(msg)) DestroyWindow();
    return;
  }
  if (msg.msg == WM_DPICHANGED) {
    if (HandleCustomMessage(msg)) return;
    const int64_t now = static_cast<int64_t>(QDateTime::currentSecsSinceEpoch());
    if (AcceptDpiChange(GetWindowClassName(), now)) SetDPI(static_cast<int>(msg.wParam & 0xFFFF));
    return;
  }
  HandleCustomMessage(msg);
}

void WindowImplBase::Deliver(qv::Message msg) {
  // Called with the hub's lock held: the dispatcher is alive until the
  // handle is unregistered, and postEvent is safe from any thread.
  if (dispatcher_) QCoreApplication::postEvent(dispatcher_, new MessageEvent(std::move(msg)));
}

void WindowImplBase::StartTimer(uint32_t id, uint32_t elapseMs) {
  if (!dispatcher_) return;
  StopTimer(id);
  const int qtId = dispatcher_->startTimer(static_cast<int>(std::max<uint32_t>(elapseMs, 1)));
  if (qtId) timers_[id] = qtId;
}

void WindowImplBase::StopTimer(uint32_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  if (dispatcher_) dispatcher_->killTimer(it->second);
  timers_.erase(it);
}

void WindowImplBase::OnTimerEvent(int qtTimerId) {
  for (auto& [id, qtId] : timers_) {
    if (qtId == qtTimerId) {
      qv::Message m{WM_TIMER, static_cast<WPARAM>(id), 0};
      HandleCustomMessage(m);
      return;
    }
  }
}

void WindowImplBase::SendNotify(Control* sender, const std::string& type, intptr_t wParam, intptr_t lParam) {
  if (destroyed_) return;
  TNotifyUI n{type, sender, wParam, lParam};
  Notify(n);
}

void WindowImplBase::ShowWindow(bool show, bool takeFocus) {
  if (!widget_) return;
  if (!show) {
    widget_->hide();
    return;
  }
  const bool noActivate = (exStyle_ & WS_EX_NOACTIVATE) != 0;
  if (noActivate) {
    takeFocus = false;
    // Once per native window: Qt writes the protocols only when it makes one.
    if (widget_->winId() != widget_->noFocusWindow) {
      SetTakesNoFocus(widget_);
      widget_->noFocusWindow = widget_->winId();
    }
  }
  widget_->setAttribute(Qt::WA_ShowWithoutActivating, !takeFocus);
  if (!widget_->isVisible()) NotePositionRequest();  // mapped where it was last placed
  widget_->show();
  if (takeFocus) BringToForeground();
}

void WindowImplBase::BringToForeground() {
  if (!widget_) return;
  // The offscreen platform (tests) stacks nothing and says so on every raise.
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) widget_->raise();
  if (!(exStyle_ & WS_EX_NOACTIVATE)) widget_->activateWindow();
}

bool WindowImplBase::HasFocus() const { return widget_ && widget_->isActiveWindow(); }

void WindowImplBase::ActivateWithRetries(int tries, int intervalMs) {
  if (!widget_ || tries <= 0) return;
  BringToForeground();
  activationTriesLeft_ = tries - 1;
  if (HasFocus() || activationTriesLeft_ <= 0) {
    if (activation_) activation_->stop();
    return;
  }
  if (!activation_) {
    activation_ = new QTimer(widget_);  // goes with the window
    // The widget outlives this object a little (it is deleted later), so
    // the timer reaches the object only through the widget's owner, which
    // is cleared when the window is destroyed.
    QObject::connect(activation_, &QTimer::timeout, widget_,
                     [w = QPointer<NativeWindow>(widget_), t = QPointer<QTimer>(activation_)] {
                       WindowImplBase* self = w ? w->owner : nullptr;
                       if (!self || self->HasFocus() || self->activationTriesLeft_ <= 0) {
                         if (t) t->stop();
                         return;
                       }
                       --self->activationTriesLeft_;
                       self->BringToForeground();
                     });
  }
  activation_->start(intervalMs);
}

bool WindowImplBase::IsVisible() const { return widget_ && widget_->isVisible(); }

int WindowImplBase::ShadowMargin() const {
  if (!translucent_ || !shadowVisible_ || shadowImage_.empty() || shadowSize_ <= 0) return 0;
  return S(shadowSize_);
}

QPoint WindowImplBase::ContentOrigin() const {
  const int m = ShadowMargin();
  return {m, m};
}

void WindowImplBase::UpdateGeometry(const QRect& content) {
  if (!widget_) return;
  const int m = ShadowMargin();
  // The layout's minimum size bounds sizing by the user only (these windows
  // have no resize border); code may make a window smaller (the ball).
  const QSize size = content.size();
  widget_->setGeometry(QRect(content.topLeft() - QPoint(m, m), size + QSize(2 * m, 2 * m)));
  NotePositionRequest();
  if (root_) {
    root_->setGeometry(QRect(QPoint(m, m), size));
    root_->Relayout();
  }
}

void WindowImplBase::SetWindowPos(int x, int y, int cx, int cy, uint32_t flags) {
  if (!widget_) return;
  Rect r = GetWindowRect();
  QRect content(r.left, r.top, r.Width(), r.Height());
  if (!(flags & SWP_NOMOVE)) content.moveTo(x, y);
  if (!(flags & SWP_NOSIZE)) content.setSize(QSize(std::max(0, cx), std::max(0, cy)));
  UpdateGeometry(content);
  if (flags & SWP_SHOWWINDOW) ShowWindow(true, !(flags & SWP_NOACTIVATE));
  if (flags & SWP_HIDEWINDOW) ShowWindow(false);
}

void WindowImplBase::NotePositionRequest() {
  requestedPos_ = widget_->geometry().topLeft();
  requestedAtMs_ = QDateTime::currentMSecsSinceEpoch();
}

Rect WindowImplBase::GetWindowRect() const {
  if (!widget_) return {};
  const int m = ShadowMargin();
  QRect g = widget_->geometry();
  // Qt's position of a top-level goes stale when the window manager
  // reparents it on a show (it may read (0,0), the place inside the frame),
  // so where the window is shown the X server says where it is. Until the
  // server has it where we last asked (the request is on its way, or with
  // the window manager), the asked-for place counts; a window manager that
  // put it elsewhere has had its grace time after that.
  QPoint server;
  if (widget_->isVisible() && ServerRootPosition(widget_, &server)) {
    const bool onItsWay = requestedPos_ && server != *requestedPos_ &&
                          QDateTime::currentMSecsSinceEpoch() - requestedAtMs_ < kPlacementGraceMs;
    if (onItsWay) {
      // Qt's own idea may already be stale here too (a reparent's
      // configure can land first): the place we asked for is what counts.
      g.moveTopLeft(*requestedPos_);
    } else {
      requestedPos_.reset();
      g.moveTopLeft(server);
    }
  }
  g.adjust(m, m, -m, -m);
  return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

void WindowImplBase::CenterWindow() {
  if (!widget_) return;
  QScreen* s = widget_->screen() ? widget_->screen() : QGuiApplication::primaryScreen();
  if (!s) return;
  const QRect area = s->availableGeometry();
  Rect r = GetWindowRect();
  SetWindowPos(area.left() + (area.width() - r.Width()) / 2, area.top() + (area.height() - r.Height()) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOACTIVATE);
}

void WindowImplBase::SetTopmost(bool topmost) {
  if (topmost)
    SetExStyle(exStyle_ | WS_EX_TOPMOST);
  else
    SetExStyle(exStyle_ & ~WS_EX_TOPMOST);
}

void WindowImplBase::SetExStyle(uint32_t exStyle) {
  if (!widget_) {
    exStyle_ = exStyle;
    return;
  }
  const uint32_t changed = exStyle ^ exStyle_;
  exStyle_ = exStyle;
  if (!(changed & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE))) return;
  widget_->setAttribute(Qt::WA_ShowWithoutActivating, (exStyle_ & WS_EX_NOACTIVATE) != 0);
  if (!(changed & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE))) return;
  // QWidget::setWindowFlags would hide the window and make it anew; the
  // flags go to the live native window instead, so it neither flickers nor
  // loses its place, and the taskbar state is asked of the window manager.
  const Qt::WindowFlags f = WindowFlagsFor(exStyle_);
  widget_->overrideWindowFlags(f);
  if (QWindow* h = widget_->windowHandle()) h->setFlags(f);
  if (changed & WS_EX_TOOLWINDOW) SetSkipTaskbar(widget_, (exStyle_ & WS_EX_TOOLWINDOW) != 0);
}

Control* WindowImplBase::FindControl(const std::string& name) const {
  if (!root_ || name.empty()) return nullptr;
  for (int i = 0; i < root_->GetCount(); ++i) {
    Control* c = root_->GetItemAt(i);
    if (c->GetName() == name) return c;
    if (auto* k = dynamic_cast<Container*>(c))
      if (Control* f = k->FindControl(name)) return f;
  }
  return nullptr;
}

int WindowImplBase::S(int n) const { return MulDiv(n, scale_, 100); }

void WindowImplBase::SetDPI(int dpi) {
  if (dpi <= 0) dpi = 96;
  if (dpi == dpi_) return;
  const int oldScale = scale_;
  const Rect r = GetWindowRect();  // with the old shadow margin
  dpi_ = dpi;
  scale_ = MulDiv(dpi, 100, 96);
  if (!widget_) return;
  QSize size;
  if (!initSize_.isEmpty() && r.Width() == MulDiv(initSize_.width(), oldScale, 100))
    size = QSize(S(initSize_.width()), S(initSize_.height()));
  else
    size = QSize(MulDiv(r.Width(), scale_, oldScale), MulDiv(r.Height(), scale_, oldScale));
  if (root_) root_->OnScaleChanged();
  UpdateGeometry(QRect(QPoint(r.left, r.top), size));
  widget_->update();
}

void WindowImplBase::SetShadowVisible(bool visible) {
  if (visible == shadowVisible_) return;
  const Rect r = GetWindowRect();
  shadowVisible_ = visible;
  UpdateGeometry(QRect(r.left, r.top, r.Width(), r.Height()));
  if (widget_) widget_->update();
}

void WindowImplBase::SetShadowImage(const std::string& file) {
  shadowImage_ = file;
  if (widget_) widget_->update();
}

QWidget* WindowImplBase::NativeWidget() const { return widget_; }

WindowImplBase* WindowImplBase::FromWidget(QWidget* w) {
  if (!w) return nullptr;
  auto* nw = dynamic_cast<NativeWindow*>(w->window());
  return nw ? nw->owner : nullptr;
}

bool WindowImplBase::InCaption(QPoint local) const {
  const QPoint p = local - ContentOrigin();
  if (p.x() < 0 || p.y() < 0) return false;
  if (captionAll_) return true;
  return captionHeight_ > 0 && p.y() < S(captionHeight_);
}

bool WindowImplBase::ApplyWindowAttribute(const std::string& name, const std::string& value) {
  int v[4];
  if (name == "size" || name == "mininfo") {
    if (!ParseTwo(value, v)) {
      AttrError("bad " + name + " '" + value + "'");
      return true;
    }
    (name == "size" ? initSize_ : minSize_) = QSize(v[0], v[1]);
  } else if (name == "caption") {
    if (value == "all")
      captionAll_ = true;
    else
      IntAttr(name, value, &captionHeight_);
  } else if (name == "shadowimage") {
    shadowImage_ = value;
    if (IsSkinLoaded() && !SkinFileExists(value)) AttrError("missing picture '" + value + "'");
  } else if (name == "shadowsize") {
    IntAttr(name, value, &shadowSize_);
  } else if (name == "shadowcorner") {
    if (ParseFour(value, v))
      shadowCorner_ = QMargins(v[0], v[1], v[2], v[3]);
    else
      AttrError("bad shadowcorner '" + value + "'");
  } else if (name == "showshadow") {
    shadowVisible_ = ParseBool(value);
  } else if (name == "textrendering") {
    // Text is always antialiased; kept so layouts can say what they expect.
  } else {
    return false;
  }
  return true;
}

QColor WindowImplBase::OpaqueFill() const {
  // Without a compositor the window has no transparent parts: fill it with
  // the first solid background of the layout, or the theme's dark.
  QWidget* w = root_;
  while (w) {
    auto* c = dynamic_cast<Control*>(w);
    if (c && c->GetBkColor().alpha() == 255) return c->GetBkColor();
    auto* k = dynamic_cast<Container*>(w);
    Control* next = nullptr;
    if (k)
      for (int i = 0; i < k->GetCount(); ++i)
        if (k->GetItemAt(i)->IsVisible()) {
          next = k->GetItemAt(i);
          break;
        }
    w = next;
  }
  return QColor::fromRgba(0xFF1F2838);
}

void WindowImplBase::RecomputeOpaqueFill() {}

// --- NativeWindow ---------------------------------------------------------

NativeWindow::NativeWindow(WindowImplBase* o) : QWidget(nullptr), owner(o) {
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
}

void NativeWindow::paintEvent(QPaintEvent*) {
  if (!owner) return;
  QPainter p(this);
  if (!owner->IsTranslucent()) {
    p.fillRect(rect(), edgeFill_.isValid() && !mask().isEmpty() ? edgeFill_ : owner->OpaqueFill());
    return;
  }
  const int m = owner->ShadowMargin();
  if (m <= 0) return;
  QPixmap pm = SkinPixmap(owner->GetShadowImage(), owner->ScalePercent());
  if (pm.isNull()) return;
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Nine-patch: each corner of the picture keeps its size (scaled), the
  // edges stretch; the middle lies under the window and is not drawn.
  const double ratio = pm.devicePixelRatio();
  const int pw = static_cast<int>(pm.width() / ratio), ph = static_cast<int>(pm.height() / ratio);
  // The skin's shadow pictures are square: 12 of shadow and a corner of
  // radius 24 make each corner patch 3/8 of the side; the middle is straight.
  const int c = std::min(pw, ph) * 3 / 8;
  // The picture's corners are drawn at their own (scaled) size, so their
  // curve meets the window's; they reach under the window where the
  // picture is clear.
  const int cs = std::min(owner->S(c), std::min(width(), height()) / 2);
  const int xs[4] = {0, c, pw - c, pw}, ys[4] = {0, c, ph - c, ph};
  const int xd[4] = {0, cs, width() - cs, width()}, yd[4] = {0, cs, height() - cs, height()};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      if (i == 1 && j == 1) continue;
      QRectF src(xs[i] * ratio, ys[j] * ratio, (xs[i + 1] - xs[i]) * ratio, (ys[j + 1] - ys[j]) * ratio);
      QRectF dst(xd[i], yd[j], xd[i + 1] - xd[i], yd[j + 1] - yd[j]);
      if (src.isValid() && dst.isValid()) p.drawPixmap(dst, pm, src);
    }
}

void NativeWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (!owner || !owner->GetRoot()) return;
  const int m = owner->ShadowMargin();
  owner->GetRoot()->setGeometry(QRect(QPoint(m, m), size() - QSize(2 * m, 2 * m)));
  ScheduleShape();
}

void NativeWindow::ScheduleShape() {
  if (!owner || owner->IsTranslucent() || shapePending_) return;
  // After the controls have been laid out for the new size.
  shapePending_ = true;
  QMetaObject::invokeMethod(
      this, [this] { UpdateShape(); }, Qt::QueuedConnection);
}

void NativeWindow::UpdateShape() {
  shapePending_ = false;
  if (!owner || owner->IsTranslucent() || !owner->GetRoot() || size().isEmpty()) return;
  // What the controls paint over a clear picture is the outline.
  QImage picture(size(), QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  owner->GetRoot()->render(&picture, owner->GetRoot()->pos(), QRegion(), QWidget::DrawChildren);
  // Only what is nearly opaque belongs to the shape: a soft shadow or an
  // antialiased rim half inside would be drawn over the window's fill and
  // show as a dark fringe. The rim left inside is drawn over the colour of
  // the shape's own edge, so it stays as smooth as one bit of shape allows.
  const QImage opaque = picture.convertToFormat(QImage::Format_ARGB32);
  QImage bits(size(), QImage::Format_ARGB32);
  bits.fill(Qt::transparent);
  auto inside = [&](int x, int y) { return qAlpha(opaque.pixel(x, y)) >= 0xC0; };
  qint64 r = 0, g = 0, b = 0, edge = 0;
  for (int y = 0; y < opaque.height(); ++y)
    for (int x = 0; x < opaque.width(); ++x) {
      if (!inside(x, y)) continue;
      bits.setPixel(x, y, 0xFF000000u);
      const bool onEdge = x == 0 || y == 0 || x + 1 == opaque.width() || y + 1 == opaque.height() ||
                          !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
      if (!onEdge) continue;
      const QRgb px = opaque.pixel(x, y);
      r += qRed(px), g += qGreen(px), b += qBlue(px), ++edge;
    }
  edgeFill_ =
      edge ? QColor(static_cast<int>(r / edge), static_cast<int>(g / edge), static_cast<int>(b / edge)) : QColor();
  const QRegion shape(QBitmap::fromImage(bits.createAlphaMask()));
  qint64 covered = 0;
  for (const QRect& r : shape) covered += static_cast<qint64>(r.width()) * r.height();
  // An outline covers much of the window (the ball's logo, inside its soft
  // shadow, over half of its square); a window painting only loose pieces
  // has no outline and stays rectangular.
  if (covered * 3 < static_cast<qint64>(width()) * height() || shape == QRegion(rect())) {
    clearMask();
  } else if (shape != mask()) {
    setMask(shape);
  }
}

namespace {
LPARAM PackPoint(QPoint p) {
  return static_cast<LPARAM>((static_cast<uint32_t>(p.y() & 0xFFFF) << 16) | static_cast<uint32_t>(p.x() & 0xFFFF));
}
}  // namespace

void NativeWindow::mousePressEvent(QMouseEvent* e) {
  if (!owner || !owner->InCaption(e->position().toPoint())) {
    QWidget::mousePressEvent(e);
    return;
  }
  const QPoint global = e->globalPosition().toPoint();
  WindowImplBase* o = owner;
  if (e->button() == Qt::LeftButton) {
    // A caption press is a click until the pointer travels past the drag
    // threshold with the button down; only then does the move start. A move
    // started at once would hand the release to the window manager, and a
    // click would never be seen as one (and could leave the window manager
    // in move mode).
    qv::Message m{WM_NCLBUTTONDOWN, 2 /* caption */, PackPoint(global)};
    o->HandleCustomMessage(m);
    if (!owner) return;
    pressed_ = true;
    pressGlobal_ = global;
    dragOffset_ = global - pos();
  }
  e->accept();
}

void NativeWindow::mouseMoveEvent(QMouseEvent* e) {
  if (!owner) return;
  const QPoint global = e->globalPosition().toPoint();
  if (dragging_ && (e->buttons() & Qt::LeftButton)) {
    move(global - dragOffset_);
    return;
  }
  if (pressed_) {
    if (!(e->buttons() & Qt::LeftButton)) {
      pressed_ = false;  // the release went elsewhere
    } else {
      if ((global - pressGlobal_).manhattanLength() < QApplication::startDragDistance()) return;
      // The window follows the pointer under our own pointer grab (the
      // press's): a move handed to the window manager would start where
      // the pointer is now, a threshold behind the press, and would own the
      // release.
      pressed_ = false;
      dragging_ = true;
      move(global - dragOffset_);
      return;
    }
  }
  if (owner->InCaption(e->position().toPoint())) {
    qv::Message m{WM_NCMOUSEMOVE, 2, PackPoint(global)};
    owner->HandleCustomMessage(m);
  }
}

void NativeWindow::mouseReleaseEvent(QMouseEvent* e) {
  if (!owner) return;
  const QPoint global = e->globalPosition().toPoint();
  if (e->button() == Qt::LeftButton && pressed_) {
    pressed_ = false;
    qv::Message m{WM_NCLBUTTONUP, 2, PackPoint(global)};
    owner->HandleCustomMessage(m);
    return;
  }
  if (e->button() == Qt::LeftButton && dragging_) {
    dragging_ = false;
    qv::Message m{WM_NCMOUSEMOVE, 2, PackPoint(global)};
    owner->HandleCustomMessage(m);
    return;
  }
  if (e->button() == Qt::RightButton && owner->InCaption(e->position().toPoint())) {
    qv::Message m{WM_NCRBUTTONUP, 2, PackPoint(global)};
    owner->HandleCustomMessage(m);
  }
}

void NativeWindow::keyPressEvent(QKeyEvent* e) {
  if (owner && owner->OnKeyDown(QtKeyToVk(e->key()), QtModifiersToFlags(e->modifiers()))) {
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

void NativeWindow::closeEvent(QCloseEvent* e) {
  // A close from the window manager is the system close command: the window
  // may take it (some only hide), else it goes the way of WM_CLOSE.
  e->ignore();
  if (!owner) return;
  qv::Message m{WM_SYSCOMMAND, SC_CLOSE, 0};
  if (owner->HandleCustomMessage(m) || !owner) return;
  owner->Close();
}

void NativeWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::ActivationChange || !owner) return;
  const bool active = isActiveWindow();
  qv::Message m{WM_ACTIVATE, active ? 1 : 0, 0};
  owner->HandleCustomMessage(m);
  if (!active && owner) {
    qv::Message k{WM_KILLFOCUS, 0, 0};
    owner->HandleCustomMessage(k);
  }
}

QEvent::Type MessageEvent::Type() {
  static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
  return t;
}

bool Dispatcher::event(QEvent* e) {
  if (e->type() == MessageEvent::Type()) {
    if (owner) owner->DispatchMessage(static_cast<MessageEvent*>(e)->msg);
    return true;
  }
  return QObject::event(e);
}

void Dispatcher::timerEvent(QTimerEvent* e) {
  if (owner) owner->OnTimerEvent(e->timerId());
}

}  // namespace qv::kit
