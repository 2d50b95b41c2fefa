// Quorvane's entry point: replace a running instance, load the skin, create
// the main window and run the one UI message loop until it closes.
#include <QApplication>
#include <QMessageBox>
#include <malloc.h>
#include <cstdlib>
#include <cstring>
#include <string>

#include "account/base_ui_manager.h"
#include "app/config_manager.h"
#include "app/main_wnd.h"
#include "app/single_instance.h"
#include "base/diag.h"
#include "base/utf.h"
#include "calendar/caldav_thread.h"
#include "calendar/event_display.h"
#include "calendar/outlook/outlook_auth_store.h"
#include "calendar/outlook/outlook_login_wnd.h"
#include "platform/core/paths.h"
#include "platform/core/process.h"
#include "platform/kit/application.h"
#include "platform/kit/skin.h"
#include "platform/kit/window_impl_base.h"
#include "platform/linux/linux_desktop.h"
#include "service/service_client.h"

namespace qv {
namespace {

// The WeChat open-platform application id the account program signs in
// with: a build constant, replaceable for a self-hosted service.
std::string WechatAppId() {
  const char* env = std::getenv("QUORVANE_WECHAT_APP_ID");
  return env && *env ? env : QUORVANE_WECHAT_APP_ID;
}

// Ties the service client to the settings, the account and the calendar.
void WireServiceClient() {
  ServiceHooks hooks;
  BaseUIManager* account = &BaseUIManager::Instance();
  hooks.loginToken = [account] { return account->GetToken(); };
  hooks.deviceId = [account] { return account->GetDeviceId(); };
  hooks.reportStat = [account](int action) { account->ReportStat(action); };
  ConfigManager* config = &ConfigManager::Instance();
  hooks.channel = [config] { return config->Channel(); };
  hooks.enableStream = [config] { return config->EnableStream(); };
  hooks.chatVersion = [config] { return static_cast<int64_t>(config->ChatVersion()); };
  hooks.storeChatConfig = [config](int64_t version, const std::optional<std::string>& data) {
    config->SetChatVersion(static_cast<int>(version), true);
    if (data) config->SetChatData(Utf8ToUtf16(*data));
  };
  hooks.extractEvents = [](ServiceReply& reply) { return ExtractCalendar(reply.output); };
  ServiceClient::Instance().SetHooks(std::move(hooks));
}

AppLinks MakeLinks() {
  AppLinks links;
  ServiceClient* client = &ServiceClient::Instance();
  ServiceLink& s = links.service;
  s.requestChatReply = [client](const std::u16string& t, const std::u16string& p) { client->RequestChatReply(t, p); };
  s.requestEvents = [client](const std::u16string& t) { client->RequestEvents(t); };
  s.requestTranslation = [client](const std::u16string& t) { client->RequestTranslation(t); };
  s.requestExplanation = [client](const std::u16string& t) { client->RequestExplanation(t); };
  s.requestDailyReport = [client](const std::u16string& t) { client->RequestDailyReport(t); };
  s.requestWeeklyReport = [client](const std::u16string& t) { client->RequestWeeklyReport(t); };
  s.requestMonthlyReport = [client](const std::u16string& t) { client->RequestMonthlyReport(t); };
  s.fetchOcrConfig = [client] { client->FetchOcrConfig(); };
  s.fetchChatConfig = [client](int64_t v) { client->FetchChatConfig(v); };
  s.fetchSpeechToken = [client] { client->FetchSpeechToken(); };
  s.recogniseImage = [client](const std::u16string& p, uint32_t m) { return client->RecogniseImage(p, m); };
  s.recogniseSpeech = [client](const std::u16string& p) { return client->RecogniseSpeech(p); };

  BaseUIManager* account = &BaseUIManager::Instance();
  AccountLink& a = links.account;
  a.init = [account](WindowHandle main) {
    const ConfigManager& config = ConfigManager::Instance();
    const ServiceAddresses addresses =
        ResolveServiceAddresses({config.ServiceUrl(), config.SiteUrl(), config.SpeechUrl()});
    return account->Init(main, GetDataFolder(), kProductVersion, "Quorvane", WechatAppId(), addresses.serviceBase);
  };
  a.isSignedIn = [account] { return account->IsSignedIn(); };
  a.userId = [account] { return account->GetUserInfo().id; };
  a.reportStat = [account](int action) { account->ReportStat(action); };
  a.avatarPath = [account] { return account->GetAvatarPath(); };
  a.showLogin = [account] { account->ShowLogin(); };
  a.showAccount = [account] { account->ShowAccount(); };
  a.handleMessage = [account](const std::string& json) { return account->HandleAccountMessage(json); };
  a.handleTimer = [account](uint32_t id) { return account->HandleTimer(id); };
  a.closeAccountProgram = [account] { account->Shutdown(); };

  CalendarLink& c = links.calendar;
  c.startCalDavThread = [] { CalDavRequestThread::Instance().Start(); };
  c.stopCalDavThread = [] { CalDavRequestThread::Instance().Stop(); };
  return links;
}

// The Outlook account: its credential store (seeded by the configuration,
// refreshed at start, stopped at teardown) and the sign-in window.
void LinkOutlook(CalendarLink& c, OutlookAuthStore& store, OutlookSignIn& signIn) {
  c.outlookSetAuth = [&store](int id, const std::string& code, const std::string& access, const std::string& refresh) {
    store.SetAuth(id, code, access, refresh);
  };
  c.outlookGetAuth = [&store](int id, std::string& code, std::string& access, std::string& refresh) {
    OutlookAuth auth;
    if (!store.GetAuth(id, auth)) return false;
    code = auth.code;
    access = auth.accessToken;
    refresh = auth.refreshToken;
    return true;
  };
  c.outlookRefreshAll = [&store] { store.RefreshAllAuths(); };
  c.outlookTerminateAll = [&store] { store.TerminateAllWorkers(); };
  c.openOutlookSignIn = [&signIn](int id) { signIn.Open(id); };
}

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  using namespace qv;
  DiagWrite("Quorvane Enter Main\n");
  // Workers are short-lived threads; without a cap each may leave a malloc
  // arena of its own behind, resident for the rest of the run.
  mallopt(M_ARENA_MAX, 2);
  // Before any thread exists, so every thread inherits the blocked set and
  // one watcher takes the signals.
  BlockTerminationSignals();

