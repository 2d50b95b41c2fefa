/*
 * Runs the main window from creation to teardown. The window is created off-screen; start-up loads
 * settings, applies service addresses before the account program starts, and then starts timers,
 * the theme watcher and the calendar services. A single dispatch routes desktop, service, capture
 * and calendar messages to handlers: most return true to claim the message, while a few return
 * false so the kit still processes it. One-shot timers apply the settings and fetch service
 * configurations a few seconds after start-up. The same class serves as the configuration store's
 * host, turning settings into hotkeys, hooks, the tray icon, theme and autorun.
 */
#include "app/main_wnd.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "app/config_manager.h"
#include "app/tray_icon.h"
#include "base/diag.h"
#include "base/utf.h"
#include "calendar/caldav_messages.h"
#include "platform/core/messages.h"
#include "capture/clipboard_copy.h"
#include "capture/selection_hook.h"
#include "capture/selection_host.h"
#include "base/curl_tls.h"
#include "service/service_client.h"
#include "service/service_reply.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/system_theme.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/integration.h"
#include "platform/desktop/lifecycle.h"
#include "platform/desktop/vk.h"
#include "platform/kit/skin.h"
#include "platform/kit/skin_manager.h"
#include "ui/ui_util.h"

namespace qv {

// The selection watch's view of the main window.
class MainSelectionHost : public SelectionHost {
 public:
  // The handle is read once here, so the window must already exist; InitWindow creates this host
  // after Create.
  explicit MainSelectionHost(CMainWnd* wnd) : wnd_(wnd), handle_(wnd->GetHWND()) {}
  WindowHandle MainWindowHandle() override { return handle_; }
  bool IsInOwnWindows(Point pt) override { return wnd_->IsPointInOwnWindows(pt); }
  void HideToolbar() override { wnd_->HideToolbar(); }
  bool IsCaptureWindowVisible() override {
    return wnd_->links_.capture.captureWindowVisible && wnd_->links_.capture.captureWindowVisible();
  }

