#include "account/base_ui_manager.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "account/device_id.h"
#include "base/diag.h"
#include "base/strings.h"
#include "base/url.h"
#include "base/utf.h"
#include "platform/channel/message_channel.h"
#include "platform/core/paths.h"
#include "platform/core/process.h"

#ifndef QUORVANE_DEFAULT_SITE_URL
#define QUORVANE_DEFAULT_SITE_URL "https://www.quorvane.com"
#endif

namespace qv {
namespace {

// The redirect token later travels as an HTTP header value: only visible
// ASCII, and no longer than any real token.
bool PlausibleToken(const std::string& t) {
  if (t.empty() || t.size() > 4096) return false;
  for (unsigned char c : t) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> ParseRedirectToken(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::nullopt;
  if (args[0] != "--redirect" || !StartsWith(args[1], "quorvane://user/login")) return std::nullopt;
  Url url;
  if (!ParseUrl(args[1], url)) return std::nullopt;
  std::vector<std::string> pieces = Split(url.query, '=');
  if (pieces.size() != 2) return std::nullopt;
  for (auto& p : pieces) p = Trim(p);
  if (pieces[0] != "token" || !PlausibleToken(pieces[1])) return std::nullopt;
  return pieces[1];
}

BaseUIManager::BaseUIManager() : channel_(std::make_unique<MessageChannel>()) {
  deviceId_ = qv::GetDeviceId();
  const char* site = std::getenv("QUORVANE_SITE_URL");
  site_ = site && *site ? site : QUORVANE_DEFAULT_SITE_URL;
  while (!site_.empty() && site_.back() == '/') site_.pop_back();
}

BaseUIManager::~BaseUIManager() = default;

void BaseUIManager::SetErrorBox(ErrorBox box) { errorBox_ = std::move(box); }

void BaseUIManager::SetWebSite(const std::string& site) {
  site_ = site;
  while (!site_.empty() && site_.back() == '/') site_.pop_back();
}

void BaseUIManager::SetProgramPath(const std::string& path) { programPath_ = path; }

bool BaseUIManager::ParseRedirect(const std::vector<std::string>& args) {
  auto token = ParseRedirectToken(args);
  if (!token) return false;
  redirectToken_ = *token;
  Diag("Quorvane sign-in token given on the command line\n");
  return true;
}

bool BaseUIManager::SignInWithAddress(const std::string& address) {
  if (!ParseRedirect({"--redirect", address})) return false;
  // Before the start sequence has run, it sends the token itself.
  if (startSequenceSent_) SendUserInfo(redirectToken_, true);
  return true;
}

bool BaseUIManager::Init(WindowHandle mainWnd, const std::string& dataFolder, const std::string& version,
                         const std::string& title, const std::string& wechatAppId, const std::string& serviceBaseUrl) {
  mainWnd_ = mainWnd;
  dataFolder_ = dataFolder;
  while (dataFolder_.size() > 1 && dataFolder_.back() == '/') dataFolder_.pop_back();
  version_ = version;
  title_ = title;
  appId_ = wechatAppId;
  serviceBase_ = serviceBaseUrl;
  initialized_ = true;
  channel_->Expose(mainWnd_);
  channel_->AllowPost(WM_USER_UPDATE_USER_INFO);
  return StartAccountProgram();
}

bool BaseUIManager::StartAccountProgram() {
  struct stat st {};
  if (dataFolder_.empty() || stat(dataFolder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::string path = programPath_.empty() ? GetExecutableFolder() + "quorvane-base" : programPath_;
  // The title is the account program's whole command line.
  std::vector<std::string> env;
  if (!caBundle_.empty()) env.push_back("QUORVANE_CA_BUNDLE=" + caBundle_);
  const pid_t pid = StartProcess(path, {title_}, env);
  if (pid < 0) {
    Diag("Quorvane account program could not be started: %s\n", path.c_str());
    if (errorBox_) errorBox_("Quorvane_Base.exe has error", "Error");
    return false;
  }
  pid_ = pid;
  SetTimer(mainWnd_, kTimerStartSequence, 3000);
  SetTimer(mainWnd_, kTimerCheckUpdate, 5000);
  return true;
}

uint64_t BaseUIManager::FindAccountWindow() {
  if (peer_ && channel_->IsConnected(peer_)) return peer_;
  peer_ = channel_->Connect(kAccountWindowClass, title_);
  if (peer_ || !initialized_) return peer_;
  // A program we started that is still coming up gets its second; only a
  // program that is gone is started again (a second one would find the
  // name taken and leave).
  if (!IsProcessRunning(pid_)) {
    if (!StartAccountProgram()) return 0;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  while (!peer_ && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    peer_ = channel_->Connect(kAccountWindowClass, title_);
  }
  return peer_;
}

bool BaseUIManager::Send(const Json& msg) {
  const uint64_t peer = FindAccountWindow();
  const std::string type = JsonString(msg, "type").value_or("");
  if (!peer) {
    Diag("Quorvane no account window, \"%s\" dropped\n", type.c_str());
    return false;
  }
  // Queued, never waited for on the UI thread: a peer that stops reading
  // must not freeze the program. The outcome only matters to the log.
  channel_->SendAsync(peer, 0, 0, WriteJson(msg), [type](SendStatus st) {
    if (st != SendStatus::kDelivered) Diag("Quorvane account message \"%s\" not taken\n", type.c_str());
  });
  return true;
}

bool BaseUIManager::HandleTimer(uint32_t id) {
  if (id == kTimerStartSequence) {
    KillTimer(mainWnd_, id);
    startSequenceSent_ = true;
    SendLanguage();
    SendGlobalVersion();
    SendLoadUserInfo();
    if (!redirectToken_.empty()) SendUserInfo(redirectToken_, true);
    return true;
  }
  if (id == kTimerCheckUpdate) {
    KillTimer(mainWnd_, id);
    ReportStat(3);
    SendCheckUpdate();
    return true;
  }
  return false;
}

void BaseUIManager::Shutdown() {
  KillTimer(mainWnd_, kTimerStartSequence);
  KillTimer(mainWnd_, kTimerCheckUpdate);
  // Only an account program that is there is asked to close; going away
  // must not start a new one.
  if (!(peer_ && channel_->IsConnected(peer_))) peer_ = channel_->Connect(kAccountWindowClass, title_);
  if (peer_) {
    channel_->Post(peer_, 0, WM_CLOSE);
    channel_->Disconnect(peer_);
    peer_ = 0;
  }
  // The program we started may still be coming up, found the name taken by
  // an older one (then it leaves by itself) or not yet listening: then it
  // would take the name once the older one has closed and stay behind with
  // nobody to talk to. Our exit ends it anyway (it asks for SIGTERM when its
  // parent dies); ending it here makes Shutdown mean the same.
  AskChildToQuit(pid_);
  IsProcessRunning(pid_);  // reaps it if it has ended already
  pid_ = -1;
}

double BaseUIManager::Wnd(WindowHandle h) const { return static_cast<double>(h ? h : mainWnd_); }

std::string BaseUIManager::Api(const char* path) const { return serviceBase_ + path; }

std::string BaseUIManager::WeixinRedirectUri() const {
  return Format("%s/user/login/weixin?version=%s&device_id=%s", serviceBase_.c_str(), version_.c_str(),
                deviceId_.c_str());
}

std::string BaseUIManager::WeixinBrowserUri() const {
  // The sign-in page sends the browser back to our own scheme through the
  // web site's redirect page; the address goes in as it is.
  const std::string back = site_ + "/redirect/quorvane?quorvane://user/login?token=";
  return Format("%s/user/login/weixin?version=%s&device_id=%s&redirect_url=%s", serviceBase_.c_str(), version_.c_str(),
                deviceId_.c_str(), back.c_str());
}

void BaseUIManager::SendLanguage() { Send({{"type", "language"}, {"language", "zh-CN"}}); }

void BaseUIManager::SendGlobalVersion() { Send({{"type", "global_version"}, {"value", false}}); }

void BaseUIManager::SendLoadUserInfo() {
  Json msg = {{"type", "load_user_info"}, {"msg_wnd", Wnd(0)}};
  AddLocalSignIn(msg);
  Send(msg);
}

void BaseUIManager::AddLocalSignIn(Json& msg) const {
  // A service on this machine signs its user in without a form (the
  // account program proves who it is with a secret only the user can read).
  Url url;
  if (ParseUrl(serviceBase_, url) && IsLoopbackHost(url.host)) msg["local_api"] = Api("/user/login/local");
}

void BaseUIManager::SendUserInfo(const std::string& token, bool refresh) {
  Send({{"type", "user_info"},
        {"callback", "user_info"},
        {"token", token},
        {"msg_wnd", Wnd(0)},
        {"api", Api(refresh ? "/user/info?refresh_token=1" : "/user/info?refresh_token=0")}});
}

void BaseUIManager::SendSaveUserInfo() {
  const UserInfo u = GetUserInfo();
  const Json info = {{"id", u.id},       {"token", u.token},       {"nick_name", Utf16ToUtf8(u.nick_name)},
                     {"email", u.email}, {"head_url", u.head_url}, {"phone", u.phone}};
  Send({{"type", "save_user_info"}, {"user_info", WriteJson(info)}});
}

void BaseUIManager::SendUpdateUserInfo() {
  const UserInfo u = GetUserInfo();
  Send({{"type", "update_user_info"},
        {"user_id", std::to_string(u.id)},
        {"token", u.token},
        {"nick_name", Utf16ToUtf8(u.nick_name)},
        {"email", u.email},
        {"head_img", u.avatar_path}});
}

void BaseUIManager::SendDownload() {
  const UserInfo u = GetUserInfo();
  // "flie_path" is how the account program spells it.
  Send({{"type", "download"},
        {"msg_wnd", Wnd(0)},
        {"msg", WM_USER_UPDATE_USER_INFO},
        {"download_url", u.head_url},
        {"flie_path", u.avatar_path}});
}

void BaseUIManager::ReportStat(int action) {
  const UserInfo u = GetUserInfo();
  Send({{"type", "stat"},
        {"action", action},
        {"user_id", qv::IsSignedIn(u) ? std::to_string(u.id) : std::string("0")},
        {"version", version_},
        {"api", Api("/stat/report")}});
}

void BaseUIManager::SendCheckUpdate() {
  Send({{"type", "check_update"},
        {"callback", "check_update"},
        {"parent", Wnd(0)},
        {"api", Api("/update/check")},
        {"version", version_}});
}

void BaseUIManager::ShowLogin(WindowHandle parent) {
  Json msg = {{"type", "show_login"},
              {"parent", Wnd(parent)},
              {"msg_wnd", Wnd(0)},
              {"api", Api("/user/login/email")},
              {"appid", appId_},
              {"callback", "show_login"},
              {"agreement_url", site_ + "/agreement.html"},
              {"privacy_url", site_ + "/privacy.html"},
              {"forget_password_url", site_ + "/faq.html#account"},
              {"redirect_uri", WeixinRedirectUri()},
              {"browser_uri", WeixinBrowserUri()}};
  AddLocalSignIn(msg);
  Send(msg);
  ReportStat(6);
}

void BaseUIManager::ShowAccount(WindowHandle parent) {
  Send({{"type", "show_account"}, {"parent", Wnd(parent)}, {"msg_wnd", Wnd(0)}});
}

void BaseUIManager::ShowRegister(WindowHandle parent) {
  Send({{"type", "show_register"},
        {"parent", Wnd(parent)},
        {"msg_wnd", Wnd(0)},
        {"callback", "show_register"},
        {"email_api", Api("/user/signup/email")},
        {"phone_api", ""},
        {"nickname_api", ""}});
  ReportStat(5);
}

void BaseUIManager::ShowBindEmail(WindowHandle parent) {
  Send({{"type", "show_bind_email"},
        {"parent", Wnd(parent)},
        {"msg_wnd", Wnd(0)},
        {"token", GetToken()},
        {"callback", "show_bind_email"},
        {"api", Api("/user/update/email")}});
}

void BaseUIManager::ShowBindWeixin(WindowHandle parent) {
  Send({{"type", "show_bind_weixin"},
        {"parent", Wnd(parent)},
        {"msg_wnd", Wnd(0)},
        {"callback", "show_bind_weixin"},
        {"user_id", std::to_string(GetUserInfo().id)},
        {"appid", appId_},
        {"redirect_uri", WeixinRedirectUri()},
        {"browser_uri", WeixinBrowserUri()}});
}

void BaseUIManager::ShowUpdatePassword(WindowHandle parent) {
  Send({{"type", "show_update_password"},
        {"parent", Wnd(parent)},
        {"msg_wnd", Wnd(0)},
        {"token", GetToken()},
        {"callback", "show_update_password"},
        {"api", Api("/user/update/password")}});
}

void BaseUIManager::SendMessageBox(const std::string& text) {
  Send({{"type", "message_box"},
        {"text", text},
        {"parent", Wnd(0)},
        {"width", 240},
        {"height", 40},
        {"close_ms", 2000}});
}

bool BaseUIManager::IsSignedIn() const {
  std::lock_guard lock(userMutex_);
  return qv::IsSignedIn(user_);
}

UserInfo BaseUIManager::GetUserInfo() const {
  std::lock_guard lock(userMutex_);
  return user_;
}

std::string BaseUIManager::GetToken() const {
  std::lock_guard lock(userMutex_);
  return user_.token;
}

std::string BaseUIManager::GetAvatarPath() const {
  std::lock_guard lock(userMutex_);
  return user_.avatar_path;
}

}  // namespace qv
