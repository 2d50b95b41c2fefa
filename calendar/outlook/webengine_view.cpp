// The web-engine module (libquorvane_webengine.so): a Qt WebEngine view for
// the kit's browser control, loaded with dlopen by the sign-in helper.
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "calendar/outlook/webengine_plugin.h"

namespace {

class EngineView final : public qv::kit::WebView {
 public:
  explicit EngineView(QWidget* parent) {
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
    // The page before its profile, as the engine requires; the profile
    // goes once the engine has let the page go.
    delete page_;
    delete view_;
    profile_->deleteLater();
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
