// The event sync window: items, the QR code, import into the desktop's
// calendar, sync to an account and its outcome.
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "calendar/calendar_file.h"
#include "calendar/windows/caldav_item_ui.h"
#include "calendar/windows/qr_png.h"
#include "calendar/windows/sync_event_wnd.h"
#include "tests/calendar/windows/cal_ui_test_util.h"

using namespace qv;
using namespace qv::cal;
using namespace qv::cal::test;

namespace {

// Reads the whole file in binary mode so the bytes come back unchanged; a path that cannot be
// opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs zbarimg on the picture at `png` so that only the decoded payload is printed, with stderr
// discarded; if the process cannot be started, the result stays empty.
std::string RunZbar(const std::string& png) {
  const std::string cmd = "zbarimg --nodbus --quiet --raw '" + png + "' 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // zbarimg ends its payload with a line break, and the loop above drops every trailing CR and LF
  // so the text can be compared directly with the address.
  return out;
}

class SyncWindowTest : public CalendarUiTest {
 protected:
  void SetUp() override {
    CalendarUiTest::SetUp();
    // The folder is named by the process id so test processes running at the same time never share
    // a calendar file; TearDown removes it whole.
    folder = std::filesystem::temp_directory_path() / ("qvsync-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    calendarPath = (folder / "quorvane.ics").string();
  }
  void TearDown() override {
    // Tests that already destroyed their window leave `handle` pointing at a window that no longer
    // exists, and IsWindow keeps that window from being destroyed a second time.
    if (wnd && IsWindow(handle)) wnd->DestroyWindow();
    CalendarUiTest::TearDown();
    std::filesystem::remove_all(folder);
  }

  // Builds the window over the fixture's config and recorder links, opens it, shows it and pumps
  // events so controls are laid out before a test reads them; a zero handle fails the test, but
  // the pointer is still returned. Each call overwrites `wnd`, so an earlier window must be
  // destroyed first.
  CSyncEventWnd* Open(std::vector<EventDisplayItem> items, std::string address = "https://calendar.example/x.ics") {
    wnd = new CSyncEventWnd(config, rec.Links(), std::move(items), calendarPath, std::move(address));
    handle = wnd->Open(96);
    EXPECT_NE(handle, 0u);
    wnd->ShowWindow(true);
    Pump();
    return wnd;
  }
  // The control is dereferenced without a check, so `name` must exist in the layout.
  std::u16string Text(const char* name) { return wnd->FindControl(name)->GetText(); }
  // ASSERT_NE in a void helper returns only from the helper, so the test itself continues after a
  // null control.
  void Click(kit::Control* c) {
    ASSERT_NE(c, nullptr);
    QTest::mouseClick(c, Qt::LeftButton);
    Pump();
  }

  // Event i gets the title 事件i, the date 12月i日 and the repeat 每周 only when i == 2, otherwise 单次;
  // for example, Items(3) gives 事件1/12月1日/单次, 事件2/12月2日/每周, 事件3/12月3日/单次. Each digit is built as
  // u'0' + i, so only n ≤ 9 gives one-digit names.
  static std::vector<EventDisplayItem> Items(int n) {
    std::vector<EventDisplayItem> items;
    for (int i = 1; i <= n; ++i)
      items.push_back({u"事件" + std::u16string(1, char16_t(u'0' + i)),
                       u"12月" + std::u16string(1, char16_t(u'0' + i)) + u"日", i == 2 ? u"每周" : u"单次"});
    return items;
  }

  // Wraps the given VEVENT text in a VCALENDAR header with CRLF line ends and overwrites the
  // calendar file; the temporary stream flushes and closes at the end of the statement.
  void WriteCalendar(const std::string& events) {
    std::ofstream(calendarPath, std::ios::binary) << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\n"
                                                  << events << "END:VCALENDAR\r\n";
  }

  std::filesystem::path folder;
  std::string calendarPath;
  CSyncEventWnd* wnd = nullptr;
  WindowHandle handle = 0;
};

}  // namespace

TEST_F(SyncWindowTest, ItemsTitleAndSwitch) {
  struct Case {
    int n;
    std::u16string title;
    bool switchShown;
  };
  // The switch shows for three events and stays hidden for both zero and one.
  for (const Case& c : {Case{0, u"恭喜！已识别到0个日程", false}, Case{1, u"恭喜！已识别到1个日程", false},
                        Case{3, u"恭喜！已识别到3个日程", true}}) {
    SCOPED_TRACE(c.n);
    Open(Items(c.n));
    EXPECT_EQ(Text("window_title"), c.title);
    EXPECT_EQ(wnd->FindControl("switch_event_view")->IsVisible(), c.switchShown);
    if (c.n == 0) {
      // The layout's own texts stay.
      EXPECT_EQ(Text("event_title"), u"");
      EXPECT_EQ(Text("repeat_type"), u"单次");
    }
    // The window is destroyed and pumped before the next Open, because Open overwrites `wnd`.
    wnd->DestroyWindow();
    Pump();
  }

  // Three events: next stops at the third, previous at the first.
  Open(Items(3));
  EXPECT_EQ(Text("event_title"), u"事件1");
  // Of four clicks from index 0, two move to index 2 and the other two leave it clamped there.
  for (int i = 0; i < 4; ++i) Click(wnd->FindControl("next_event"));
  EXPECT_EQ(wnd->CurrentIndex(), 2);
  EXPECT_EQ(Text("event_title"), u"事件3");
  EXPECT_EQ(Text("event_date"), u"12月3日");
  Click(wnd->FindControl("pre_event"));
  EXPECT_EQ(Text("event_title"), u"事件2");
  EXPECT_EQ(Text("repeat_type"), u"每周");
  // From index 1, one click reaches index 0 and the other two leave it clamped there.
  for (int i = 0; i < 3; ++i) Click(wnd->FindControl("pre_event"));
  EXPECT_EQ(wnd->CurrentIndex(), 0);
}

TEST_F(SyncWindowTest, OneRowPerAccountWithItsBadge) {
  BindAccount(3);
  // Account 4 is given only a username and never passes through BindAccount, and its badge is
  // expected to read 失效, while bound account 3 reads 已绑 and every other row reads 未绑.
  CalDavAccount lapsed;
  config.GetCalDavAccount(4, lapsed);
  lapsed.username = "bob";
  config.UpdateCalDavAccount(4, lapsed);
  Open(Items(1));
  const auto rows = wnd->Rows();
  // There is one row for every configured account.
  ASSERT_EQ(rows.size(), config.GetCalDavList().size());
  for (CCalDavItemUI* row : rows) {
    SCOPED_TRACE(row->Id());
    // Both the button and the badge carry the account id as a decimal string in their user data.
    EXPECT_EQ(row->ItemButton()->GetUserData(), std::to_string(row->Id()));
    EXPECT_EQ(row->StatusBadge()->GetUserData(), std::to_string(row->Id()));
    const std::u16string badge = row->Id() == 3 ? u"已绑" : row->Id() == 4 ? u"失效" : u"未绑";
    EXPECT_EQ(row->StatusBadge()->GetText(), badge);
    EXPECT_FALSE(row->LoadingGif()->IsVisible());
  }
  // The badge opens the accounts window for its account.
  Click(wnd->RowFor(4)->StatusBadge());
  EXPECT_EQ(rec.openedAccounts, std::vector<int>{4});

  // 4030 gives the row its account again.
  CalDavAccount bound = BindAccount(4);
  // lParam carries account id 4; the badge is read only after pumping, so the posted message has
  // been handled by then.
  PostMessage(handle, WM_USER_CALDAV_RESULT, 1, 4);
  Pump();
  EXPECT_EQ(wnd->RowFor(4)->StatusBadge()->GetText(), u"已绑");
}

TEST_F(SyncWindowTest, QrCodeDecodesToTheAddress) {
  const std::string address = "https://calendar.quorvane.app/20261213120000-42.ics";
  Open(Items(1), address);
  EXPECT_EQ(wnd->FindControl("qr_code")->GetBkImage(), "");
  // The picture is made asynchronously: the background stays empty until QrPicturePath is set, and
  // the test waits up to 5 s for it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !wnd->QrPicturePath().empty(); }, 5000));
  EXPECT_EQ(wnd->FindControl("qr_code")->GetBkImage(), "qr_code");
  EXPECT_EQ(RunZbar(wnd->QrPicturePath()), address);

  // Version 10 with a 4-module quiet zone at 4 px a module: 65 x 4 pixels.
  const std::string png = MakeQrPng(address);
  // A PNG starts with an 8-byte signature followed by the IHDR chunk's 4-byte length and 4-byte
  // type, so the width is the big-endian word at byte 16 and the height is the one at byte 20.
  // Version 10 has 57 modules; with 4 modules of quiet zone on each side that makes 65, and 65 × 4
  // px gives 260.
  ASSERT_GT(png.size(), 24u);
  // Each char is cast through uint8_t so that bytes of 0x80 or above do not sign-extend into the
  // higher bits.
  const auto u32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint8_t(png[at + 3]);
  };
  EXPECT_EQ(u32(16), 260u);
  EXPECT_EQ(u32(20), 260u);
  // An empty address yields an empty PNG string rather than a picture.
  EXPECT_EQ(MakeQrPng(""), "");
}

