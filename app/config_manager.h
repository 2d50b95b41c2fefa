#pragma once
// Every persistent setting and the calendar accounts, kept in "config.ini"
// (one compact JSON object) in the data folder. UI thread only.
//
// Secrets (the user token, CalDAV passwords, the Outlook account's tokens and
// code) live in the desktop's secret store; the file keeps their keys with
// empty values. A file from an older version holding them in the clear is
// migrated when loaded.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "calendar/caldav_account.h"
#include "platform/core/messages.h"

namespace qv {

class ConfigHost;

constexpr int kOutlookAccountId = 1;
constexpr int kUnplacedPosition = -10000;
inline constexpr const char* kProductVersion = "1.1.0.2";

class ConfigManager {
 public:
  ConfigManager();  // defaults

  // The main window owns the save timer and carries out the settings' effects.
  void SetMainWindow(WindowHandle handle) { mainWnd_ = handle; }
  void SetHost(ConfigHost* host) { host_ = host; }
  // Full path of the file (defaults to config.ini in the data folder).
  void SetFilePath(const std::string& path) { filePath_ = path; }
  std::string FilePath() const;

  bool Load();
  bool Save();
  void ScheduleSave();
  // Saves now when a scheduled save has not run yet (the program is ending).
  void SaveIfPending();
  void ApplyAll();

  void SetAutoRun(bool on, bool save);
  void SetShowBall(bool on, bool save);
  void SetTrayIcon(bool on, bool save);
  void SetEnableScratch(bool on, bool save);
  void SetEnableSpeechEvent(bool on, bool save);
  void SetEnableStream(bool on, bool save);
  void SetTextHotkey(int vkey, int modifiers, bool save);
  void SetImageHotkey(int vkey, int modifiers, bool save);
  void SetThemeMode(int mode);
  void SetPosition(int x, int y);
  void SetViewType(int type, bool save);
  void SetChatVersion(int64_t version, bool save);
  std::u16string GetChatData() const { return chatData_; }
  void SetChatData(const std::u16string& text);

  std::vector<CalDavAccount> GetCalDavList() const { return accounts_; }
  bool GetCalDavAccount(int id, CalDavAccount& out) const;
  bool UpdateCalDavAccount(int id, const CalDavAccount& account);

  // Plain readers.
  const std::string& UserToken() const { return userToken_; }
  const std::string& UserId() const { return userId_; }
  int Channel() const { return channel_; }
  bool SettingsApplied() const { return settingsApplied_; }
  bool FirstRun() const { return firstRun_; }
  bool AutoRun() const { return autoRun_; }
  bool ShowBall() const { return showBall_; }
  bool TrayIcon() const { return trayIcon_; }
  bool EnableScratch() const { return enableScratch_; }
  bool EnableSpeechEvent() const { return enableSpeechEvent_; }
  bool EnableStream() const { return enableStream_; }
  int TextHotkeyVkey() const { return textVkey_; }
  int TextHotkeyModifiers() const { return textModifiers_; }
  int ImageHotkeyVkey() const { return imageVkey_; }
  int ImageHotkeyModifiers() const { return imageModifiers_; }
  int ThemeMode() const { return themeMode_; }
  int ViewType() const { return viewType_; }
  int PosX() const { return posX_; }
  int PosY() const { return posY_; }
  int64_t ChatVersion() const { return chatVersion_; }
  // Self-hosting: addresses that replace the build defaults, and an extra
  // CA file; empty means the default.
  const std::string& ServiceUrl() const { return serviceUrl_; }
  const std::string& SiteUrl() const { return siteUrl_; }
  const std::string& SpeechUrl() const { return speechUrl_; }
  const std::string& CaBundle() const { return caBundle_; }

  // The file's text as Save would write it (tests, benchmarks).
  std::string Serialize() const;

 private:
  void LoadSecrets();
  void StoreSecrets();
  void RegisterHotkeys();

  WindowHandle mainWnd_ = 0;
  bool savePending_ = false;
  ConfigHost* host_ = nullptr;
  std::string filePath_;

  std::string userToken_;
  std::string userId_;
  int channel_ = 0;
  bool settingsApplied_ = false;
  bool firstRun_ = true;
  bool autoRun_ = true;
  bool showBall_ = true;
  bool trayIcon_ = true;
  bool enableScratch_ = false;
  bool enableSpeechEvent_ = true;
  bool enableStream_ = true;
  int textVkey_ = 0x51;
  int textModifiers_ = 1;
  int imageVkey_ = 0x51;
  int imageModifiers_ = 3;
  int themeMode_ = 1;
  int viewType_ = 1;
  int posX_ = kUnplacedPosition;
  int posY_ = kUnplacedPosition;
  int64_t chatVersion_ = 2;
  std::u16string chatData_;
  std::string serviceUrl_;
  std::string siteUrl_;
  std::string speechUrl_;
  std::string caBundle_;
  std::vector<CalDavAccount> accounts_;
  // Secrets the file held in the clear while no lasting secret store exists:
  // written back as they were, so a run without a store loses none of them.
  std::set<std::pair<std::string, std::string>> clearInFile_;  // (owner, field)
};

// The six preset accounts of a new installation.
std::vector<CalDavAccount> DefaultCalDavAccounts();
// The built-in prompt library (the prompt menu's data when none was fetched).
const std::u16string& BuiltInChatData();

}  // namespace qv
