#pragma once
// The Outlook sign-in window: the identity platform's sign-in page in the
// kit's browser control. When the page reaches the native-client redirect
// address, its code is stored for the account named by the state and
// exchanged for tokens, and the window closes.
//
// The browser engine (Qt WebEngine) lives in a module of its own that is
// loaded the first time the window opens, so a run that never signs in pays
// nothing for it. Without the module, the page opens in the desktop's
// browser and the window offers a field for the address the browser ended
// on; that address takes the same way as a caught redirect.
#include <functional>
#include <string>

#include "calendar/outlook/outlook_auth_store.h"
#include "platform/kit/skin_manager.h"
#include "platform/kit/window_impl_base.h"

namespace qv {

namespace ui {
class WindowEvents;
}

class OutlookLoginWnd : public kit::WindowImplBase, public kit::CSkinObserver {
 public:
  using OpenInBrowser = std::function<void(const std::string& url)>;
  OutlookLoginWnd(int accountId, OutlookAuthStore& store, OpenInBrowser openInBrowser);
  ~OutlookLoginWnd() override;

  std::string GetWindowClassName() const override { return "WxLoginWnd"; }
  std::string GetSkinFile() const override { return "outlook_login.xml"; }
  void InitWindow() override;
  void OnFinalMessage() override;
  bool HandleCustomMessage(Message& msg) override;
  void Notify(kit::TNotifyUI& msg) override;
  void OnSkinChanged(int mode) override;

  // An address the page arrived at (or the user pasted). True when it was
  // the redirect: the code went to the store and the window is closing.
  bool OnNavigated(const std::string& url);
  const std::string& AuthorizeUrl() const { return authorizeUrl_; }

 private:
  void AddPasteRow();
  void SubmitPaste();

  int accountId_;
  OutlookAuthStore& store_;
  OpenInBrowser openInBrowser_;
  std::string redirectUri_;
  std::string authorizeUrl_;
  bool caught_ = false;
  ui::WindowEvents* events_ = nullptr;
};

// The controller's opener for the sign-in window: one window at a time,
// centred on the monitor under the pointer, topmost, with the focus.
class OutlookSignIn {
 public:
  // enginePlugin: path of the web-engine module ("" = never load one).
  OutlookSignIn(OutlookAuthStore& store, std::function<int()> currentDpi, OutlookLoginWnd::OpenInBrowser openInBrowser,
                std::string enginePlugin);
  void Open(int accountId);
  // The open window, or nullptr.
  OutlookLoginWnd* Window() const;

 private:
  void LoadEngine();

  OutlookAuthStore& store_;
  std::function<int()> currentDpi_;
  OutlookLoginWnd::OpenInBrowser openInBrowser_;
  std::string enginePlugin_;
  bool engineTried_ = false;
  WindowHandle handle_ = 0;
  OutlookLoginWnd* wnd_ = nullptr;
};

// Where the web-engine module sits: next to the running program.
std::string DefaultWebEnginePlugin();

}  // namespace qv