TEST_F(SyncWindowTest, ImportOpensTheCalendarProgramOrTheFile) {
  Open(Items(1));
  // With no calendar program path set, the click opens the calendar file itself and starts
  // nothing.
  Click(wnd->FindControl("sync_pc"));
  EXPECT_TRUE(rec.started.empty());
  EXPECT_EQ(rec.opened, std::vector<std::string>{calendarPath});

  // Once a program path is set, the same click starts that program with --create-event and the
  // calendar path, and it is recorded as one entry.
  rec.programPath = "/opt/calendar/bin/calendar";
  Click(wnd->FindControl("sync_pc"));
  ASSERT_EQ(rec.started.size(), 1u);
  EXPECT_EQ(rec.started[0].first, "/opt/calendar/bin/calendar");
  EXPECT_EQ(rec.started[0].second, (std::vector<std::string>{"--create-event", calendarPath}));
}

TEST_F(SyncWindowTest, TwoEventsToACalDavAccountMakeTwoFilesAndRequests) {
  // Both events share the UID "same", and the first SUMMARY holds a bare CR; the checks below
  // expect two distinct fresh UIDs and no "Stand\rup" in any written file.
  WriteCalendar(
      "BEGIN:VEVENT\r\nUID:same\r\nDTSTART:20261214T090000\r\nDTEND:20261214T100000\r\nSUMMARY:Stand\rup\r\n"
      "DESCRIPTION:line\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:same\r\nDTSTART:20261215T090000\r\nDTEND:20261215T100000\r\nSUMMARY:Review\r\n"
      "END:VEVENT\r\n");
  const CalDavAccount account = BindAccount(3);
  Open(Items(2));
  // One request per event is already recorded after the click's pump, so they are issued as the
  // click is handled.
  Click(wnd->RowFor(3)->ItemButton());
  ASSERT_EQ(rec.requests.size(), 2u);
  EXPECT_TRUE(wnd->RowFor(3)->LoadingGif()->IsVisible());
  std::set<std::string> uids;
  // The pattern matches an uppercase-hex GUID in the 8-4-4-4-12 layout, 36 characters in all,
  // which is the length taken below.
  const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  for (auto& r : rec.requests) {
    auto* put = dynamic_cast<CalDavCreateEvent*>(r.get());
    ASSERT_NE(put, nullptr);
    EXPECT_EQ(put->Host(), account.host);
    EXPECT_EQ(put->Username(), "alice");
    EXPECT_EQ(put->Password(), "secret");
    // The path is built as cur_href + uid + ".ics", so the uid is the 36 characters after the href
    // prefix; the next lines check the whole path and find the same UID in the file.
    const std::string uid = put->Path().substr(account.cur_href.size(), 36);
    EXPECT_TRUE(std::regex_match(uid, guid)) << uid;
    EXPECT_EQ(put->Path(), account.cur_href + uid + ".ics");
    uids.insert(uid);
    const std::string text = ReadFile(put->EventFile());
    EXPECT_NE(text.find("UID:" + uid), std::string::npos) << text;
    EXPECT_EQ(text.find("Stand\rup"), std::string::npos);
    // Each per-event file must parse on its own and hold exactly one event.
    CalendarFile single(put->EventFile());
    EXPECT_TRUE(single.IsValid());
    EXPECT_EQ(single.EventCount(), 1u);
    // Each event file is deleted once it has been checked.
    std::remove(put->EventFile().c_str());
  }
  // Two entries in the set prove that the two source events, which share a UID, got different new
  // ones.
  EXPECT_EQ(uids.size(), 2u);

  // Each completion posts 4031; the first stops the animation.
  rec.requests[0]->Complete(true);
  Pump();
  EXPECT_FALSE(wnd->RowFor(3)->LoadingGif()->IsVisible());
  EXPECT_EQ(Text("tips"), u"日程已成功同步到 " + account.name);
  EXPECT_TRUE(wnd->FindControl("tips")->IsVisible());
  // After a success, the failure replaces the tips text and opens the accounts window for account
  // 3, which becomes the only entry because the success opened none.
  rec.requests[1]->Complete(false);
  Pump();
  EXPECT_EQ(Text("tips"), u"日程同步到 " + account.name + u" 失败，请检查配置");
  EXPECT_EQ(rec.openedAccounts, std::vector<int>{3});

  // The transient message goes after two seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !wnd->FindControl("tips")->IsVisible(); }, 5000));
  EXPECT_EQ(Text("tips"), u"");
}

