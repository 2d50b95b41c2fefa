// Quorvane's entry point: replace a running instance, load the skin, create
// the main window and run the one UI message loop until it closes.
#include <QApplication>
#include <QMessageBox>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "account/base_ui_manager.h"
#include "app/config_manager.h"
#include "app/local_service.h"
#include "app/main_wnd.h"
#include "base/curl_tls.h"
#include "base/diag.h"
#include "base/utf.h"
#include "calendar/caldav_discovery.h"
#include "calendar/caldav_thread.h"
#include "calendar/event_display.h"
#include "calendar/outlook/outlook_auth_store.h"
#include "calendar/outlook/outlook_graph.h"
#include "calendar/outlook/outlook_login_wnd.h"
#include "calendar/windows/calendar_windows.h"
#include "capture/capture_manager.h"
#include "capture/push_to_talk.h"
#include "capture/selection_hook.h"
#include "capture/voice_recorder.h"
#include "companions/uploader/uploader.h"
#include "platform/core/desktop_lost.h"
#include "platform/core/files.h"
#include "platform/core/kvstore.h"
#include "platform/core/paths.h"
#include "platform/core/process.h"
#include "platform/core/secrets.h"
#include "platform/desktop/backend.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/instance.h"
#include "platform/desktop/integration.h"
#include "platform/desktop/lifecycle.h"
#include "platform/kit/application.h"
#include "platform/kit/skin.h"
#include "platform/kit/window_impl_base.h"
#include "service/service_client.h"

