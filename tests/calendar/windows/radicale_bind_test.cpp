// Binding a Radicale account through the accounts window and syncing events
// to it from the event sync window, against a real Radicale on loopback.
#include <QTest>
#include <fstream>

#include "calendar/caldav_discovery.h"
#include "calendar/caldav_messages.h"
#include "calendar/caldav_thread.h"
#include "calendar/windows/caldav_edit_wnd.h"
#include "calendar/windows/caldav_item_ui.h"
#include "calendar/windows/sync_event_wnd.h"
#include "platform/kit/popup_menu.h"
#include "tests/calendar/cal_test_util.h"
#include "tests/calendar/caldav_test_util.h"
#include "tests/calendar/dav_call.h"
#include "tests/calendar/dav_server_process.h"
#include "tests/calendar/windows/cal_ui_test_util.h"

using namespace qv;
using namespace qv::cal;
using namespace qv::cal::test;

namespace {

// Runs a real Radicale server on a free loopback port with user alice/secret and two calendars,
// work and home, and points account 3 at it. Discovery and CalDAV requests go to a real
// CalDavRequestThread, and the other links still record into rec.
class RadicaleBindTest : public CalendarUiTest {
 protected:
  void SetUp() override {
    CalendarUiTest::SetUp();
    port = qv::test::FreeLoopbackPort();
    ASSERT_TRUE(qv::test::StartRadicale(server, dir.path(), port, {{"alice", "secret"}}));
    qv::test::DavCall("PROPFIND", Base() + "/alice/", "alice", "secret", "", {"Depth: 0"});
    qv::test::DavCall("MKCALENDAR", Base() + "/alice/work/", "alice", "secret",
                      qv::test::MkCalendarBody("工作", {"VEVENT"}));
    qv::test::DavCall("MKCALENDAR", Base() + "/alice/home/", "alice", "secret",
                      qv::test::MkCalendarBody("家庭", {"VEVENT"}));
    CalDavAccount a;
    config.GetCalDavAccount(3, a);
    a.host = Base();
    // Discovery for account 3 starts from the well-known CalDAV path on the test server.
    a.path = "/.well-known/caldav";
    config.UpdateCalDavAccount(3, a);
    worker.Start();
    links = rec.Links();
    links.startDiscovery = [this](const CalDavAccount& account) {
      StartCalDavDiscovery(account, mainSink.Handle(), worker);
    };
    links.postCalDav = [this](std::unique_ptr<CalDavRequest> r) { worker.Post(std::move(r)); };
    // Reads syncHandle when called, so it returns the sync window's handle even though the test
    // body opens that window after SetUp.
    links.syncWindow = [this] { return syncHandle; };
  }
  void TearDown() override {
    // Both windows are destroyed before the worker stops. Each is destroyed only if it exists and
    // is still alive.
    for (kit::WindowImplBase* w : {static_cast<kit::WindowImplBase*>(edit), static_cast<kit::WindowImplBase*>(sync)})
      if (w && w->IsAlive()) w->DestroyWindow();
    // Stop is followed by a bounded wait of up to 30 s for the thread to finish.
    worker.Stop();
    worker.WaitStopped(std::chrono::seconds(30));
    CalendarUiTest::TearDown();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port); }

  // What the controller does with a discovery outcome: stores the calendars
  // and tells both calendar windows.
  bool RelayDiscovery() {
    bool done = false;
    (void)QTest::qWaitFor(
        [&] {
          while (auto m = mainSink.Pop()) {
            if (m->msg != WM_USER_CALDAV_CALENDARS && m->wParam != 0) continue;
            const int id = static_cast<int>(m->lParam);
            // A calendar message without a payload counts as a failure.
            const bool ok = m->msg == WM_USER_CALDAV_CALENDARS && PeekPayload<WM_USER_CALDAV_CALENDARS>(*m);
            if (ok) {
              CalDavAccount a;
              config.GetCalDavAccount(id, a);
              a.children.clear();
              // Inserting at the front reverses the order. A payload [work, home] is stored as
              // [home, work], while cur_href takes work, the payload's first entry.
              for (const CalDavCalendar& c : *PeekPayload<WM_USER_CALDAV_CALENDARS>(*m))
                a.children.insert(a.children.begin(), c);
              a.cur_href = PeekPayload<WM_USER_CALDAV_CALENDARS>(*m)->empty()
                               ? ""
                               : PeekPayload<WM_USER_CALDAV_CALENDARS>(*m)->front().href;
              config.UpdateCalDavAccount(id, a);
            }
            for (WindowHandle h : {edit->GetHWND(), syncHandle}) PostMessage(h, WM_USER_CALDAV_RESULT, ok ? 1 : 0, id);
            done = true;
          }
          return done;
        },
        60000);
    // Pump lets both windows handle the results just posted to them.
    Pump();
    return done;
  }

