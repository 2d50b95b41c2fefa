// The web-engine module (libquorvane_webengine.so): a Qt WebEngine view for
// the kit's browser control. Loaded with dlopen by the sign-in window only,
// so the engine's libraries and processes cost nothing until then.
#include <QOpenGLContext>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "calendar/outlook/webengine_plugin.h"

// Qt's global share context, which the engine reads when it starts. Qt makes
// it at start-up only for programs that ask (Qt::AA_ShareOpenGLContexts),
// which would load the GL libraries into every run; this module makes it
// the first time it is used instead. Exported by Qt Gui.
QOpenGLContext* qt_gl_global_share_context();
void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

void EnsureShareContext() {
  if (qt_gl_global_share_context()) return;
  auto* context = new QOpenGLContext;  // lives as long as the engine: to the end of the run
  // Without GL (no GLX on the display) the context stays invalid and the
  // engine draws in software; it only needs one to exist.
  context->create();
  qt_gl_set_global_share_context(context);
}

class EngineView final : public qv::kit::WebView {
 public:
  explicit EngineView(QWidget* parent) {
    EnsureShareContext();
    // A private, off-the-record profile per view: nothing of the sign-in is
    // kept on disk, and the profile's render process ends with the view.
    profile_ = new QWebEngineProfile;
    view_ = new QWebEngineView(parent);
    page_ = new QWebEnginePage(profile_, view_);
    view_->setPage(page_);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    auto arrived = [this](const QUrl& url) {
      if (onUrlChanged && url.isValid()) onUrlChanged(url.toString(QUrl::FullyEncoded).toStdString());
    };
    QObject::connect(page_, &QWebEnginePage::urlChanged, view_, arrived);
    QObject::connect(page_, &QWebEnginePage::loadFinished, view_, [this, arrived](bool) { arrived(page_->url()); });
    view_->show();
  }
  ~EngineView() override {
    // The page before its profile, as the engine requires.
    delete page_;
    delete view_;
    delete profile_;
  }
  QWidget* Widget() override { return view_; }
  void Load(const std::string& url) override { page_->load(QUrl(QString::fromStdString(url))); }

 private:
  QWebEngineProfile* profile_ = nullptr;
  QWebEngineView* view_ = nullptr;
  QWebEnginePage* page_ = nullptr;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) qv::kit::WebView* quorvane_create_web_view(QWidget* parent) {
  return new EngineView(parent);
}