namespace qv {
namespace {

// The WeChat open-platform application id the account program signs in
// with: a build constant, replaceable for a self-hosted service.
std::string WechatAppId() {
  const char* env = std::getenv("QUORVANE_WECHAT_APP_ID");
  return env && *env ? env : QUORVANE_WECHAT_APP_ID;
}

// The long-lived objects main builds and hands on. Never destroyed: a worker
// may still use them while the process ends.
struct CoreParts {
  ConfigManager config;
  ServiceClient service;
  SelectionHook selection;
  BaseUIManager account;
};
CoreParts* gCore = nullptr;  // set in main before anything else is built

// Ties the service client to the settings, the account and the calendar.
void WireServiceClient(CoreParts& core) {
  ServiceHooks hooks;
  BaseUIManager* account = &core.account;
  hooks.loginToken = [account] { return account->GetToken(); };
  hooks.deviceId = [account] { return account->GetDeviceId(); };
  hooks.reportStat = [account](int action) { account->ReportStat(action); };
  ConfigManager* config = &core.config;
  hooks.channel = [config] { return config->Channel(); };
  hooks.enableStream = [config] { return config->EnableStream(); };
  hooks.chatVersion = [config] { return config->ChatVersion(); };
  hooks.storeChatConfig = [config](int64_t version, const std::optional<std::string>& data) {
    config->SetChatVersion(version, true);
    if (data) config->SetChatData(Utf8ToUtf16(*data));
  };
  hooks.extractEvents = [](ServiceReply& reply) { return ExtractCalendar(reply.output); };
  core.service.SetHooks(std::move(hooks));
}

// The calendar's windows and workers, made in main and reached by the
// controller through its links.
struct CalendarParts {
  CalDavRequestThread worker;
  Uploader uploader{ResolveUploaderSettings(), GetExecutableFolder()};
  CMainWnd* main = nullptr;  // set once the main window exists
  std::unique_ptr<cal::CalendarWindows> windows;
};

// The public address uploads are read from: QUORVANE_UPLOAD_PUBLIC_BASE or
// the "upload_public_base" state value (QUORVANE_STORAGE_PUBLIC_BASE still wins).
void ApplyUploadPublicBase() {
  const char* env = std::getenv("QUORVANE_UPLOAD_PUBLIC_BASE");
  if (env && *env) return SetPublicStorageBase(env);
  if (auto v = ReadStateValue("upload_public_base"); v && !v->empty()) SetPublicStorageBase(*v);
}

void WireCalendar(CalendarParts& parts, AppLinks& links, OutlookEventCreator& outlook, ConfigManager& config) {
  CalendarParts* p = &parts;
  cal::CalendarWindowLinks w;
  w.createOutlookEvent = [&outlook](int id, const std::string& calendarId, const CalEvent& event, WindowHandle notify) {
    outlook.CreateOutlookEvent(id, calendarId, BuildGraphEventJson(event), notify);
  };
  w.postCalDav = [p](std::unique_ptr<CalDavRequest> r) { p->worker.Post(std::move(r)); };
  w.startDiscovery = [p](const CalDavAccount& account) {
    if (p->main) StartCalDavDiscovery(account, p->main->GetHWND(), p->worker);
  };
  w.openOutlookSignIn = [&links](int id) {
    if (links.calendar.openOutlookSignIn) links.calendar.openOutlookSignIn(id);
  };
  w.noticeText = [p] { return p->main ? p->main->NoticeText() : std::u16string(); };
  w.secretsPersistent = [] { return GetSecretStore().Persistent(); };
  w.shellOpen = [](const std::string& target) { return ShellOpen(target); };
  w.startProgram = [](const std::string& program, const std::vector<std::string>& args) {
    return StartProcess(program, args) > 0;
  };
  w.calendarProgramPath = [] { return ReadStateValue("CalendarProgramPath"); };
  cal::CalendarPlacement place;
  place.mainVisible = [p] { return p->main && p->main->IsVisible(); };
  place.placeNear = [p](kit::WindowImplBase* child) {
    if (p->main) p->main->PlaceNear(child);
  };
  place.mainRect = [p] { return p->main ? p->main->GetWindowRect() : Rect{}; };
  place.mainDpi = [p] { return p->main ? p->main->GetDPI() : kit::GetDefaultDPI(); };
  parts.windows = std::make_unique<cal::CalendarWindows>(config, std::move(w), std::move(place));

  CalendarLink& c = links.calendar;
  cal::CalendarWindows* windows = parts.windows.get();
  c.openSyncWindow = [windows](std::vector<EventDisplayItem> items, const std::string& path,
                               const std::string& address) {
    windows->OpenSyncWindow(std::move(items), path, address);
  };
  c.openCalendarAccount = [windows](int id) { windows->OpenCalendarAccount(id); };
  c.syncWindow = [windows] { return windows->SyncWindow(); };
  c.accountsWindow = [windows] { return windows->AccountsWindow(); };
  c.uploadCalendar = [p](const std::string& path, const std::string& key) { p->uploader.UploadCalendar(path, key); };
  c.initUploader = [p] { p->uploader.InitUploader(); };
  c.releaseUploader = [p] { p->uploader.ReleaseUploader(); };
  c.startCalDavThread = [p] { p->worker.Start(); };
  c.stopCalDavThread = [p] { p->worker.Stop(); };
}

// How long a new start waits for the running instance to take a sign-in
// address, and to close and exit.
constexpr int kRedirectHandOverMs = 5000;
constexpr int kInstanceCloseWaitMs = 15000;

// How long the end of the program waits for service workers (a stream the
// closed reply window cancelled) before it leaves without them.
constexpr auto kWorkerGrace = std::chrono::milliseconds(1500);

pthread_t gUiThread;
std::atomic<bool> gMainDone{false};  // main returned and its locals are gone

// Cleared last of main's locals: from then on exit() is the normal one.
struct MainDone {
  ~MainDone() { gMainDone = true; }
};

// Qt ends the process with exit(1) from the UI thread when its own X
// connection breaks (the desktop went away). exit() would then run static
// destructors while workers (a stream, the CalDAV thread) still use them, a
// crash at every logout. So any exit() before main is done lands here: the
// last settings change is saved and the process leaves without destructors.
void EndWithoutTeardown() {
  if (gMainDone) return;
  DiagWrite("Quorvane ending without teardown (the desktop went away)\n");
  if (gCore && pthread_equal(pthread_self(), gUiThread)) gCore->config.SaveIfPending();
  _exit(0);
}

// Screen capture and push-to-talk, built once and kept for the whole run
// (a capture thread may still be inside the library at exit).
struct CaptureParts {
  CaptureManager* capture = nullptr;
  VoiceRecorder* recorder = nullptr;
  PushToTalk* pushToTalk = nullptr;
};

CaptureParts MakeCaptureParts() {
  bool doubleScale = false;
  for (const MonitorInfo& m : GetDesktop().monitors->Monitors())
    if (m.primary) doubleScale = m.dpi >= 192;
  CaptureParts parts;
  parts.capture = new CaptureManager(GetExecutableFolder() + kCaptureLibraryName, doubleScale);
  parts.recorder = new VoiceRecorder();
  parts.pushToTalk = new PushToTalk(*GetDesktop().input);
  return parts;
}

void LinkCapture(const CaptureParts& parts, CaptureLink& c) {
  CaptureManager* capture = parts.capture;
  VoiceRecorder* recorder = parts.recorder;
  PushToTalk* ptt = parts.pushToTalk;
  c.captureAvailable = [capture] { return capture->Available(); };
  c.startCapture = [capture](int delayMs) { capture->StartCapture(delayMs); };
  c.terminateCapture = [capture] { capture->Terminate(); };
  c.captureWindowVisible = [capture] { return capture->IsCapturing(); };
  auto enable = [ptt, recorder](bool on) {
    if (on) {
      ptt->Install();
      recorder->OpenDeviceInBackground();  // probing the audio system takes a while
    } else {
      ptt->Uninstall();
      recorder->CloseDevice();
    }
  };
  c.enableSpeech = enable;
  c.reinstallSpeech = [enable] { enable(true); };
  c.isRecording = [recorder] { return recorder->IsRecording(); };
  c.startRecording = [recorder](const std::string& path) { recorder->StartRecording(path); };
  c.stopRecording = [recorder] { recorder->StopRecording(); };
}

AppLinks MakeLinks(const CaptureParts& captureParts, CoreParts& core) {
  AppLinks links;
  LinkCapture(captureParts, links.capture);
  ServiceClient* client = &core.service;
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
  s.recogniseImage = [client](const std::u16string& p, MessageOf<ServiceReply> m) {
    return client->RecogniseImage(p, m);
  };
  s.recogniseSpeech = [client](const std::u16string& p) { return client->RecogniseSpeech(p); };

  BaseUIManager* account = &core.account;
  const ConfigManager* configured = &core.config;
  AccountLink& a = links.account;
  a.init = [account, configured](WindowHandle main) {
    const ConfigManager& config = *configured;
    const ServiceAddresses addresses =
        ResolveServiceAddresses({config.ServiceUrl(), config.SiteUrl(), config.SpeechUrl()});
    account->SetWebSite(addresses.site);
    account->SetCaBundle(ExtraCaBundle());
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
  a.signInWithAddress = [account](const std::string& address) { account->SignInWithAddress(address); };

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
  MainDone mainDone;  // first local: destroyed after every other one
  // First of all: the sign-in token leaves our argument memory, and a running
  // instance takes it over, so this start ends at once.
  const std::optional<std::string> redirect = TakeRedirectArgument(argc, argv);
  const std::unique_ptr<InstanceChannel> instance = MakeInstanceChannel();
  if (redirect && instance->HandRedirect(*redirect, kRedirectHandOverMs)) return 0;
  DiagWrite("Quorvane Enter Main\n");
  gUiThread = pthread_self();
  // Before any thread exists, so every thread inherits its settings.
  PrepareProcess();

  // The newest start wins: the running instance tears down and exits first.
  instance->CloseRunning(kInstanceCloseWaitMs);

  // libcurl is loaded and initialised by the first transfer (a worker, two
  // seconds in): nothing before the first window needs it.
  kit::Application app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);  // only the main window's final step ends the loop
  kit::LoadSkinArchive();
  StartDesktopBackend();

  gCore = new CoreParts;
  CoreParts& core = *gCore;
  BaseUIManager& account = core.account;
  account.SetErrorBox([](const std::string& text, const std::string& caption) {
    QMessageBox::critical(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
  });
  if (redirect) account.ParseRedirect({"--redirect", *redirect});

  kit::SetLanguage("zh-CN");

  DiagWrite("Quorvane Create MainFrame\n");
  bool showWelcome = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strstr(argv[i], "show-welcome")) showWelcome = true;
  }
  // No installer passes "show-welcome" here: a start without a settings
  // file is the first start, and the guide opens as it would with it.
  if (!FileExists(core.config.FilePath())) showWelcome = true;

