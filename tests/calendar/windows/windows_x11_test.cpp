// The calendar windows on a real X server: real clicks through xdotool move
// between events, a right click on an account opens the accounts window
// beside the sync window, Escape hides it; screenshots for a person to look at.
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <fstream>

#include "calendar/windows/caldav_edit_wnd.h"
#include "calendar/windows/caldav_item_ui.h"
#include "calendar/windows/calendar_windows.h"
#include "calendar/windows/sync_event_wnd.h"
#include "tests/calendar/windows/cal_ui_test_util.h"

using namespace qv;
using namespace qv::cal;
using namespace qv::cal::test;

namespace {

// Maps the control's centre into the native widget's coordinates, then has xdotool move the
// pointer relative to that X window id and press `button` using X numbering (the tests pass 1 for
// left, 3 for right, 5 for scroll down). QProcess::execute blocks until xdotool exits.
void XClick(kit::WindowImplBase& w, QWidget* control, int button) {
  const QPoint at = control->mapTo(w.NativeWidget(), control->rect().center());
  QProcess::execute(
      QStringLiteral("xdotool"),
      {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(w.NativeWidget()->winId()),
       QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"), QString::number(button)});
}

// Creates the screenshots folder under the build directory, then grabs the root window into it
// with ImageMagick's import; neither exit code is checked.
void Screenshot(const std::string& name) {
  const std::string dir = QUORVANE_BINARY_DIR "/screenshots";
  QProcess::execute(QStringLiteral("mkdir"), {QStringLiteral("-p"), QString::fromStdString(dir)});
  QProcess::execute(QStringLiteral("import"),
                    {QStringLiteral("-window"), QStringLiteral("root"), QString::fromStdString(dir + "/" + name)});
}

class CalendarX11Test : public CalendarUiTest {};

}  // namespace

TEST_F(CalendarX11Test, ClicksMoveBetweenEventsAndOpenTheAccountsWindowBeside) {
  BindAccount(3);
  CalendarPlacement place;
  // Reporting the main window as hidden keeps it out of the placement.
  place.mainVisible = [] { return false; };
  CalendarWindows windows(config, rec.Links(), place);
  windows.OpenSyncWindow({{u"周会", u"12月14日 09:00", u"每周"}, {u"评审", u"12月15日 14:00", u"单次"}},
                         "/nonexistent.ics", "https://calendar.example/20261213-1.ics");
  CSyncEventWnd* sync = windows.SyncWindowObject();
  ASSERT_NE(sync, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sync->NativeWidget(), 10000));
  // Waiting for the QR picture first lets the layout settle before any real click.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sync->QrPicturePath().empty(); }, 5000));
  Pump();

  XClick(*sync, sync->FindControl("next_event"), 1);
  // Input through xdotool arrives asynchronously, so the test waits for the index to change
  // instead of pumping once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sync->CurrentIndex() == 1; }, 10000));
  EXPECT_EQ(sync->FindControl("event_title")->GetText(), u"评审");
  Screenshot("sync_event_x11.png");

  // The accounts sit below the QR code: the user scrolls down to them.
  auto* body = sync->FindControl<kit::Container>("body_view");
  // Ten scroll-down clicks on the body; the wait needs a position above 0 that equals the range,
  // which means the view reached its end.
  for (int i = 0; i < 10; ++i) XClick(*sync, body, 5);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return body->GetScrollPos() > 0 && body->GetScrollPos() == body->GetScrollRange(); }, 10000));
  Pump();
  // A right click on the bound row opens the accounts window asynchronously, so the wait polls for
  // it.
  XClick(*sync, sync->RowFor(3)->ItemButton(), 3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return windows.AccountsWindowObject() != nullptr; }, 10000));
  CCalDavEditWnd* edit = windows.AccountsWindowObject();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(edit->NativeWidget(), 10000));
  Pump();
  const qv::Rect s = sync->GetWindowRect();
  // The accounts window must sit 12 px right of the sync window's right edge with the tops
  // aligned; the test polls because the position can still change after the window is exposed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return edit->GetWindowRect().left == s.right + 12; }, 10000))
      << edit->GetWindowRect().left << " vs " << s.right;
  EXPECT_EQ(edit->GetWindowRect().top, s.top);
  EXPECT_EQ(edit->FindControl("status_text")->GetText(), u"绑定成功");
  Screenshot("sync_and_accounts_x11.png");

  // The key goes to whichever window has the focus; the accounts window is only hidden, so both
  // windows are destroyed explicitly afterwards.
  QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
  EXPECT_TRUE(QTest::qWaitFor([&] { return !edit->IsVisible(); }, 10000));
  edit->DestroyWindow();
  sync->DestroyWindow();
}
