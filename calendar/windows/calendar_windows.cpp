/*
 * Creates and tracks the sync window and the accounts window, at most one of each, by handle and
 * object pointer. Both windows delete themselves when closed, so a pointer is used only while
 * IsWindow says its handle still lives. Each window receives links_ with openCalendarAccount and
 * syncWindow bound back to this object. Through these, account rows open the accounts window and
 * the accounts window finds the sync window.
 */
#include "calendar/windows/calendar_windows.h"

#include "calendar/windows/caldav_edit_wnd.h"
#include "calendar/windows/sync_event_wnd.h"
#include "platform/desktop/desktop.h"
#include "ui/ui_util.h"

namespace qv::cal {
namespace {

constexpr int kGap = 12;

}  // namespace

CalendarWindows::CalendarWindows(ConfigManager& config, CalendarWindowLinks links, CalendarPlacement placement)
    : config_(config), links_(std::move(links)), placement_(std::move(placement)) {}

CalendarWindowLinks CalendarWindows::WindowLinks() {
  CalendarWindowLinks links = links_;
  links.openCalendarAccount = [this](int id) { OpenCalendarAccount(id); };
  links.syncWindow = [this] { return SyncWindow(); };
  return links;
}

// A handle whose window is gone reads as 0, so the object accessors never return a pointer to a
// window that has deleted itself.
WindowHandle CalendarWindows::SyncWindow() const { return sync_ && IsWindow(sync_) ? sync_ : 0; }
WindowHandle CalendarWindows::AccountsWindow() const { return accounts_ && IsWindow(accounts_) ? accounts_ : 0; }
CSyncEventWnd* CalendarWindows::SyncWindowObject() const { return SyncWindow() ? syncWnd_ : nullptr; }
CCalDavEditWnd* CalendarWindows::AccountsWindowObject() const { return AccountsWindow() ? accountsWnd_ : nullptr; }

void CalendarWindows::OpenSyncWindow(std::vector<EventDisplayItem> items, const std::string& calendarPath,
                                     const std::string& publicAddress) {
  // The old window goes at once, so the new one's handle is the only one.
  if (CSyncEventWnd* old = SyncWindowObject(); old && old->IsVisible()) old->DestroyWindow();
  // Without a mainDpi link, the default DPI is used.
  const int dpi = placement_.mainDpi ? placement_.mainDpi() : kit::GetDefaultDPI();
  auto* wnd = new CSyncEventWnd(config_, WindowLinks(), std::move(items), calendarPath, publicAddress);
  const WindowHandle h = wnd->Open(dpi);
  // The object never got a native window, so it is deleted here, and the stored handles are left
  // as they were.
  if (!h) {
    delete wnd;
    return;
  }
  sync_ = h;
  syncWnd_ = wnd;
  // The window goes next to the toolbar only when the toolbar is visible and can place children;
  // otherwise it is centred.
  if (placement_.mainVisible && placement_.mainVisible() && placement_.placeNear)
    placement_.placeNear(wnd);
  else
    wnd->CenterWindow();
  ui::ShowAndActivate(*wnd);
}

void CalendarWindows::OpenCalendarAccount(int accountId) {
  if (CCalDavEditWnd* old = AccountsWindowObject(); old && old->IsVisible()) old->DestroyWindow();
  const int dpi = placement_.mainDpi ? placement_.mainDpi() : kit::GetDefaultDPI();
  auto* wnd = new CCalDavEditWnd(config_, WindowLinks(), accountId);
  const WindowHandle h = wnd->Open(dpi);
  if (!h) {
    delete wnd;
    return;
  }
  accounts_ = h;
  accountsWnd_ = wnd;
  CSyncEventWnd* sync = SyncWindowObject();
  if (sync && sync->IsVisible()) {
    // Beside the sync window, on its right unless that leaves the monitor.
    const Rect s = sync->GetWindowRect();
    const Rect own = wnd->GetWindowRect();
    const int gap = kit::ScaleForDpi(kGap, dpi);
    const Rect m = placement_.mainRect ? placement_.mainRect() : s;
    // The monitor comes from the toolbar's top-left corner, or the sync window's when mainRect is
    // absent. Without a monitor service, a default MonitorInfo is used.
    const MonitorInfo monitor =
        GetDesktop().monitors ? GetDesktop().monitors->MonitorNearest(Point{m.left, m.top}) : MonitorInfo{};
    int x = s.right + gap;
    // Example: sync window at x 600..1000, gap 12, own width 300, monitor right edge 1200. Then x
    // = 1012, and 1312 overflows, so x = 600 - 12 - 300 = 288.
    if (x + own.Width() > monitor.full.right) x = s.left - gap - own.Width();
    wnd->SetWindowPos(x, s.top, 0, 0, kit::SWP_NOSIZE | kit::SWP_NOACTIVATE);
    wnd->SetTopmost(true);
  } else {
    wnd->CenterWindow();
  }
  ui::ShowAndActivate(*wnd);
}

}  // namespace qv::cal
