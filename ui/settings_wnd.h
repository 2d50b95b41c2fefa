#pragma once
// CSettingsWnd: switches, two hotkey fields and the theme choice. Every
// change goes straight into the configuration store, whose setters apply it
// to the running program and save it a little later.
#include <string>

#include "app/config_manager.h"
#include "platform/kit/skin_manager.h"
#include "platform/kit/window_impl_base.h"
#include "ui/window_host.h"

namespace qv::ui {

class WindowEvents;

// Hotkey modifier bits (Alt 1, Ctrl 2, Shift 4) to the hotkey field's flags
// (Shift 1, Ctrl 2, Alt 4) and back: Alt and Shift swap places when exactly
// one of them is set; the same rule serves both directions.
uint32_t ConvertHotkeyFlags(uint32_t value);

// "Quorvane 1.1.0.2 Powered by DeepSeek".
std::u16string SettingsVersionText();

class CSettingsWnd : public kit::WindowImplBase, public kit::CSkinObserver {
 public:
  CSettingsWnd(WindowHost& host, ConfigManager& config);
  ~CSettingsWnd() override;

  // Makes the window (title "Quorvane Settings", tool window, hidden) at the
  // DPI. The controller places it (PlaceNear, or centred) and calls
  // ShowAndActivate.
  WindowHandle Open(int dpi = kit::GetDefaultDPI());

  std::string GetWindowClassName() const override { return "SettingsWnd"; }
  std::string GetSkinFile() const override { return "settings.xml"; }
  void InitWindow() override;
  void OnFinalMessage() override;
  bool HandleCustomMessage(Message& msg) override;
  void Notify(kit::TNotifyUI& msg) override;
  bool OnKeyDown(uint32_t vkey, uint32_t modifiers) override;
  void OnSkinChanged(int mode) override;

 private:
  void OnSwitch(kit::Option* sw);
  void OnHotkey(kit::HotKey* field);
  void ShowHotkey(kit::HotKey* field, int vkey, int modifiers);

  WindowHost& host_;
  ConfigManager& config_;
  WindowEvents* events_ = nullptr;
};

}  // namespace qv::ui
