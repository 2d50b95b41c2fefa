#include "app/main_wnd.h"

#include <QGuiApplication>
#include <QScreen>

#include "app/config_manager.h"
#include "base/diag.h"

namespace qv {

CMainWnd::CMainWnd(bool showWelcome) : showWelcome_(showWelcome) {}

CMainWnd::~CMainWnd() = default;

bool CMainWnd::CreateMain() {
  // Off-screen until the toolbar or the ball is placed.
  return Create(0, u"Quorvane", kit::WS_POPUP | kit::WS_VISIBLE | kit::WS_BORDER | kit::WS_SYSMENU,
                kit::WS_EX_NOACTIVATE | kit::WS_EX_TOPMOST, -10000, -10000, 200, 100) != 0;
}

void CMainWnd::InitWindow() {
  DiagWrite("Quorvane Enter InitWindow\n");
  SetExStyle(GetExStyle() | kit::WS_EX_TOOLWINDOW);  // no taskbar entry

  ConfigManager& config = ConfigManager::Instance();
  config.SetMainWindow(GetHWND());
  config.SetHost(this);
  config.Load();

  // Start-up timers; 1000 finishes start-up one second from now.
  SetTimer(GetHWND(), TIMER_APPLY_SETTINGS, 1000);
  SetTimer(GetHWND(), TIMER_WATCH, 1000);
  SetTimer(GetHWND(), TIMER_OCR_CONFIG, 2000);
  SetTimer(GetHWND(), TIMER_CHAT_CONFIG, 3000);
  SetTimer(GetHWND(), TIMER_SPEECH_TOKEN, 4000);

  ApplyThemeMode(config.ThemeMode());
  DiagWrite("Quorvane Exit InitWindow\n");
}

bool CMainWnd::HandleCustomMessage(Message& msg) {
  switch (msg.msg) {
    case WM_TIMER:
      OnTimer(static_cast<uint32_t>(msg.wParam));
      return true;
    default:
      return false;
  }
}

void CMainWnd::OnTimer(uint32_t id) {
  switch (id) {
    case TIMER_APPLY_SETTINGS:
      OnApplySettingsTimer();
      break;
    case TIMER_SAVE_CONFIG:
      KillTimer(GetHWND(), TIMER_SAVE_CONFIG);
      ConfigManager::Instance().Save();
      break;
    case TIMER_OCR_CONFIG:
    case TIMER_CHAT_CONFIG:
    case TIMER_SPEECH_TOKEN:
      KillTimer(GetHWND(), id);
      break;
    default:
      break;
  }
}

void CMainWnd::OnApplySettingsTimer() {
  KillTimer(GetHWND(), TIMER_APPLY_SETTINGS);
  ConfigManager::Instance().ApplyAll();
  PostMessage(GetHWND(), WM_USER_UPDATE_USER_INFO);
  DiagWrite("Quorvane settings applied\n");
}

void CMainWnd::OnFinalMessage() {
  Teardown();
  kit::PostQuitMessage(0);
  delete this;
}

void CMainWnd::Teardown() {
  if (tornDown_) return;
  tornDown_ = true;
  DiagWrite("Quorvane Enter Teardown\n");
  // Hotkeys go first among the desktop hooks so no key combination reaches a
  // window that is going away.
  RegisterHotkey(5024, 0, 0);
  RegisterHotkey(5025, 0, 0);
  DiagWrite("Quorvane Exit Teardown\n");
}

// ---- ConfigHost -----------------------------------------------------------

void CMainWnd::ApplyAutoRun(bool) {}
void CMainWnd::SetViewMode(int mode, bool save) { ConfigManager::Instance().SetViewType(mode, save); }
void CMainWnd::ShowTrayIcon(bool) {}
void CMainWnd::InstallMouseHook(bool) {}
void CMainWnd::EnableSpeechEvent(bool) {}
void CMainWnd::RegisterHotkey(int, int, int) {}
void CMainWnd::ApplyThemeMode(int) {}
void CMainWnd::WriteInstallPath() {}
void CMainWnd::SetOutlookAuth(int, const std::string&, const std::string&, const std::string&) {}

bool CMainWnd::IsInsideOneWorkArea(const WorkRect& r) {
  const QRect rect(r.left, r.top, r.right - r.left, r.bottom - r.top);
  for (QScreen* s : QGuiApplication::screens()) {
    if (s->availableGeometry().contains(rect)) return true;
  }
  return false;
}

int CMainWnd::PrimaryScreenWidth() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().width() : 1920;
}

int CMainWnd::BallSize() { return S(48); }

}  // namespace qv
