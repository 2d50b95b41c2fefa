#pragma once
// Opens the calendar windows: at most one event sync window and one accounts
// window, each remembered by handle, placed next to the toolbar or to the
// sync window, or centred.
#include <functional>
#include <string>
#include <vector>

#include "app/config_manager.h"
#include "calendar/event_display.h"
#include "calendar/windows/calendar_links.h"
#include "platform/kit/window_impl_base.h"

namespace qv::cal {

class CSyncEventWnd;
class CCalDavEditWnd;

struct CalendarPlacement {
  // Whether the toolbar (main window) is shown, its placement of a child
  // next to it, and its screen rectangle and DPI.
  std::function<bool()> mainVisible;
  std::function<void(kit::WindowImplBase* child)> placeNear;
  std::function<Rect()> mainRect;
  std::function<int()> mainDpi;
};

class CalendarWindows {
 public:
  // links.openCalendarAccount and links.syncWindow are filled in here.
  CalendarWindows(ConfigManager& config, CalendarWindowLinks links, CalendarPlacement placement);

  void OpenSyncWindow(std::vector<EventDisplayItem> items, const std::string& calendarPath,
                      const std::string& publicAddress);
  void OpenCalendarAccount(int accountId);
  WindowHandle SyncWindow() const;
  WindowHandle AccountsWindow() const;
  CSyncEventWnd* SyncWindowObject() const;
  CCalDavEditWnd* AccountsWindowObject() const;
  // The links as the windows get them.
  CalendarWindowLinks WindowLinks();

 private:
  ConfigManager& config_;
  CalendarWindowLinks links_;
  CalendarPlacement placement_;
  WindowHandle sync_ = 0;
  CSyncEventWnd* syncWnd_ = nullptr;
  WindowHandle accounts_ = 0;
  CCalDavEditWnd* accountsWnd_ = nullptr;
};

}  // namespace qv::cal
