// Animated pictures and the web page host.
#include <QDesktopServices>
#include <QPainter>
#include <QUrl>

#include "platform/kit/controls.h"
#include "platform/kit/skin.h"

namespace qv::kit {

GifAnim::GifAnim(QWidget* parent) : Control(parent) {}

GifAnim::~GifAnim() { delete movie_; }

bool GifAnim::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "bkimage") {
    SetBkImage(value);
  } else if (name == "autoplay") {
    // Playing at once is harmless before bkimage is set: with no file Load makes no movie, and
    // SetBkImage starts it later because autoPlay_ is kept.
    autoPlay_ = ParseBool(value);
    if (autoPlay_) PlayGif();
  } else if (name == "autosize") {
    // Sizes come from the layout.
  } else {
    return Control::SetAttribute(name, value);
  }
  return true;
}

void GifAnim::SetBkImage(const std::string& file) {
  if (file == file_) return;
  // Taken before movie_ is dropped, so a playing animation keeps playing with the new picture.
  const bool playing = IsPlaying();
  file_ = ParseImageSpec(file).file;
  // Only checked while a skin is loaded; an empty name clears the picture without a diagnostic.
  if (!file_.empty() && IsSkinLoaded() && !SkinFileExists(file_)) AttrError("missing picture '" + file_ + "'");
  // Decoded when it plays or is first painted: most animations of a layout
  // start hidden and many are never shown.
  delete movie_;
  movie_ = nullptr;
  if (playing || autoPlay_) PlayGif();
}

void GifAnim::Load() {
  delete movie_;
  movie_ = nullptr;
  const QString path = SkinPath(file_);
  if (path.isEmpty()) return;
  movie_ = new QMovie(path);
  if (!movie_->isValid()) {
    delete movie_;
    movie_ = nullptr;
    return;
  }
  // Showing frame 0 gives PaintBackground a picture before start() is called, or without it.
  movie_->jumpToFrame(0);
  // With this as context, the connection goes away when the widget is destroyed.
  QObject::connect(movie_, &QMovie::frameChanged, this, [this] { update(); });
  update();
}

void GifAnim::PlayGif() {
  if (!movie_) Load();
  if (movie_ && movie_->state() != QMovie::Running) movie_->start();
}

void GifAnim::StopGif() {
  if (!movie_) return;
  movie_->stop();
  // Stopping rewinds to the first frame, so a stopped animation shows its start.
  movie_->jumpToFrame(0);
  update();
}

bool GifAnim::IsPlaying() const { return movie_ && movie_->state() == QMovie::Running; }

void GifAnim::PaintBackground(QPainter& p) {
  Control::PaintBackground(p);
  // Decoded on first paint; a missing or undecodable file leaves movie_ null, so Load is tried
  // again on each paint.
  if (!movie_) Load();
  if (!movie_) return;
  const QPixmap frame = movie_->currentPixmap();
  if (!frame.isNull()) p.drawPixmap(rect(), frame);
}

namespace {
WebViewFactory& Factory() {
  static WebViewFactory f;
  return f;
}
}  // namespace

WebBrowser::WebBrowser(QWidget* parent) : Control(parent) {
  // Without an engine the control shows centred text, so alignment and text colour are set here.
  Control::SetAttribute("align", "center");
  SetTextColor(QColor::fromRgba(0xFF8A8F97));
  // The view is made only here: a factory set later does not reach controls built before it.
  if (Factory()) view_ = Factory()(this);
  if (view_) view_->onUrlChanged = [this](const std::string& url) { Arrived(url); };
}

WebBrowser::~WebBrowser() = default;

void WebBrowser::SetViewFactory(WebViewFactory factory) { Factory() = std::move(factory); }
bool WebBrowser::HasEngine() { return static_cast<bool>(Factory()); }

void WebBrowser::resizeEvent(QResizeEvent* e) {
  Control::resizeEvent(e);
  if (view_ && view_->Widget()) view_->Widget()->setGeometry(rect());
}

void WebBrowser::Arrived(const std::string& url) {
  url_ = url;
  if (onNavigate_) onNavigate_(url);
}

bool WebBrowser::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "homepage" || name == "url") {
    Navigate(value);
    return true;
  }
  if (name == "autonavi") return true;
  return Control::SetAttribute(name, value);
}

// With an engine, url_ is set now and again when onUrlChanged reports; without one, the arrival is
// reported at once with the same url.
void WebBrowser::Navigate(const std::string& url) {
  if (view_) {
    url_ = url;
    view_->Load(url);  // arrivals come back through onUrlChanged
    return;
  }
  update();
  Arrived(url);
}

void WebBrowser::PaintText(QPainter& p) {
  if (view_) return;
  // No engine in this build: say where the page is instead of a blank box.
  p.setFont(ScaledFont());
  p.setPen(EffectiveTextColor());
  // With no url yet the text is empty; otherwise a fixed prompt line with the url below it.
  const QString t =
      url_.empty() ? QString()
                   : QStringLiteral("%1\n%2").arg(QStringLiteral("请在浏览器中继续"), QString::fromStdString(url_));
  p.drawText(TextRect(), Qt::AlignCenter | Qt::TextWrapAnywhere, t);
}

}  // namespace qv::kit