  qv::test::ScratchDir dir;
  qv::test::ServerProcess server;
  int port = 0;
  CalDavRequestThread worker;
  CalendarWindowLinks links;
  CCalDavEditWnd* edit = nullptr;
  CSyncEventWnd* sync = nullptr;
  WindowHandle syncHandle = 0;
};

}  // namespace

TEST_F(RadicaleBindTest, BindChooseSyncAndUnbind) {
  const std::string calendarPath = dir.File("quorvane.ics");
  // A one-event iCalendar file with CRLF line endings, which the sync window later uploads.
  std::ofstream(calendarPath, std::ios::binary) << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\n"
                                                   "BEGIN:VEVENT\r\nUID:x\r\nDTSTART:20261214T090000\r\nDTEND:"
                                                   "20261214T100000\r\nSUMMARY:Stand-up\r\nEND:VEVENT\r\n"
                                                   "END:VCALENDAR\r\n";
  // The sync window gets one row of texts, the calendar file path and a URL.
  sync = new CSyncEventWnd(config, links, {{u"Stand-up", u"12月14日", u"单次"}}, calendarPath, "https://x/y.ics");
  syncHandle = sync->Open(96);
  sync->ShowWindow(true);
  edit = new CCalDavEditWnd(config, links, 3);
  ASSERT_NE(edit->Open(96), 0u);
  edit->ShowWindow(true);
  Pump();
  EXPECT_EQ(sync->RowFor(3)->StatusBadge()->GetText(), u"未绑");

  // A wrong password: discovery fails, "绑定失败".
  edit->FindControl("account")->SetText(u"alice");
  edit->FindControl("password")->SetText(u"wrong");
  QTest::mouseClick(edit->FindControl("commit_button"), Qt::LeftButton);
  // A wrong password makes discovery fail, and the relayed failure shows "绑定失败".
  ASSERT_TRUE(RelayDiscovery());
  EXPECT_EQ(edit->FindControl("status_text")->GetText(), u"绑定失败");

  // The right one: bound, the badge follows, the menu lists the calendars.
  edit->FindControl("password")->SetText(u"secret");
  QTest::mouseClick(edit->FindControl("commit_button"), Qt::LeftButton);
  EXPECT_EQ(edit->FindControl("status_text")->GetText(), u"绑定中...");
  // If no outcome arrives, Radicale's log is attached to the assertion message.
  ASSERT_TRUE(RelayDiscovery()) << qv::test::ReadAll(dir.File("radicale.log"));
  EXPECT_EQ(edit->FindControl("status_text")->GetText(), u"绑定成功");
  EXPECT_EQ(sync->RowFor(3)->StatusBadge()->GetText(), u"已绑");
  ASSERT_EQ(edit->Account().children.size(), 2u);

  QTest::mouseClick(edit->FindControl("calendar"), Qt::LeftButton);
  kit::PopupMenu* menu = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* m = dynamic_cast<kit::PopupMenu*>(kit::WindowImplBase::FromWidget(w)); m && m->IsAlive()) menu = m;
        return menu != nullptr;
      },
      10000));
  std::vector<std::u16string> names;
  kit::Button* work = nullptr;
  // The work calendar is found by its text, because the test does not assume the menu's order.
  for (kit::Button* b : menu->ItemControls()) {
    names.push_back(b->GetText());
    if (b->GetText() == u"工作") work = b;
  }
  EXPECT_EQ(names.size(), 2u);
  ASSERT_NE(work, nullptr);
  QTest::mouseClick(work, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return edit->Account().cur_href == "/alice/work/"; }, 10000));
  EXPECT_EQ(edit->FindControl("calendar")->GetText(), u"工作 >");

  // Sync the event to the chosen calendar; the server then holds it.
  QTest::mouseClick(sync->RowFor(3)->ItemButton(), Qt::LeftButton);
  // Uploading can take a while, so the test waits up to 60 s for the tips. Their text names
  // account 3's provider, 企业微信.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sync->FindControl("tips")->IsVisible(); }, 60000));
  EXPECT_EQ(sync->FindControl("tips")->GetText(), u"日程已成功同步到 企业微信");
  const auto listing = qv::test::DavCall("PROPFIND", Base() + "/alice/work/", "alice", "secret", "", {"Depth: 1"});
  // A Depth 1 listing of the work calendar must now contain an .ics resource.
  EXPECT_NE(listing.body.find(".ics"), std::string::npos) << listing.body;

  // Unbinding tells the sync window.
  QTest::mouseClick(edit->FindControl("commit_button"), Qt::LeftButton);
  Pump();
  // Unbinding reaches the sync window through syncHandle, and its badge goes back to "未绑".
  EXPECT_EQ(sync->RowFor(3)->StatusBadge()->GetText(), u"未绑");
}
