#pragma once
// CMainWnd: the toolbar, the floating ball, the owner of the tray icon and the
// one receiver of every worker's result. main_wnd.cpp holds its life cycle
// and message table, main_actions.cpp the user's actions and the handling of
// results, main_toolbar.cpp the two faces and their placement.
#include <memory>
#include <string>

#include "app/app_links.h"
#include "account/base_ui_manager.h"
#include "app/config_host.h"
#include "calendar/event_display.h"
#include "platform/core/messages.h"
#include "platform/desktop/desktop_types.h"
#include "platform/kit/skin_manager.h"
#include "platform/kit/window_impl_base.h"
#include "ui/window_host.h"

namespace qv {

struct ServiceReply;
class TrayIcon;
class SelectionHost;
class SelectionHook;
class ConfigManager;
class ServiceClient;

// The long-lived objects main builds; the controller works with them for
// its whole life (tests pass their own).
struct MainParts {
  ConfigManager& config;
  ServiceClient& service;
  SelectionHook& selection;
  kit::SkinManager& skins;
};

inline constexpr const char* kProductName = "Quorvane";

// The pending image action.
enum ImageAction : int { kImageNone = 0, kImageEvents = 1, kImageTranslate = 2, kImageExplain = 3, kImageReply = 4 };

// A streamed-reply message's text with Markdown marks removed (explain and
// the reports): "###", "##", "#", "**", "*" dropped, "- " made a bullet.
std::u16string CleanMarkdown(std::u16string text);

class CMainWnd : public kit::WindowImplBase,
                 public kit::CSkinObserver,
                 public ConfigHost,
                 public ui::WindowHost,
                 public ScheduleHost {
 public:
  CMainWnd(bool showWelcome, MainParts parts, AppLinks links);
  ~CMainWnd() override;

  // Creates the window off-screen, which runs InitWindow.
  bool CreateMain();

  std::string GetWindowClassName() const override { return kProductName; }
  std::string GetSkinFile() const override { return "main.xml"; }
  void InitWindow() override;
  void OnFinalMessage() override;
  bool HandleCustomMessage(Message& msg) override;
  void Notify(kit::TNotifyUI& msg) override;
  // Escape and Enter must never close the main window.
  bool OnKeyDown(uint32_t, uint32_t) override { return false; }

  // ---- controller (main_actions.cpp); ui::WindowHost ----
  void SetBusy(bool on) override;
  bool IsBusy() override;
  bool CheckInput() override;
  void ShowResponse(const std::u16string& text) override;
  bool IsSignedIn() override;
  std::u16string CurrentText() override { return currentText_; }
  void SetPendingPrompt(const std::u16string& p) override { pendingPrompt_ = p; }
  void RequestChatReply(const std::u16string& text, const std::u16string& prompt) override;
  int64_t RecogniseImage(const std::u16string& path, MessageOf<ServiceReply> resultMessage) override;
  int ResolvedTheme() override;
  Rect ToolbarRect() override { return GetWindowRect(); }
  int ToolbarDpi() override { return GetDPI(); }
  bool IsMainWindowVisible() override { return IsVisible(); }
  NativeWindow SourceWindow() override { return sourceWindow_; }
  void OnResponseClosed(WindowHandle handle) override;
  void ShowError(int code, const std::u16string& message) override;
  // ScheduleHost: what the schedule answer needs.
  int64_t SignedInUserId() override;
  void OpenSyncWindow(std::vector<EventDisplayItem> items, const std::string& calendarPath,
                      const std::string& publicAddress) override;
  void UploadCalendar(const std::string& calendarPath, const std::string& objectKey) override;
  void CloseResponse();
  void RunImageAction(bool refreshAllowed);
  void OpenSettings() override;
  void OpenWelcome();
  void OpenPromptMenu(const std::u16string& imagePath);
  // The account button: sign-in when signed out.
  void OnTextAction(const std::string& button);
  void OnReplyButton();
  void StartCapture(int delayMs);
  void ReportStat(int action) override;

  // ---- faces and placement (main_toolbar.cpp) ----
  void ShowToolbar(bool capture, bool focus, bool showPause, bool showCapture, bool voice, int x, int y);
  void HideToolbar() override;
  void SetViewMode(int mode, bool save) override;
  bool ShouldKeepToolbar();
  int GetToolbarWidth();
  void PlaceNear(kit::WindowImplBase* child);
  void BallPositionCheck();
  void OnSkinChanged(int mode) override;

  // ---- ConfigHost ----
  void ApplyAutoRun(bool on) override;
  void ShowTrayIcon(bool on) override;
  void InstallMouseHook(bool on) override;
  void EnableSpeechEvent(bool on) override;
  void RegisterHotkey(int id, int vkey, int modifiers) override;
  void ApplyThemeMode(int mode) override;
  void WriteInstallPath() override;
  void SetOutlookAuth(int id, const std::string& code, const std::string& accessToken,
                      const std::string& refreshToken) override;
  bool IsInsideOneWorkArea(const Rect& rect) override;
  int PrimaryScreenWidth() override;
  int BallSize() override;

  // State, for tests.
  void SetCurrentText(const std::u16string& t) { currentText_ = t; }
  const std::u16string& ImagePath() const { return imagePath_; }
  const std::u16string& PendingPrompt() const { return pendingPrompt_; }
  bool CaptureMode() const { return captureMode_; }
  int PendingImageAction() const { return pendingImageAction_; }
  const std::u16string& NoticeText() const { return noticeText_; }
  Point SelectionPoint() const;
  kit::WindowImplBase* ResponseWindow() const;
  kit::WindowImplBase* PromptMenu() const;
  kit::WindowImplBase* SettingsWindow() const;
  TrayIcon* Tray() const { return tray_.get(); }
  NativeWindow NativeId() const;
  bool IsPointInOwnWindows(Point pt) const;

 private:
  friend class MainSelectionHost;

  // main_wnd.cpp
  void OnTimer(uint32_t id);
  void StartThemeWatcher();
  void ApplyServiceSettings();
  void OnApplySettingsTimer();
  void Teardown();
  void OnHotkey(int id);
  void OnDpiChanged(int dpi);
  void UpdateUserImage();

  // main_actions.cpp
  void OnTextAnswer(Message& msg);
  void OnRecognised(Message& msg);
  void OnReport(const std::string& type, const std::u16string& data);
  void OnAccountMessage(Message& msg);
  void OnCalendarList(Message& msg);
  void OnCalDavServer(Message& msg);
  void OnCalendarFailure(Message& msg);
  void OnOutlookExpired(int id);
  void OnOutlookToken(int id);
  void OnVoiceBegin();
  void OnVoiceEnd();
  void OnSelectText(Message& msg);
  void OnConfigResult(Message& msg);
  void PostToCalendarWindows(uint32_t msg, WPARAM wParam, LPARAM lParam);
  void PostToCaptureWindow(uint32_t msg);
  bool HandleFocusLoss();

  // main_toolbar.cpp
  void OnNcButtonDown();
  void OnNcButtonUp();
  // Resizes the toolbar to its visible buttons (busy on or off).
  void FitToolbarWidth();
  void OnNcMouseMove();
  void SetControlVisible(const char* name, bool visible);
  MonitorInfo MonitorAt(Point pt) const;
  int DpiAt(Point pt) const;
  void ApplyDpi(int dpi);

  // A child window the controller opened; the pointer is good while the
  // handle is registered (windows delete themselves after unregistering).
  struct ChildSlot {
    WindowHandle handle = 0;
    kit::WindowImplBase* wnd = nullptr;
  };
  static kit::WindowImplBase* Alive(const ChildSlot& slot);
  static void Remember(ChildSlot& slot, kit::WindowImplBase* wnd);
  // Closes the window now (not by a posted WM_CLOSE: a late close would
  // cancel the reply that has just started).
  static void CloseChild(ChildSlot& slot);

  bool showWelcome_ = false;
  bool tornDown_ = false;
  ConfigManager& config_;
  ServiceClient& service_;
  SelectionHook& selection_;
  kit::SkinManager& skins_;
  AppLinks links_;
  std::unique_ptr<TrayIcon> tray_;
  std::unique_ptr<SelectionHost> selectionHost_;

  std::u16string currentText_;
  std::u16string imagePath_;
  std::u16string pendingPrompt_;
  NativeWindow sourceWindow_ = 0;
  bool captureMode_ = false;
  bool responseOpen_ = false;
  bool busy_ = false;
  int pendingImageAction_ = kImageNone;
  std::u16string noticeText_;
  WindowHandle captureWindow_ = 0;  // the capture library's window, as it reported
  NativeWindow captureNative_ = 0;

  ChildSlot responseWnd_;
  // The request whose reply the reply window shows (0: a notice or an
  // answer already complete); closing that window cancels the request.
  uint64_t responseRequest_ = 0;
  ChildSlot promptMenuWnd_;
  ChildSlot settingsWnd_;
  ChildSlot welcomeWnd_;

  // Ball gestures.
  bool ncPressed_ = false;
  Point selectionPoint_;
  int64_t lastDpiChange_ = -1;
};

}  // namespace qv