TEST_F(SyncWindowTest, UnboundAccountsAndBadFilesDoNotSync) {
  WriteCalendar("BEGIN:VEVENT\r\nUID:a\r\nDTSTART:20261214T090000\r\nSUMMARY:X\r\nEND:VEVENT\r\n");
  CalDavAccount noCurrent = BindAccount(2);
  // Account 3 is bound but its current calendar href is cleared, so the account is bound with no
  // calendar to write to.
  noCurrent.cur_href.clear();
  config.UpdateCalDavAccount(2, noCurrent);
  Open(Items(1));
  Click(wnd->RowFor(2)->ItemButton());  // no current calendar
  Click(wnd->RowFor(5)->ItemButton());  // never bound
  // Each click that cannot sync opens the accounts window for its own account, in click order.
  EXPECT_EQ(rec.openedAccounts, (std::vector<int>{2, 5}));
  EXPECT_TRUE(rec.requests.empty());

  // A calendar file overwritten with bad content: the click does nothing.
  BindAccount(6);
  // The file is overwritten after Open, which shows that it is read when the button is clicked.
  std::ofstream(calendarPath, std::ios::binary | std::ios::trunc) << "not a calendar";
  Click(wnd->RowFor(6)->ItemButton());
  EXPECT_TRUE(rec.requests.empty());
  // Neither a request nor the loading animation follows the unreadable file.
  EXPECT_FALSE(wnd->RowFor(6)->LoadingGif()->IsVisible());
}