  WireServiceClient(core);
  ApplyUploadPublicBase();
  // Asked on the UI thread only, while the main window exists.
  CMainWnd* main = nullptr;
  OutlookAuthStore outlook([&main] { return main ? main->GetHWND() : 0; }, DefaultOutlookEndpoints());
  OutlookSignIn outlookSignIn(
      outlook, [&main] { return main ? main->GetDPI() : kit::GetDefaultDPI(); },
      [](const std::string& url) { ShellOpen(url); }, DefaultSignInHelper());
  CalendarParts calendar;
  // Kept for the whole run (reachable to the end, never destroyed).
  static const CaptureParts captureParts = MakeCaptureParts();
  AppLinks links = MakeLinks(captureParts, core);
  // The local service comes up with the account program, which is its first caller.
  LocalService localService;
  links.account.init = [init = std::move(links.account.init), &localService, &config = core.config](WindowHandle w) {
    const ServiceAddressSettings settings{config.ServiceUrl(), config.SiteUrl(), config.SpeechUrl()};
    localService.StartIfNeeded(ResolveServiceAddresses(settings).serviceBase);
    return init(w);
  };
  const std::unique_ptr<DesktopIntegration> integration = MakeDesktopIntegration();
  links.integration = integration.get();
  LinkOutlook(links.calendar, outlook, outlookSignIn);
  WireCalendar(calendar, links, outlook, core.config);
  main =
      new CMainWnd(showWelcome, MainParts{core.config, core.service, core.selection, kit::SkinManager::GetInstance()},
                   links);  // deletes itself in its final step
  calendar.main = main;
  if (!main->CreateMain()) {
    delete main;
    return 0;
  }
  const WindowHandle handle = main->GetHWND();
  captureParts.capture->SetMainWindow(handle);
  captureParts.pushToTalk->SetMainWindow(handle);
  instance->Listen(handle, MessageFor<WM_USER_SIGN_IN_ADDRESS>());
  StartTerminationWatcher(handle);
  SetDesktopLostTarget(handle);
  std::atexit(EndWithoutTeardown);

  DiagWrite("Quorvane Enter MessageLoop\n");
  const int code = kit::RunMessageLoop();
  main = nullptr;  // gone with its final step
  DiagWrite("Quorvane Exit MessageLoop\n");
  localService.Stop();  // on paths without destructors too (a crash has --parent end it)
  // The teardown has cancelled what runs; a worker still busy after the
  // grace time (or a dead display, which Qt's own teardown would touch)
  // means leaving without destructors rather than racing them.
  if (DesktopLost() || !core.service.WaitForWorkers(kWorkerGrace)) {
    DiagWrite("Quorvane leaving without destructors\n");
    std::fflush(nullptr);
    _exit(code);
  }
  return code;
}
