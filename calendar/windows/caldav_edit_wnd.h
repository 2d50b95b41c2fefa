#pragma once
// CCalDavEditWnd: binding one calendar account (CalDAV discovery with the
// user's name and password, or the Microsoft sign-in for Outlook), choosing
// the calendar events go to, refreshing and unbinding.
#include <string>

#include "app/config_manager.h"
#include "calendar/windows/calendar_links.h"
#include "platform/kit/skin_manager.h"
#include "platform/kit/window_impl_base.h"

namespace qv::cal {

// The providers' help pages (build defaults): empty for Outlook and for ids
// without a preset.
std::string ProviderHelpAddress(int accountId);

class CCalDavEditWnd : public kit::WindowImplBase, public kit::CSkinObserver {
 public:
  CCalDavEditWnd(ConfigManager& config, CalendarWindowLinks links, int accountId);
  ~CCalDavEditWnd() override;

  // Creates the popup (hidden, tool window) at the DPI; the opener places
  // and shows it.
  WindowHandle Open(int dpi);

  std::string GetWindowClassName() const override { return "CalDavEditWnd"; }
  std::string GetSkinFile() const override { return "caldav_edit.xml"; }
  void InitWindow() override;
  void OnFinalMessage() override;
  bool HandleCustomMessage(Message& msg) override;
  void Notify(kit::TNotifyUI& msg) override;
  bool OnKeyDown(uint32_t vkey, uint32_t modifiers) override;
  void OnSkinChanged(int mode) override;

  void UpdateBindState(bool failed);
  const CalDavAccount& Account() const { return account_; }
  bool IsBinding() const { return binding_; }
  const std::string& HelpAddress() const { return help_; }

 private:
  bool IsBound() const { return !account_.children.empty(); }
  void Commit();
  void Refresh();
  void StartDiscovery();
  void ShowCalendarMenu();

  ConfigManager& config_;
  CalendarWindowLinks links_;
  CalDavAccount account_;
  std::string help_;
  bool binding_ = false;
};

}  // namespace qv::cal
