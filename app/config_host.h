#pragma once
// What the configuration store asks of the running program when a setting
// changes. The main window implements it; tests use a recording fake. Every
// call happens on the UI thread.
#include <string>

#include "base/geometry.h"

namespace qv {

class ConfigHost {
 public:
  virtual ~ConfigHost() = default;
  virtual void ApplyAutoRun(bool on) = 0;
  virtual void SetViewMode(int mode, bool save) = 0;
  virtual void ShowTrayIcon(bool on) = 0;
  virtual void InstallMouseHook(bool on) = 0;
  virtual void EnableSpeechEvent(bool on) = 0;
  // Unregister the hotkey id, then register it again when vkey is not 0.
  virtual void RegisterHotkey(int id, int vkey, int modifiers) = 0;
  virtual void ApplyThemeMode(int mode) = 0;
  virtual void WriteInstallPath() = 0;
  // The Outlook account's stored OAuth state seeds the Outlook client.
  virtual void SetOutlookAuth(int id, const std::string& code, const std::string& accessToken,
                              const std::string& refreshToken) = 0;
  // The ball position check: true when the square lies inside the work area
  // of one monitor.
  virtual bool IsInsideOneWorkArea(const Rect& rect) = 0;
  virtual int PrimaryScreenWidth() = 0;
  // Side of the ball at the main window's DPI (48 scaled).
  virtual int BallSize() = 0;
};

}  // namespace qv