 private:
  CMainWnd* wnd_;
  WindowHandle handle_;
};

// Only stores its parts and links; timers, hooks, the tray and the settings all start in
// InitWindow.
CMainWnd::CMainWnd(bool showWelcome, MainParts parts, AppLinks links)
    : showWelcome_(showWelcome),
      config_(parts.config),
      service_(parts.service),
      selection_(parts.selection),
      skins_(parts.skins),
      links_(std::move(links)) {}

CMainWnd::~CMainWnd() = default;

bool CMainWnd::CreateMain() {
  // Off-screen and not mapped until the toolbar or the ball is placed: a
  // window manager would pull a mapped window back onto the screen.
  return Create(0, u"Quorvane", kit::WS_POPUP | kit::WS_BORDER | kit::WS_SYSMENU,
                kit::WS_EX_NOACTIVATE | kit::WS_EX_TOPMOST, -10000, -10000, 200, 100) != 0;
}

void CMainWnd::InitWindow() {
  DiagWrite("Quorvane Enter InitWindow\n");
  SetExStyle(GetExStyle() | kit::WS_EX_TOOLWINDOW);  // no taskbar entry

  // The kit has no activation messages; losing activation arrives as
  // WM_ACTIVATE with WA_INACTIVE, as the focus-loss rule expects.
  const WindowHandle self = GetHWND();
  new ui::WindowEvents(this, false, [self] { Post<WM_ACTIVATE>(self, 0, 0); });  // owned by the widget

  // The selection watch gets its host before the settings load, and the host lives as long as this
  // window; Teardown clears it again.
  selectionHost_ = std::make_unique<MainSelectionHost>(this);
  selection_.SetHost(selectionHost_.get());
  tray_ = std::make_unique<TrayIcon>(this, config_, skins_);

  // The settings first: the account program is given the configured service
  // addresses and CA file, not the build's.
  config_.SetMainWindow(GetHWND());
  config_.SetHost(this);
  config_.Load();
  ApplyServiceSettings();

  if (links_.account.init && !links_.account.init(GetHWND())) {
    // The account program could not start (it said so): the program ends.
    DiagWrite("Quorvane account program failed; closing\n");
    // Posting the close lets the message loop run teardown; the rest of start-up is skipped.
    Post<WM_CLOSE>(GetHWND());
    return;
  }

  SetBusy(false);

  skins_.SetSystemThemeQuery([] { return IsSystemLightTheme(); });
  StartThemeWatcher();

  // Settings apply after 1 s, then the OCR, chat and speech configurations are fetched at 2, 3 and
  // 4 s, each timer killing itself when it fires. The watch timer repeats every second.
  SetTimer(GetHWND(), TIMER_APPLY_SETTINGS, 1000);
  SetTimer(GetHWND(), TIMER_WATCH, 1000);
  SetTimer(GetHWND(), TIMER_OCR_CONFIG, 2000);
  SetTimer(GetHWND(), TIMER_CHAT_CONFIG, 3000);
  SetTimer(GetHWND(), TIMER_SPEECH_TOKEN, 4000);

  // Applies the resolved theme once now; later system changes arrive as WM_USER_THEME_CHANGED.
  OnSkinChanged(skins_.Resolve());
  DiagWrite("Quorvane Exit InitWindow\n");

  if (links_.calendar.initUploader) links_.calendar.initUploader();
  if (links_.calendar.startCalDavThread) links_.calendar.startCalDavThread();
  if (links_.calendar.outlookRefreshAll) links_.calendar.outlookRefreshAll();
}

// Passes the configured CA file to the TLS layer, then hands the service client this window and
// the addresses resolved from the service, site and speech URLs.
void CMainWnd::ApplyServiceSettings() {
  SetExtraCaBundle(config_.CaBundle());
  service_.SetMainWindow(GetHWND());
  service_.SetAddresses(ResolveServiceAddresses({config_.ServiceUrl(), config_.SiteUrl(), config_.SpeechUrl()}));
}

// Teardown runs first, then the message loop is asked to end, and finally this object is freed;
// nothing may touch a member after the delete.
void CMainWnd::OnFinalMessage() {
  Teardown();
  kit::PostQuitMessage(0);
  delete this;
}

void CMainWnd::Teardown() {
  // tornDown_ makes a second call return at once, so the shutdown steps run a single time.
  if (tornDown_) return;
  tornDown_ = true;
  DiagWrite("Quorvane Enter Teardown\n");
  if (tray_) tray_->Remove();
  if (links_.calendar.outlookTerminateAll) links_.calendar.outlookTerminateAll();
  if (links_.calendar.releaseUploader) links_.calendar.releaseUploader();
  if (links_.calendar.stopCalDavThread) links_.calendar.stopCalDavThread();
  if (links_.account.closeAccountProgram) links_.account.closeAccountProgram();
  GetDesktop().hotkeys->Unregister(HOTKEY_TEXT);
  GetDesktop().hotkeys->Unregister(HOTKEY_IMAGE);
  if (links_.capture.terminateCapture) links_.capture.terminateCapture();
  selection_.Uninstall();
  selection_.SetHost(nullptr);
  if (links_.capture.enableSpeech) links_.capture.enableSpeech(false);
  // Nothing may call into this window once it is gone.
  for (ChildSlot* slot : {&responseWnd_, &promptMenuWnd_, &settingsWnd_, &welcomeWnd_}) CloseChild(*slot);
  // A settings change made in the last seconds must not be lost with the session.
  config_.SaveIfPending();
  config_.SetHost(nullptr);
  config_.SetMainWindow(0);
  DiagWrite("Quorvane Exit Teardown\n");
}

// Returns true when a message is fully handled. WM_COPYDATA, WM_NCLBUTTONDOWN, a WM_ACTIVATE that
// is not a deactivation, and unknown messages return false, so the kit's own handling still runs.
bool CMainWnd::HandleCustomMessage(Message& msg) {
  switch (msg.msg) {
    case WM_TIMER: OnTimer(static_cast<uint32_t>(msg.wParam)); return true;
    case WM_COPYDATA: OnAccountMessage(msg); return false;
    case WM_NCMOUSEMOVE: OnNcMouseMove(); return true;
    case WM_NCLBUTTONDOWN: OnNcButtonDown(); return false;
    case WM_NCLBUTTONUP: OnNcButtonUp(); return true;
    case WM_NCRBUTTONUP:
      if (tray_) tray_->ShowMenu();
      return true;
    // The new DPI is taken from the low word of wParam.
    case WM_DPICHANGED: OnDpiChanged(static_cast<int>(msg.wParam & 0xFFFF)); return true;
    case WM_ACTIVATE:
      if ((msg.wParam & 0xFFFF) != 0) return false;  // only WA_INACTIVE is a focus loss
      return HandleFocusLoss();
    case WM_KILLFOCUS: return HandleFocusLoss();
    case WM_HOTKEY: OnHotkey(static_cast<int>(msg.wParam)); return true;
    case WM_USER_TRAY_ICON:
      if (tray_) tray_->OnIconMessage(static_cast<uint32_t>(msg.lParam));
      return true;
    case WM_CAPTURE_SHOW_TOOLBAR:
      // Shows the toolbar for a capture at the position carried in wParam and lParam, with the
      // pause, capture and voice items off.
      ShowToolbar(true, false, false, false, false, static_cast<int>(msg.wParam), static_cast<int>(msg.lParam));
      return true;
    case WM_CAPTURE_HIDE_TOOLBAR: DiagWrite("WM_CAPTURE_HIDE_TOOLBAR\n"); return true;
    case WM_CAPTURE_WINDOW: captureWindow_ = static_cast<WindowHandle>(msg.wParam); return true;
    case WM_USER_CHAT_REPLY:
    case WM_USER_TRANSLATE:
    case WM_USER_EXPLAN:
    case WM_USER_DAILY_REPORT:
    case WM_USER_WEEKLY_REPORT:
    case WM_USER_MONTHLY_REPORT: OnTextAnswer(msg); return true;
    case WM_USER_EVENT_CREATE:
      if (auto reply = TakePayload<WM_USER_EVENT_CREATE>(msg))
        ShowEvents(reply->errorCode, reply->errorMessage, reply->output, *this);
      return true;
    case WM_USER_OCR_CHAT:
    case WM_USER_OCR_EVENT:
    case WM_USER_OCR_TRANSLATE:
    case WM_USER_OCR_EXPLAN:
    case WM_USER_SPEECH_EVENT: OnRecognised(msg); return true;
    case WM_USER_CHAT_CONFIG:
    case WM_USER_OCR_CONFIG:
    case WM_USER_SPEECH_TOKEN: OnConfigResult(msg); return true;
    case WM_USER_THEME_CHANGED:
      if (msg.wParam == 1) {
        OnSkinChanged(skins_.Resolve());
        NativeWidget()->update();
      }
      return true;
    case WM_USER_MOUSE_HOOK_REINSTALL: InstallMouseHook(config_.EnableScratch()); return true;
    case WM_USER_KEYBOARD_HOOK_REINSTALL:
      if (config_.EnableSpeechEvent() && links_.capture.reinstallSpeech) {
        links_.capture.reinstallSpeech();
      }
      return true;
    case WM_USER_SELECT_TEXT: OnSelectText(msg); return true;
    case WM_USER_VOICE_CAPTURE_BEGIN: OnVoiceBegin(); return true;
    case WM_USER_VOICE_CAPTURE_END: OnVoiceEnd(); return true;
    case WM_USER_CALDAV_SERVER: OnCalDavServer(msg); return true;
    case WM_USER_CALDAV_CALENDARS:
    case WM_USER_OUTLOOK_CALENDARS: OnCalendarList(msg); return true;
    case WM_USER_CALDAV_PRINCIPAL:
    case WM_USER_CALDAV_HOME_SET: OnCalendarFailure(msg); return true;
    case WM_USER_OUTLOOK_EXPIRED: OnOutlookExpired(static_cast<int>(msg.lParam)); return true;
    case WM_USER_OUTLOOK_TOKEN: OnOutlookToken(static_cast<int>(msg.lParam)); return true;
    case WM_USER_UPDATE_USER_INFO: UpdateUserImage(); return true;
    case WM_USER_SIGN_IN_ADDRESS:
      if (auto* address = PeekPayload<WM_USER_SIGN_IN_ADDRESS>(msg); address && links_.account.signInWithAddress)
        links_.account.signInWithAddress(*address);
      return true;
    default: return false;
  }
}

// Timers that act once kill themselves before acting; TIMER_WATCH and TIMER_APPLY_SETTINGS' caller
// decide their own repetition. Unknown ids go to the account program and are killed when it
// reports them as handled.
void CMainWnd::OnTimer(uint32_t id) {
  switch (id) {
    case TIMER_APPLY_SETTINGS: OnApplySettingsTimer(); break;
    case TIMER_SAVE_CONFIG:  // the configuration store's, on this window
      KillTimer(GetHWND(), id);
      config_.Save();
      break;
    case TIMER_WATCH:
      selection_.Watchdog();
      BallPositionCheck();
      // With scratch selection off and nothing busy, the bar hides as soon as ShouldKeepToolbar
      // finds no reason to keep it.
      if (!IsBusy() && !config_.EnableScratch() && !ShouldKeepToolbar()) HideToolbar();
      break;
    case TIMER_OCR_CONFIG:
      KillTimer(GetHWND(), id);
      if (links_.service.fetchOcrConfig) links_.service.fetchOcrConfig();
      break;
    case TIMER_CHAT_CONFIG:
      KillTimer(GetHWND(), id);
      if (links_.service.fetchChatConfig) links_.service.fetchChatConfig(config_.ChatVersion());
      break;
    case TIMER_SPEECH_TOKEN:
      KillTimer(GetHWND(), id);
      if (links_.service.fetchSpeechToken) links_.service.fetchSpeechToken();
      break;
    case TIMER_IMAGE_ACTION:
      KillTimer(GetHWND(), id);
      RunImageAction(true);
      break;
    case TIMER_OUTLOOK_NOTICE:
      KillTimer(GetHWND(), id);
      if (links_.calendar.syncWindow) Post<WM_USER_SHOW_NOTICE>(links_.calendar.syncWindow());
      break;
    default:
      if (links_.account.handleTimer && links_.account.handleTimer(id)) KillTimer(GetHWND(), id);
      break;
  }
}

namespace {
// The watcher thread reads the theme mode without touching the store.
std::atomic<int> g_themeMode{1};
}  // namespace

// The mode is copied into the atomic before the watcher starts. The callback runs on the watcher's
// thread and only posts a message, so its 3 s wait blocks that thread rather than the window. Only
// theme mode 2 reacts to a system change.
void CMainWnd::StartThemeWatcher() {
  g_themeMode = config_.ThemeMode();
  const WindowHandle self = GetHWND();
  StartSystemThemeWatcher([self](ColorScheme) {
    DiagWrite("change system theme\n");
    if (g_themeMode.load() == 2) {
      // Give the desktop time to finish switching before we look.
      std::this_thread::sleep_for(std::chrono::milliseconds(3000));
      Post<WM_USER_THEME_CHANGED>(self, 1, 0);
    }
  });
}

void CMainWnd::OnApplySettingsTimer() {
  // Runs once, because the timer is killed first.
  KillTimer(GetHWND(), TIMER_APPLY_SETTINGS);
  config_.ApplyAll();
  if (links_.account.reportStat) links_.account.reportStat(config_.EnableScratch() ? 16 : 17);
  // The DPI comes from the monitor at the saved position, where the bar or ball appears.
  ApplyDpi(DpiAt(Point{config_.PosX(), config_.PosY()}));
  Post<WM_USER_UPDATE_USER_INFO>(GetHWND());
  if (showWelcome_) {
    showWelcome_ = false;
    OpenWelcome();
    // A first start's guide opens once: the settings file, written now,
    // marks the start after it as no longer the first.
    if (!FileExists(config_.FilePath())) config_.ScheduleSave();
  }
  // Start-up is done: give back what its parsing and decoding left free.
  ReturnFreeMemory();
  DiagWrite("Quorvane settings applied\n");
}

void CMainWnd::OnHotkey(int id) {
  if (id == HOTKEY_TEXT) {
    // The hotkey's keys are released before the selection is copied. An empty copy shows nothing.
    ReleaseHotkeyKeys(static_cast<uint32_t>(config_.TextHotkeyVkey()),
                      static_cast<uint32_t>(config_.TextHotkeyModifiers()));
    currentText_ = CopySelectedText(GetHWND());
    if (!currentText_.empty()) ShowToolbar(false, true, false, false, false, 0, 0);
  } else if (id == HOTKEY_IMAGE) {
    StartCapture(10);
  }
}

void CMainWnd::OnDpiChanged(int dpi) {
  // AcceptDpiChange decides, by window class and the current time, whether to take the change. A
  // refused change leaves the DPI as it is.
  if (!kit::AcceptDpiChange(GetWindowClassName(), static_cast<int64_t>(std::time(nullptr)))) return;
  Diag("WM_DPICHANGED Quorvane DPI:%d\n", dpi);
  ApplyDpi(dpi);
}

void CMainWnd::UpdateUserImage() {
  auto* head = FindControl("headimg");
  if (!head) return;
  const bool signedIn = links_.account.isSignedIn && links_.account.isSignedIn();
  const std::string avatar = links_.account.avatarPath ? links_.account.avatarPath() : std::string();
  // The picture lives in the data folder, outside the skin; the kit reads
  // it under a name of ours, fresh each time (it may have changed). A file
  // that is no picture (a failed download, an error page) would leave the
  // button blank: the default picture stands in for it.
  bool usable = signedIn && !avatar.empty() && FileSize(avatar) > 0;
  if (usable) {
    kit::SetExternalPicture("account/avatar", avatar);
    // A file that does not decode as a picture counts as unusable and falls back to the default
    // picture.
    usable = !kit::SkinPixmap("account/avatar", 100).isNull();
  }
  if (usable) {
    head->SetNormalImage("");
    head->SetNormalImage("file='account/avatar' dest='4,4,28,28'");
  } else {
    kit::SetExternalPicture("account/avatar", "");
    head->SetNormalImage("file='images/user.png' dest='4,4,28,28'");
  }
}

// ---- ConfigHost -------------------------------------------------------------

void CMainWnd::ApplyAutoRun(bool on) {
  if (links_.integration) links_.integration->ApplyAutoRun(on, GetExecutablePath());
}

void CMainWnd::WriteInstallPath() {
  DesktopIntegration* integration = links_.integration;
  if (!integration) return;
  const std::string exe = GetExecutablePath();
  integration->WriteInstallPath(exe);
  integration->RegisterUrlScheme(exe);
  // The icon the entries name, from the skin's logo (64 px and its double).
  for (const auto& [size, file] : {std::pair{64, "images/logo/logo.png"}, std::pair{128, "images/logo/logo@200.png"}}) {
    QByteArray png;
    if (kit::ReadSkinFile(file, &png)) integration->InstallAppIcon(size, png.toStdString());
  }
}

void CMainWnd::ShowTrayIcon(bool on) {
  if (!tray_) return;
  if (on) {
    tray_->Add();
  } else {
    tray_->Remove();
  }
}

void CMainWnd::InstallMouseHook(bool on) {
  if (on) {
    selection_.Install();
  } else {
    selection_.Uninstall();
  }
}

void CMainWnd::EnableSpeechEvent(bool on) {
  if (links_.capture.enableSpeech) links_.capture.enableSpeech(on);
}

void CMainWnd::RegisterHotkey(int id, int vkey, int modifiers) {
  // A combination another program holds is simply not ours; nothing to say.
  GetDesktop().hotkeys->Unregister(id);
  // A key is taken from the whole desktop only when something answers it.
  const bool answered = id != HOTKEY_IMAGE || (links_.capture.captureAvailable && links_.capture.captureAvailable());
  // A zero key means no hotkey, so the id stays unregistered after the Unregister above.
  if (vkey != 0 && answered) {
    GetDesktop().hotkeys->Register(GetHWND(), id, static_cast<uint32_t>(vkey), static_cast<uint32_t>(modifiers));
  }
}

void CMainWnd::ApplyThemeMode(int mode) {
  // The atomic copy is updated so the watcher thread sees the new mode, then the skins are told
  // and notified.
  g_themeMode = mode;
  skins_.SetThemeMode(mode);
  skins_.Notify();
}

void CMainWnd::SetOutlookAuth(int id, const std::string& code, const std::string& access, const std::string& refresh) {
  if (links_.calendar.outlookSetAuth) links_.calendar.outlookSetAuth(id, code, access, refresh);
}

// True only when r lies wholly inside one monitor's work area; a rectangle spanning two monitors
// returns false.
bool CMainWnd::IsInsideOneWorkArea(const Rect& r) {
  for (const MonitorInfo& m : GetDesktop().monitors->Monitors()) {
    if (r.left >= m.work.left && r.top >= m.work.top && r.right <= m.work.right && r.bottom <= m.work.bottom) {
      return true;
    }
  }
  return false;
}

// Uses the desktop's primary monitor, then Qt's primary screen, and finally 1920 when neither
// exists.
int CMainWnd::PrimaryScreenWidth() {
  for (const MonitorInfo& m : GetDesktop().monitors->Monitors()) {
    if (m.primary) return m.full.Width();
  }
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().width() : 1920;
}

int CMainWnd::BallSize() { return S(48); }

int CMainWnd::ResolvedTheme() { return skins_.Resolve(); }

}  // namespace qv