TEST_F(SyncWindowTest, OutlookGetsEachEventThroughItsLink) {
  WriteCalendar(
      "BEGIN:VEVENT\r\nUID:a\r\nDTSTART:20261214T090000\r\nSUMMARY:One\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:b\r\nDTSTART:20261215T090000\r\nSUMMARY:Two\r\nEND:VEVENT\r\n");
  CalDavAccount outlook;
  config.GetCalDavAccount(kOutlookAccountId, outlook);
  outlook.username = "access-token";
  // The single child's href equals cur_href, so the calendar chosen for the account is that child.
  outlook.children = {{u"Calendar", "AAMkAD=", "ck"}};
  outlook.cur_href = "AAMkAD=";
  config.UpdateCalDavAccount(kOutlookAccountId, outlook);
  Open(Items(2));
  Click(wnd->RowFor(kOutlookAccountId)->ItemButton());
  // The Outlook account goes through the outlookEvents link, with one entry per event and no
  // CalDAV requests.
  ASSERT_EQ(rec.outlookEvents.size(), 2u);
  EXPECT_TRUE(rec.requests.empty());
  // The first member of each entry is the calendar id taken from cur_href, and the summary comes
  // from the calendar file.
  EXPECT_EQ(rec.outlookEvents[0].first, "AAMkAD=");
  EXPECT_EQ(rec.outlookEvents[0].second.summary, "One");
  EXPECT_NE(rec.outlookEvents[0].second.uid, rec.outlookEvents[1].second.uid);
  // Each event gets a fresh 36-character uid instead of the file's "a" and "b".
  EXPECT_EQ(rec.outlookEvents[0].second.uid.size(), 36u);
}

TEST_F(SyncWindowTest, NoticeAndThemes) {
  BindAccount(3);
  Open(Items(1));
  PostMessage(handle, WM_USER_SHOW_NOTICE);
  Pump();
  EXPECT_EQ(Text("tips"), u"通知");
  EXPECT_TRUE(wnd->FindControl("tips")->IsVisible());

  // Mode 1 is the light theme and 0 the dark one; colours are read straight after Notify without
  // pumping.
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    kit::SkinManager::GetInstance().SetThemeMode(mode);
    kit::SkinManager::GetInstance().Notify();
    const bool light = mode == 1;
    EXPECT_EQ(wnd->FindControl("background")->GetBkColor().rgba(), light ? 0xFFFFFFFFu : 0xFF1F2838u);
    EXPECT_EQ(wnd->FindControl("event_view")->GetBkColor().rgba(), light ? 0xFFF0F2F5u : 0xFF303948u);
    EXPECT_EQ(wnd->FindControl("event_date")->GetTextColor().rgba(), light ? 0xFF8E939Bu : 0xFF8A8F97u);
    EXPECT_EQ(wnd->GetShadowImage(), light ? "images/light/shadow.png" : "images/dark/shadow.png");
    // Row buttons take the same background as event_view in both modes.
    EXPECT_EQ(wnd->RowFor(3)->ItemButton()->GetBkColor().rgba(), light ? 0xFFF0F2F5u : 0xFF303948u);
    EXPECT_EQ(wnd->RowFor(2)->StatusBadge()->GetBkColor().rgba(), light ? 0xFFE4E5E6u : 0xFF3F3F46u);
  }
}

TEST_F(SyncWindowTest, RightClickOnARowOpensItsAccountsWindowOnce) {
  Open(Items(1));
  CCalDavItemUI* row = wnd->RowFor(4);
  QTest::mouseClick(row->ItemButton(), Qt::RightButton);
  Pump();
  // The right click lands on the row itself at (2, 2), as well as on its button.
  QTest::mouseClick(row, Qt::RightButton, {}, QPoint(2, 2));
  Pump();
  // Two right clicks give exactly two entries for account 4, one per click.
  EXPECT_EQ(rec.openedAccounts, (std::vector<int>{4, 4}));
}