  // The newest start wins: the running instance tears down and exits first.
  CloseRunningInstance();

  // libcurl is loaded and initialised by the first transfer (a worker, two
  // seconds in): nothing before the first window needs it.
  kit::Application app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);  // only the main window's final step ends the loop
  kit::LoadSkinArchive();
  StartLinuxDesktop();

  BaseUIManager& account = BaseUIManager::Instance();
  account.SetErrorBox([](const std::string& text, const std::string& caption) {
    QMessageBox::critical(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
  });
  account.ParseRedirect(std::vector<std::string>(argv + 1, argv + argc));

  kit::SetLanguage("zh-CN");

  DiagWrite("Quorvane Create MainFrame\n");
  bool showWelcome = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strstr(argv[i], "show-welcome")) showWelcome = true;
  }

  WireServiceClient();
  // Asked on the UI thread only, while the main window exists.
  CMainWnd* main = nullptr;
  OutlookAuthStore outlook([&main] { return main ? main->GetHWND() : 0; }, DefaultOutlookEndpoints());
  OutlookSignIn outlookSignIn(
      outlook, [&main] { return main ? main->GetDPI() : kit::GetDefaultDPI(); },
      [](const std::string& url) { ShellOpen(url); }, DefaultSignInHelper());
  AppLinks links = MakeLinks();
  LinkOutlook(links.calendar, outlook, outlookSignIn);
  main = new CMainWnd(showWelcome, std::move(links));  // deletes itself in its final step
  if (!main->CreateMain()) {
    delete main;
    return 0;
  }
  const WindowHandle handle = main->GetHWND();
  InstanceServer instance;
  instance.Start(handle);
  StartTerminationWatcher(handle);

  DiagWrite("Quorvane Enter MessageLoop\n");
  const int code = kit::RunMessageLoop();
  main = nullptr;  // gone with its final step
  DiagWrite("Quorvane Exit MessageLoop\n");
  return code;
}
