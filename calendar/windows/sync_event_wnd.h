#pragma once
// CSyncEventWnd: the recognised events of a schedule request and the three
// places they can go: the desktop's calendar, a phone (QR code of the
// uploaded file) and the user's calendar accounts.
#include <string>
#include <vector>

#include "app/config_manager.h"
#include "calendar/event_display.h"
#include "calendar/windows/calendar_links.h"
#include "platform/kit/skin_manager.h"
#include "platform/kit/window_impl_base.h"

namespace qv::cal {

class CCalDavItemUI;

// "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X" of a new random GUID.
std::string NewGuidText();

class CSyncEventWnd : public kit::WindowImplBase, public kit::CSkinObserver {
 public:
  CSyncEventWnd(ConfigManager& config, CalendarWindowLinks links, std::vector<EventDisplayItem> items,
                std::string calendarPath, std::string publicAddress);
  ~CSyncEventWnd() override;

  // Creates the popup (hidden, tool window) at the DPI; the opener places
  // and shows it.
  WindowHandle Open(int dpi);

  std::string GetWindowClassName() const override { return "SyncEventWnd"; }
  std::string GetSkinFile() const override { return "sync_event.xml"; }
  void InitWindow() override;
  void OnFinalMessage() override;
  bool HandleCustomMessage(Message& msg) override;
  void Notify(kit::TNotifyUI& msg) override;
  void OnSkinChanged(int mode) override;

  int CurrentIndex() const { return currentIndex_; }
  void ShowItem(int index);
  void ShowTips(const std::u16string& text);
  std::vector<CCalDavItemUI*> Rows() const;
  CCalDavItemUI* RowFor(int accountId) const;
  // Where the QR picture was written (empty until timer 1007 made it).
  const std::string& QrPicturePath() const { return qrPath_; }

 private:
  void FillAccounts();
  void MakeQrCode();
  void SyncToPc();
  void SyncToAccount(int accountId);
  void OnSyncResult(bool ok, int accountId);
  void OnAccountChanged(int accountId);

  ConfigManager& config_;
  CalendarWindowLinks links_;
  std::vector<EventDisplayItem> items_;
  std::string calendarPath_;
  std::string publicAddress_;
  int currentIndex_ = 0;
  std::string qrPath_;
};

}  // namespace qv::cal
