#pragma once
// The Outlook sign-in window: the identity platform's sign-in page in the
// kit's browser control. When the page reaches the native-client redirect
// address, the window hands that address on and closes.
//
// The browser engine (Qt WebEngine) never enters the main program: the
// window with the engine runs in a helper program (quorvane-signin), which
// loads the web-engine module and prints the redirect address it caught.
// All of the engine's memory and processes end with that program, so a run
// pays for the engine only while the window is open. Where the helper or the
// engine is missing, the window opens in the main program without an
// engine: the page goes to the desktop's browser and a field takes the
// address the browser ended on. Both roads end in the same code path.
#include <QProcess>

#include <functional>
#include <memory>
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
  using OnRedirect = std::function<void(const std::string& url)>;
  OutlookLoginWnd(std::string authorizeUrl, std::string redirectUri, OnRedirect onRedirect,
                  OpenInBrowser openInBrowser);
  ~OutlookLoginWnd() override;

  // Makes the window (title, tool window, 640 x 560 at the DPI), centred in
  // the work area of the monitor under the pointer; not yet shown.
  WindowHandle Open(int dpi);
  // Called once the window is gone.
  void SetOnClosed(std::function<void()> cb) { onClosed_ = std::move(cb); }

  std::string GetWindowClassName() const override { return "WxLoginWnd"; }
  std::string GetSkinFile() const override { return "outlook_login.xml"; }
  void InitWindow() override;
  void OnFinalMessage() override;
  bool HandleCustomMessage(Message& msg) override;
  void Notify(kit::TNotifyUI& msg) override;
  void OnSkinChanged(int mode) override;

  // An address the page arrived at (or the user pasted). True when it was
  // the redirect: it went to the callback and the window is closing.
  bool OnNavigated(const std::string& url);
  const std::string& AuthorizeUrl() const { return authorizeUrl_; }

 private:
  void AddPasteRow();
  void SubmitPaste();

  std::string authorizeUrl_;
  std::string redirectUri_;
  OnRedirect onRedirect_;
  OpenInBrowser openInBrowser_;
  std::function<void()> onClosed_;
  bool caught_ = false;
  ui::WindowEvents* events_ = nullptr;
};

// The controller's opener for the sign-in window: one at a time, centred on
// the monitor under the pointer, topmost, with the focus.
class OutlookSignIn {
 public:
  // helperProgram: path of quorvane-signin ("" = always the window without
  // an engine, in this process).
  OutlookSignIn(OutlookAuthStore& store, std::function<int()> currentDpi, OutlookLoginWnd::OpenInBrowser openInBrowser,
                std::string helperProgram);
  ~OutlookSignIn();
  void Open(int accountId);
  // The window open in this process (no engine), or nullptr.
  OutlookLoginWnd* Window() const;
  // The helper program showing the window, 0 when none runs.
  qint64 HelperPid() const;

 private:
  void OpenHere(int accountId);
  void StopHelper();
  void ReadHelper();

  OutlookAuthStore& store_;
  std::function<int()> currentDpi_;
  OutlookLoginWnd::OpenInBrowser openInBrowser_;
  std::string helperProgram_;
  bool helperUnusable_ = false;
  std::unique_ptr<QProcess> helper_;
  WindowHandle handle_ = 0;
  OutlookLoginWnd* wnd_ = nullptr;
};

// The helper program's exit status when it has no browser engine.
inline constexpr int kSignInNoEngineExit = 3;
// Where the helper sits: next to the running program.
std::string DefaultSignInHelper();

}  // namespace qv
