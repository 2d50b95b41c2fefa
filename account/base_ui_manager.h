#pragma once
// The bridge to the account program: starts it, finds it over the message
// channel, sends it the account messages and takes over the user data it
// reports. One per process (Instance), used on the UI thread; the readers
// (IsSignedIn, GetUserInfo, GetToken, GetAvatarPath) may be called from any
// thread.
//
// The main window's part: call HandleTimer for its timer ids (20000 and 20001
// are ours), offer the text of every WM_COPYDATA (a std::string payload) to
// HandleAccountMessage, refresh the account picture on
// WM_USER_UPDATE_USER_INFO, and call Shutdown when it goes away.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "account/user_info.h"
#include "base/json.h"
#include "platform/core/messages.h"

namespace qv {

class MessageChannel;

// The token of a "--redirect quorvane://user/login?token=..." start; empty
// when the arguments (without the program name) are not such a start.
std::optional<std::string> ParseRedirectToken(const std::vector<std::string>& args);

// The JSON object of an account message (the text a WM_COPYDATA from the
// channel carries), or nothing when it is not one or too large.
std::optional<Json> ParseAccountMessage(const std::string& text);
std::optional<Json> ParseCopyData(const Message& msg);

class BaseUIManager {
 public:
  static constexpr uint32_t kTimerCheckUpdate = TIMER_ACCOUNT_CHECK_UPDATE;
  static constexpr uint32_t kTimerStartSequence = TIMER_ACCOUNT_START_SEQUENCE;
  static constexpr const char* kAccountWindowClass = "BV_BASE_UI";

  // Obtains the device identifier.
  BaseUIManager();
  ~BaseUIManager();
  BaseUIManager(const BaseUIManager&) = delete;
  BaseUIManager& operator=(const BaseUIManager&) = delete;

  // Shows "Quorvane_Base.exe has error" when the account program cannot be
  // started; the app shows it as a desktop message box.
  using ErrorBox = std::function<void(const std::string& text, const std::string& caption)>;
  void SetErrorBox(ErrorBox box);
  // The product web site (sign-in pages link to it). Defaults to
  // QUORVANE_SITE_URL or the build's address.
  void SetWebSite(const std::string& site);
  // The account program; by default "quorvane-base" beside our executable.
  void SetProgramPath(const std::string& path);
  // An extra CA file the account program trusts too (a self-hosted service).
  void SetCaBundle(const std::string& path) { caBundle_ = path; }

  bool ParseRedirect(const std::vector<std::string>& args);
  // A sign-in address handed over by a newer start while we run: signs in
  // with its token as a "--redirect" start does.
  bool SignInWithAddress(const std::string& address);
  bool Init(WindowHandle mainWnd, const std::string& dataFolder, const std::string& version, const std::string& title,
            const std::string& wechatAppId, const std::string& serviceBaseUrl);
  // The connection to the account program (0: none), restarting it once
  // and waiting up to a second when it is gone.
  uint64_t FindAccountWindow();
  // True when the timer id was one of the start sequence's.
  bool HandleTimer(uint32_t id);
  // True when the message was consumed.
  bool HandleAccountMessage(const Json& msg);
  bool HandleAccountMessage(const std::string& text);
  // Asks the account program to close and lets go of it.
  void Shutdown();

  void SendLanguage();
  void SendGlobalVersion();
  void SendLoadUserInfo();
  void SendUserInfo(const std::string& token, bool refresh);
  void SendSaveUserInfo();
  void SendUpdateUserInfo();
  void SendDownload();
  void ReportStat(int action);
  void SendCheckUpdate();
  void ShowLogin(WindowHandle parent = 0);
  void ShowRegister(WindowHandle parent = 0);
  void ShowBindEmail(WindowHandle parent = 0);
  void ShowBindWeixin(WindowHandle parent = 0);
  void ShowUpdatePassword(WindowHandle parent = 0);
  // The account program's window for the signed-in user (sign-out, password,
  // bindings): what a click on the account picture opens when signed in.
  void ShowAccount(WindowHandle parent = 0);
  void SendMessageBox(const std::string& text);

  bool IsSignedIn() const;
  UserInfo GetUserInfo() const;
  std::string GetToken() const;
  std::string GetAvatarPath() const;
  const std::string& GetDeviceId() const { return deviceId_; }
  const std::string& GetRedirectToken() const { return redirectToken_; }

 private:
  bool StartAccountProgram();
  bool Send(const Json& msg);
  void ApplyUserInfo(const Json& msg, bool save);
  void ClearUser();
  double Wnd(WindowHandle h) const;
  std::string Api(const char* path) const;
  void AddLocalSignIn(Json& msg) const;
  std::string WeixinRedirectUri() const;
  std::string WeixinBrowserUri() const;

  std::unique_ptr<MessageChannel> channel_;
  uint64_t peer_ = 0;
  pid_t pid_ = -1;
  bool initialized_ = false;
  bool startSequenceSent_ = false;
  WindowHandle mainWnd_ = 0;
  std::string dataFolder_, version_, title_, appId_, serviceBase_, site_, programPath_;
  std::string deviceId_;
  std::string caBundle_;
  std::string redirectToken_;
  ErrorBox errorBox_;

  mutable std::mutex userMutex_;
  UserInfo user_;
};

}  // namespace qv
