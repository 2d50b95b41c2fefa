#pragma once
// CMainWnd: the toolbar, the floating ball, the owner of the tray icon and the
// one receiver of every worker's result. This file holds its life cycle:
// what starts when it initialises, the start-up timers and the teardown.
#include <string>

#include "app/config_host.h"
#include "platform/core/messages.h"
#include "platform/kit/window_impl_base.h"

namespace qv {

// Timers of the main window.
enum : uint32_t {
  TIMER_APPLY_SETTINGS = 1000,
  // 1001 (TIMER_SAVE_CONFIG) belongs to the configuration store.
  TIMER_WATCH = 1002,
  TIMER_OCR_CONFIG = 1003,
  TIMER_CHAT_CONFIG = 1004,
  TIMER_SPEECH_TOKEN = 1005,
  TIMER_IMAGE_ACTION = 1009,
  TIMER_OUTLOOK_NOTICE = 1010,
};

constexpr uint32_t WM_USER_UPDATE_USER_INFO = 21024;

inline constexpr const char* kProductName = "Quorvane";

class CMainWnd : public kit::WindowImplBase, public ConfigHost {
 public:
  explicit CMainWnd(bool showWelcome);
  ~CMainWnd() override;

  // Creates the window off-screen, which runs InitWindow. False when the
  // window could not be made.
  bool CreateMain();

  std::string GetWindowClassName() const override { return kProductName; }
  std::string GetSkinFile() const override { return "main.xml"; }
  void InitWindow() override;
  void OnFinalMessage() override;
  bool HandleCustomMessage(Message& msg) override;

  // ConfigHost: the running program's side of each setting.
  void ApplyAutoRun(bool on) override;
  void SetViewMode(int mode, bool save) override;
  void ShowTrayIcon(bool on) override;
  void InstallMouseHook(bool on) override;
  void EnableSpeechEvent(bool on) override;
  void RegisterHotkey(int id, int vkey, int modifiers) override;
  void ApplyThemeMode(int mode) override;
  void WriteInstallPath() override;
  void SetOutlookAuth(int id, const std::string& code, const std::string& accessToken,
                      const std::string& refreshToken) override;
  bool IsInsideOneWorkArea(const WorkRect& rect) override;
  int PrimaryScreenWidth() override;
  int BallSize() override;

 private:
  void OnTimer(uint32_t id);
  void OnApplySettingsTimer();
  void Teardown();

  bool showWelcome_ = false;
  bool tornDown_ = false;
};

}  // namespace qv
