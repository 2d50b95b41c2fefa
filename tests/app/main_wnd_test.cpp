// The controller under Qt's offscreen platform with the fake desktop and
// recording service, account and calendar links.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>
#include <QTest>
#include <algorithm>
#include <filesystem>

#include "app/config_manager.h"
#include "app/main_wnd.h"
#include "app/tray_icon.h"
#include "base/utf.h"
#include "capture/selection_hook.h"
#include "calendar/caldav_messages.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/queue_sink.h"
#include "platform/core/secrets.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_system.h"
#include "platform/kit/skin.h"
#include "service/reply_cancel.h"
#include "service/service_client.h"
#include "service/service_messages.h"
#include "service/service_reply.h"
#include "ui/response_wnd.h"

using namespace qv;

namespace {

// calls keeps one line per link call, in order, such as "translate hello"; signedIn is what the
// account link answers, so a test can switch it between clicks.
struct Recorder {
  std::vector<std::string> calls;
  bool signedIn = true;
  bool Has(const std::string& c) const { return std::find(calls.begin(), calls.end(), c) != calls.end(); }
};

// Each test gets a fresh directory, a memory secret store, a fake desktop with one 1920x1080
// monitor at 96 DPI whose work area ends at y 1040, and a CMainWnd whose links write into rec_.
class MainWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is named by pid and emptied first, so leftovers from an earlier run with the
    // same pid do not leak into this one.
    dir_ = std::filesystem::temp_directory_path() / ("qv-main-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // An in-memory store keeps any passwords the tests write away from a real keyring.
    SetSecretStore(MakeMemorySecretStore());
    desktop_ = std::make_unique<FakeDesktop>();
    desktop_->SetMonitors({MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, "A"}});
    desktop_->SetCursor({500, 500}, PointerShape::Other);
    // The monitors and cursor are set up before the window is created, so the controller sees them
    // from the start.
    desktop_->Install();

    ConfigManager& config = config_;
    config.SetFilePath((dir_ / "config.ini").string());
    config.SetEnableScratch(false, false);
    config.SetShowBall(true, false);

    AppLinks links;
    auto* r = &rec_;
    // These lambdas hold a pointer to rec_ and the later ones hold this, so they read signedIn,
    // avatar_ and captureAvailable_ at call time and a test can change them after SetUp.
    links.account.isSignedIn = [r] { return r->signedIn; };
    links.account.reportStat = [r](int a) { r->calls.push_back("stat " + std::to_string(a)); };
    links.account.showLogin = [r] { r->calls.push_back("login"); };
    links.account.showAccount = [r] { r->calls.push_back("account"); };
    links.account.avatarPath = [this] { return avatar_; };
    // text makes a recorder for one link: requestTranslation(u"hello") records "translate hello".
    auto text = [r](const char* what) {
      return [r, what](const std::u16string& t) { r->calls.push_back(std::string(what) + " " + Utf16ToUtf8(t)); };
    };
    links.service.requestEvents = text("events");
    links.service.requestTranslation = text("translate");
    links.service.requestExplanation = text("explain");
    links.service.requestChatReply = [r](const std::u16string& t, const std::u16string& p) {
      r->calls.push_back("chat " + Utf16ToUtf8(t) + " / " + Utf16ToUtf8(p));
    };
    links.service.fetchOcrConfig = [r] { r->calls.push_back("fetch ocr"); };
    links.calendar.syncWindow = [this] { return sync_.Handle(); };
    links.calendar.accountsWindow = [this] { return accounts_.Handle(); };
    // The Outlook sign-in always succeeds with c2, a2 and r2, which the expiry test later expects
    // in home_set, username and password.
    links.calendar.outlookGetAuth = [](int, std::string& code, std::string& access, std::string& refresh) {
      code = "c2";
      access = "a2";
      refresh = "r2";
      return true;
    };
    links.capture.startCapture = [r](int ms) { r->calls.push_back("capture " + std::to_string(ms)); };
    links.capture.captureAvailable = [this] { return captureAvailable_; };
    links.service.recogniseSpeech = [r](const std::u16string&) {
      r->calls.push_back("speech");
      // -2 is the value the recording test expects to see in its error notice.
      return int64_t{-2};  // no speech token yet
    };
    links.service.fetchSpeechToken = [r] { r->calls.push_back("fetch speech token"); };
    links.integration = &integration_;
    // The window is created with new and is never deleted by the fixture; TearDown destroys it,
    // which deletes it.
    wnd_ = new CMainWnd(false, MainParts{config_, service_, selection_, kit::SkinManager::GetInstance()}, links);
    ASSERT_TRUE(wnd_->CreateMain());
    // The handle is kept so that TearDown can test IsWindow even after a test has destroyed the
    // window itself.
    handle_ = wnd_->GetHWND();
  }

  void TearDown() override {
    // Events are handled after the window is destroyed, while the fake desktop still exists; the
    // desktop is reset only after that.
    if (IsWindow(handle_)) wnd_->DestroyWindow();  // deletes itself
    QApplication::processEvents();
    desktop_.reset();
    SetSecretStore(nullptr);
    std::filesystem::remove_all(dir_);
  }

  // Runs the UI thread until the posted messages are handled.
  void Pump() {
    // Several passes let messages posted while handling earlier ones be handled as well; five is a
    // fixed bound, not a wait for an empty queue.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  void Post(uint32_t msg, WPARAM w = 0, LPARAM l = 0) {
    PostMessage(handle_, msg, w, l);
    Pump();
  }
  // type_identity_t stops the payload from taking part in deduction, so T comes only from msg and
  // the argument is converted to that message's payload type.
  template <class T>
  void Post(MessageOf<T> msg, std::type_identity_t<T> payload, WPARAM w = 0, LPARAM l = 0) {
    PostPayload(handle_, msg, std::move(payload), w, l);
    Pump();
  }
  static ServiceReply Reply(int code, std::u16string output, std::u16string error = u"") {
    ServiceReply r;
    r.errorCode = code;
    r.output = std::move(output);
    r.errorMessage = std::move(error);
    return r;
  }
  static std::string Chunk(const std::string& json) { return json; }
  // Any window that is missing or of another type yields "<no window>", so a failed comparison
  // prints readable text instead of crashing.
  std::u16string ResponseText() {
    auto* w = dynamic_cast<ui::CResponseWnd*>(wnd_->ResponseWindow());
    return w ? w->GetResponseText() : u"<no window>";
  }
  // The notification looks as though it came from the named control; the assertion stops a
  // misspelt name from sending a null sender.
  void Click(const char* name) {
    kit::TNotifyUI n;
    n.sType = "click";
    n.pSender = wnd_->FindControl(name);
    ASSERT_NE(n.pSender, nullptr) << name;
    wnd_->Notify(n);
    Pump();
  }

  std::filesystem::path dir_;
  std::unique_ptr<FakeDesktop> desktop_;
  FakeIntegration integration_;
  ConfigManager config_;
  ServiceClient service_;
  SelectionHook selection_;
  Recorder rec_;
  CMainWnd* wnd_ = nullptr;
  WindowHandle handle_ = 0;
  QueueSink sync_;
  QueueSink accounts_;
  std::string avatar_;
  bool captureAvailable_ = false;
};

// The settings' start at log-on and the program's registration reach the
// desktop integration, for the executable that runs.
TEST_F(MainWndTest, AutorunAndRegistrationGoToTheDesktopIntegration) {
  const std::string exe = GetExecutablePath();
  // ApplyAll has to pass the running executable's path for the install path and the URL scheme,
  // and ask for icons at 64 and 128.
  config_.ApplyAll();
  for (const std::string& call :
       {"installpath " + exe, "scheme " + exe, std::string("icon 64"), std::string("icon 128")})
    EXPECT_NE(std::find(integration_.calls.begin(), integration_.calls.end(), call), integration_.calls.end()) << call;
  integration_.calls.clear();
  config_.SetAutoRun(true, false);
  config_.SetAutoRun(false, false);
  // After clearing, exactly two calls are expected, in order, each carrying the executable path.
  EXPECT_EQ(integration_.calls, (std::vector<std::string>{"autorun 1 " + exe, "autorun 0 " + exe}));
}

// Sign-in is checked before busy: signed out gives the sign-in notice, signed in but busy gives
// the wait notice and sends nothing, and only when not busy is "translate hello" sent and busy
// set.
TEST_F(MainWndTest, SignInNoticeBeatsBusyNotice) {
  wnd_->SetCurrentText(u"hello");
  wnd_->SetBusy(true);
  rec_.signedIn = false;
  Click("translate");
  EXPECT_EQ(ResponseText(), u"AI 翻译功能仅对Quorvane注册会员开放。\n如果您已经注册账号，请先登录。");
  rec_.signedIn = true;
  Click("translate");
  EXPECT_EQ(ResponseText(), u"请等待当前操作完成");
  EXPECT_FALSE(rec_.Has("translate hello"));
  wnd_->SetBusy(false);
  Click("translate");
  EXPECT_TRUE(rec_.Has("translate hello"));
  EXPECT_TRUE(wnd_->IsBusy());
}

TEST_F(MainWndTest, AccountPictureOpensSignInOrTheAccount) {
  rec_.signedIn = false;
  Click("headimg");
  rec_.signedIn = true;
  Click("headimg");
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"login", "account"}));
}

TEST_F(MainWndTest, NoTextGivesTheNoticeAndEndsBusy) {
  wnd_->SetCurrentText(u"");
  Click("calendar");
  EXPECT_EQ(ResponseText(), u"您还没选中任何文字");
  EXPECT_FALSE(wnd_->IsBusy());
  // rfind with position 0 is a starts-with test, so this finds no call at all that begins with
  // "events".
  EXPECT_TRUE(std::none_of(rec_.calls.begin(), rec_.calls.end(), [](auto& c) { return c.rfind("events", 0) == 0; }));
}

TEST_F(MainWndTest, StreamOpensWithFirstChunkAppendsAndStopsAfterClose) {
  // Each chunk carries the reply id in wParam and kServiceChunk in lParam; the first chunk opens
  // the window and clears busy.
  const uint64_t id = BeginReply()->Id();
  wnd_->SetBusy(true);
  Post(PiecesFor<WM_USER_TRANSLATE>(), Chunk(R"({"choices":[{"delta":{"content":"Hel"}}]})"), id, kServiceChunk);
  EXPECT_FALSE(wnd_->IsBusy());
  EXPECT_EQ(ResponseText(), u"Hel");
  Post(PiecesFor<WM_USER_TRANSLATE>(), Chunk(R"({"choices":[{"delta":{"content":"lo"}}]})"), id, kServiceChunk);
  EXPECT_EQ(ResponseText(), u"Hello");
  // The user closes the reply: the request is cancelled, the rest dropped.
  wnd_->ResponseWindow()->Close();
  Pump();
  EXPECT_EQ(wnd_->ResponseWindow(), nullptr);
  // Closing the window ends the reply's id, so a later chunk with that id is dropped and no window
  // reopens.
  EXPECT_FALSE(IsLiveReply(id));
  Post(PiecesFor<WM_USER_TRANSLATE>(), Chunk(R"({"choices":[{"delta":{"content":"!"}}]})"), id, kServiceChunk);
  EXPECT_EQ(wnd_->ResponseWindow(), nullptr);
}

// Each reply window holds only its own request's text: a notice shown while
// a request runs never takes its chunks, and a request closed mid-stream
// never reaches the next one's window, neither with chunks nor its outcome.
TEST_F(MainWndTest, EachReplyWindowHoldsOnlyItsOwnRequest) {
  auto chunk = [](const char* text) {
    return Chunk(std::string(R"({"choices":[{"delta":{"content":")") + text + R"("}}]})");
  };
  rec_.signedIn = true;
  wnd_->SetCurrentText(u"text");
  // first's chunk replaces the wait notice from the click; after close, first's late chunks and
  // even its full outcome are dropped while second's window keeps only "Expl".
  const uint64_t first = BeginReply()->Id();
  wnd_->SetBusy(true);
  Click("explan");
  EXPECT_EQ(ResponseText(), u"请等待当前操作完成");
  Post(PiecesFor<WM_USER_TRANSLATE>(), chunk("Trans"), first, kServiceChunk);
  EXPECT_EQ(ResponseText(), u"Trans");

  wnd_->ResponseWindow()->Close();
  Pump();
  const uint64_t second = BeginReply()->Id();
  Post(PiecesFor<WM_USER_TRANSLATE>(), chunk("late"), first, kServiceChunk);
  EXPECT_EQ(wnd_->ResponseWindow(), nullptr);
  Post(PiecesFor<WM_USER_EXPLAN>(), chunk("Expl"), second, kServiceChunk);
  Post(PiecesFor<WM_USER_TRANSLATE>(), chunk("later"), first, kServiceChunk);
  Post(MessageFor<WM_USER_TRANSLATE>(), Reply(0, u"the whole translation"), first, kServiceOutcome);
  EXPECT_EQ(ResponseText(), u"Expl");
}

TEST_F(MainWndTest, ExplainOutcomeIsCleanedOfMarkdown) {
  // Heading marks and bold marks are removed and a list dash becomes a bullet: in "## a *b* - c"
  // the "##" leaves a space, the stars go and " - " becomes " • ", giving " a b • c".
  Post(MessageFor<WM_USER_EXPLAN>(), Reply(0, u"### 标题\n- **重点**内容"), CurrentReplyId(), kServiceOutcome);
  EXPECT_EQ(ResponseText(), u" 标题\n\u2022 重点内容");
  EXPECT_EQ(CleanMarkdown(u"## a *b* - c"), u" a b \u2022 c");
}

TEST_F(MainWndTest, ErrorsAndRecognitionResults) {
  // A 401 with an empty error message falls back to the unknown-error notice with the code in
  // brackets.
  Post(MessageFor<WM_USER_CHAT_REPLY>(), Reply(401, u"", u""), CurrentReplyId(), kServiceOutcome);
  EXPECT_EQ(ResponseText(), u"未知错误。错误码(401)");
  wnd_->SetBusy(true);
  // The recognition outcomes are posted with wParam and lParam 0: an empty result shows a notice
  // and ends busy, and a result that leads on to an explanation or a chat keeps busy.
  Post(MessageFor<WM_USER_OCR_TRANSLATE>(), Reply(0, u""), 0, 0);
  EXPECT_EQ(ResponseText(), u"没有识别出任何文字信息");
  EXPECT_FALSE(wnd_->IsBusy());
  wnd_->SetBusy(true);
  Post(MessageFor<WM_USER_OCR_EXPLAN>(), Reply(0, u"识别的文字"), 0, 0);
  EXPECT_TRUE(rec_.Has("explain 识别的文字"));
  EXPECT_TRUE(wnd_->IsBusy());  // a recognition that leads on keeps busy
  wnd_->SetPendingPrompt(u"友好");
  Post(MessageFor<WM_USER_OCR_CHAT>(), Reply(0, u"图"), 0, 0);
  EXPECT_TRUE(rec_.Has("chat 图 / 友好"));
}

TEST_F(MainWndTest, CalendarListIsStoredReversedWithTheFirstCurrent) {
  // Discovery moved to the provider's DAV host: the calendars are addressed there.
  Post(MessageFor<WM_USER_CALDAV_SERVER>(), CalDavServer{"https://dav.example:8443"}, 1, 2);
  // Stored in reverse, the list holds C, B, A, while cur_href stays the first found calendar, /a/,
  // which is now last.
  CalDavCalendarList list{{u"A", "/a/", "1"}, {u"B", "/b/", "2"}, {u"C", "/c/", "3"}};
  Post(MessageFor<WM_USER_CALDAV_CALENDARS>(), list, 1, 2);
  CalDavAccount a;
  ASSERT_TRUE(config_.GetCalDavAccount(2, a));
  EXPECT_EQ(a.host, "https://dav.example:8443");
  ASSERT_EQ(a.children.size(), 3u);
  EXPECT_EQ(a.children[0].name, u"C");
  EXPECT_EQ(a.children[2].name, u"A");
  EXPECT_EQ(a.cur_href, "/a/");
  // Both the sync and the accounts window must get the result with the same wParam and lParam as
  // the message that caused it.
  for (QueueSink* w : {&sync_, &accounts_}) {
    auto m = w->WaitFor(WM_USER_CALDAV_RESULT, std::chrono::seconds(1));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->wParam, 1);
    EXPECT_EQ(m->lParam, 2);
  }
  // This message is checked only against the sync window, which must get wParam 0 and lParam 4
  // back.
  Post(WM_USER_CALDAV_PRINCIPAL, 0, 4);
  auto m = sync_.WaitFor(WM_USER_CALDAV_RESULT, std::chrono::seconds(1));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->wParam, 0);
  EXPECT_EQ(m->lParam, 4);
}

TEST_F(MainWndTest, OutlookExpiryUnbindsAndTellsTheSyncWindow) {
  ConfigManager& config = config_;
  CalDavAccount o;
  ASSERT_TRUE(config.GetCalDavAccount(1, o));
  o.username = "access";
  o.password = "refresh";
  o.home_set = "code";
  o.cur_href = "cal";
  o.children = {{u"日历", "cal", "k"}};
  // Account 1 is filled in first so that the expiry can be seen to clear every credential field
  // and the calendars.
  config.UpdateCalDavAccount(1, o);
  Post(WM_USER_OUTLOOK_EXPIRED, 0, 1);
  ASSERT_TRUE(config.GetCalDavAccount(1, o));
  EXPECT_TRUE(o.username.empty() && o.password.empty() && o.home_set.empty() && o.cur_href.empty());
  EXPECT_TRUE(o.children.empty());
  EXPECT_EQ(wnd_->NoticeText(), u"Outlook授权已过期");
  ASSERT_TRUE(sync_.WaitFor(WM_USER_EVENT_SYNC_RESULT, std::chrono::seconds(1)));
  // A token message fills the account again from the outlookGetAuth stub, storing the code in
  // home_set, access in username and refresh in password.
  Post(WM_USER_OUTLOOK_TOKEN, 0, 1);
  ASSERT_TRUE(config.GetCalDavAccount(1, o));
  EXPECT_EQ(o.home_set, "c2");
  EXPECT_EQ(o.username, "a2");
  EXPECT_EQ(o.password, "r2");
}

TEST_F(MainWndTest, ToolbarIsClampedAtTheRightAndBottomEdges) {
  wnd_->SetCurrentText(u"text");
  // At x 1910 the toolbar would reach past the 1920 monitor edge, so it is pulled in to end at
  // 1880.
  wnd_->ShowToolbar(false, false, true, false, false, 1910, 300);
  const qv::Rect r = wnd_->GetWindowRect();
  EXPECT_EQ(r.right, 1920 - 40);  // S(40) inside the monitor
  EXPECT_EQ(r.Height(), 48);
  wnd_->ShowToolbar(false, false, true, false, false, 300, 1035);
  // At y 1035 the bottom is pulled up to 1028, twelve above the work area's edge at 1040.
  EXPECT_EQ(wnd_->GetWindowRect().bottom, 1040 - 12);  // S(12) above the work area's edge
}

// Near the bottom of the work area the reply opens above the toolbar and
// grows upward; the settings window, taller than the room on either side at
// 192 DPI, stays inside the work area and off the toolbar.
TEST_F(MainWndTest, ChildWindowsStayInTheWorkAreaAndOffTheToolbar) {
  // A window passes only if it lies within the 1920x1040 work area and is fully above, below, left
  // or right of the toolbar.
  auto offToolbarInside = [](const qv::Rect& r, const qv::Rect& bar) {
    return r.top >= 0 && r.bottom <= 1040 && r.left >= 0 && r.right <= 1920 &&
           (r.bottom <= bar.top || r.top >= bar.bottom || r.right <= bar.left || r.left >= bar.right);
  };
  wnd_->SetCurrentText(u"text");
  wnd_->ShowToolbar(false, false, true, false, false, 300, 1035);
  const qv::Rect bar = wnd_->GetWindowRect();
  wnd_->ShowResponse(u"one line");
  kit::WindowImplBase* reply = wnd_->ResponseWindow();
  ASSERT_NE(reply, nullptr);
  EXPECT_TRUE(offToolbarInside(reply->GetWindowRect(), bar));
  // Each of 30 appended lines is checked; the reply stops at 480 high and ends twelve above the
  // toolbar, so it grew upward.
  for (int i = 0; i < 30; ++i) {
    PostPayload<WM_RESPONSE_APPEND_TEXT>(reply->GetHWND(), u"one more line of the reply\n");
    Pump();
    ASSERT_TRUE(offToolbarInside(reply->GetWindowRect(), bar)) << i;
  }
  EXPECT_EQ(reply->GetWindowRect().Height(), 480);
  EXPECT_EQ(reply->GetWindowRect().bottom, bar.top - 12);  // grew upward

  // At 192 DPI sizes are doubled, and the toolbar is shown again so its new size is the one the
  // settings window has to avoid.
  desktop_->SetMonitors({MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 192, true, "A"}});
  wnd_->ShowToolbar(false, false, true, false, false, 300, 1035);
  const qv::Rect big = wnd_->GetWindowRect();
  wnd_->OpenSettings();
  ASSERT_NE(wnd_->SettingsWindow(), nullptr);
  EXPECT_TRUE(offToolbarInside(wnd_->SettingsWindow()->GetWindowRect(), big))
      << wnd_->SettingsWindow()->GetWindowRect().top;
}

TEST_F(MainWndTest, TrayToolbarWithoutTextShowsAccountCaptureAndSettings) {
  wnd_->SetCurrentText(u"");
  wnd_->Tray()->OnIconMessage(kIconLeftDown);
  Pump();
  for (const char* name : {"calendar", "translate", "explan", "reply", "power_off"}) {
    EXPECT_FALSE(wnd_->FindControl(name)->IsVisible()) << name;
  }
  for (const char* name : {"headimg", "capture", "settings"}) {
    EXPECT_TRUE(wnd_->FindControl(name)->IsVisible()) << name;
  }
  // Twelve at each end, three 32-wide buttons and two gaps of eight make 136.
  EXPECT_EQ(wnd_->GetToolbarWidth(), 12 + 32 + 8 + 32 + 8 + 32 + 12);
}

TEST_F(MainWndTest, TrayMenuCheckMarksFollowTheSettings) {
  config_.SetEnableScratch(true, false);
  config_.SetShowBall(false, false);
  auto entries = wnd_->Tray()->MenuEntries();
  // Seven entries are required, but only entries 0, 2, 3 and 6 are checked here.
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[0].text, u"屏幕截图");
  EXPECT_EQ(entries[2].text, u"桌面悬浮");
  EXPECT_FALSE(entries[2].checked);
  EXPECT_EQ(entries[3].text, u"划词触发");
  EXPECT_TRUE(entries[3].checked);
  EXPECT_EQ(entries[6].text, u"退出软件");
  // The scratch command flips the setting from true to false and reports stat 17.
  wnd_->Tray()->OnCommand(IDM_SCRATCH);
  EXPECT_FALSE(config_.EnableScratch());
  EXPECT_TRUE(rec_.Has("stat 17"));
  wnd_->Tray()->OnCommand(IDM_CAPTURE);
  // The tray starts a capture with 500, the hotkey test expects 10.
  EXPECT_TRUE(rec_.Has("capture 500"));
}

TEST_F(MainWndTest, BallCollapsesToItsStoredPositionAndDragsSaveLater) {
  ConfigManager& config = config_;
  config.SetPosition(1700, 100);
  // ApplyAll with the stored position has to place the ball at 1700, 100.
  config.ApplyAll();  // settings applied, ball shown
  Pump();
  EXPECT_EQ(wnd_->GetWindowRect().left, 1700);
  wnd_->SetCurrentText(u"x");
  wnd_->ShowToolbar(false, false, true, false, false, 400, 400);
  EXPECT_NE(wnd_->GetWindowRect().left, 1700);
  // Hiding the toolbar sets view type 1 and returns the window to the stored position, not to
  // where the toolbar was.
  wnd_->HideToolbar();
  EXPECT_EQ(config.ViewType(), 1);
  EXPECT_EQ(wnd_->GetWindowRect().left, 1700);
  EXPECT_EQ(wnd_->GetWindowRect().top, 100);
  // A drag: press, the window moves, the next move stores the position.
  desktop_->SetCursor({1710, 110}, PointerShape::Other);
  Post(WM_NCLBUTTONDOWN, 2, 0);
  wnd_->SetWindowPos(1600, 200, 0, 0, kit::SWP_NOSIZE | kit::SWP_NOACTIVATE);
  desktop_->SetCursor({1610, 210}, PointerShape::Other);
  Post(WM_NCMOUSEMOVE, 2, 0);
  EXPECT_EQ(config.PosX(), 1600);
  EXPECT_EQ(config.PosY(), 200);
  // The position is already in memory but nothing has been written yet; the 3.5 s wait outlasts
  // the three-second save timer.
  EXPECT_FALSE(FileExists(config.FilePath()));  // saved by the timer, three seconds later
  QTest::qWait(3500);
  EXPECT_TRUE(FileExists(config.FilePath()));
}

TEST_F(MainWndTest, OpenersKeepOneWindowOfEachKind) {
  wnd_->SetCurrentText(u"t");
  Click("reply");
  kit::WindowImplBase* menu = wnd_->PromptMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->IsVisible());
  // A second click on the opener closes the menu rather than opening another; settings and reply
  // windows are instead replaced, the old one destroyed.
  Click("reply");  // a second click closes it
  EXPECT_EQ(wnd_->PromptMenu(), nullptr);
  Click("settings");
  const WindowHandle first = wnd_->SettingsWindow()->GetHWND();
  Click("settings");
  ASSERT_NE(wnd_->SettingsWindow(), nullptr);
  EXPECT_FALSE(IsWindow(first));
  wnd_->ShowResponse(u"one");
  const WindowHandle r1 = wnd_->ResponseWindow()->GetHWND();
  wnd_->ShowResponse(u"two");
  EXPECT_FALSE(IsWindow(r1));
  EXPECT_EQ(ResponseText(), u"two");
}

TEST_F(MainWndTest, AccountPictureFollowsTheSignedInUser) {
  avatar_ = (dir_ / "face.png").string();
  QPixmap face(28, 28);
  face.fill(Qt::red);
  // The controller reads the picture from avatarPath when told the user info changed; the 28-wide
  // result shows the file was read.
  ASSERT_TRUE(face.save(QString::fromStdString(avatar_)));
  Post(WM_USER_UPDATE_USER_INFO);
  kit::Control* head = wnd_->FindControl("headimg");
  EXPECT_EQ(head->GetNormalImage(), "file='account/avatar' dest='4,4,28,28'");
  EXPECT_EQ(kit::SkinPixmap("account/avatar", 100).width(), 28);
  // A new picture under the same name is read again.
  QPixmap bigger(40, 40);
  bigger.fill(Qt::blue);
  ASSERT_TRUE(bigger.save(QString::fromStdString(avatar_)));
  Post(WM_USER_UPDATE_USER_INFO);
  EXPECT_EQ(kit::SkinPixmap("account/avatar", 100).width(), 40);
  // A download that is no picture: the default one, not a blank button.
  ASSERT_TRUE(WriteFileAtomic(avatar_, "<html>502 Bad Gateway</html>", 0600));
  Post(WM_USER_UPDATE_USER_INFO);
  EXPECT_EQ(head->GetNormalImage(), "file='images/user.png' dest='4,4,28,28'");
  ASSERT_TRUE(bigger.save(QString::fromStdString(avatar_)));
  Post(WM_USER_UPDATE_USER_INFO);
  EXPECT_EQ(head->GetNormalImage(), "file='account/avatar' dest='4,4,28,28'");
  rec_.signedIn = false;
  Post(WM_USER_UPDATE_USER_INFO);
  EXPECT_EQ(head->GetNormalImage(), "file='images/user.png' dest='4,4,28,28'");
}

TEST_F(MainWndTest, TheImageHotkeyIsTakenOnlyWhileCaptureIsAvailable) {
  ConfigManager& config = config_;
  // While captureAvailable_ is false, setting the hotkey must not take it; setting it again once
  // capture is available takes it, and pressing it starts a capture with 10.
  config.SetImageHotkey(0x51, 3, false);
  EXPECT_FALSE(desktop_->PressHotkey(0x51, 3)) << "Ctrl+Alt+Q taken with nothing to answer it";
  captureAvailable_ = true;
  config.SetImageHotkey(0x51, 3, false);
  ASSERT_TRUE(desktop_->PressHotkey(0x51, 3));
  Pump();
  EXPECT_TRUE(rec_.Has("capture 10"));
}

TEST_F(MainWndTest, CapturedRegionActionFinishesTheCaptureAndNeedsAPicture) {
  QueueSink captureWindow;
  // The capture window is registered first, so the action can send it both finish messages in
  // order.
  PostMessage(handle_, WM_CAPTURE_WINDOW, static_cast<WPARAM>(captureWindow.Handle()));
  PostMessage(handle_, WM_CAPTURE_SHOW_TOOLBAR, 300, 400);
  Pump();
  EXPECT_EQ(wnd_->GetWindowRect().left, 300);
  EXPECT_EQ(wnd_->GetWindowRect().top, 400);
  Click("translate");
  auto a = captureWindow.Pop();
  auto b = captureWindow.Pop();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->msg, WM_CAPTURE_FINISH_A);
  EXPECT_EQ(b->msg, WM_CAPTURE_FINISH_B);
  EXPECT_TRUE(wnd_->IsBusy());
  // A second later the picture is read: there is none on the clipboard.
  desktop_->SetClipboardContent(ClipboardContent{{{"text/plain", "words"}}});
  // The image timer reads the clipboard, which holds only text, so the action fails with a notice,
  // ends busy and asks for no OCR setup.
  PostMessage(handle_, WM_TIMER, TIMER_IMAGE_ACTION);
  Pump();
  EXPECT_EQ(ResponseText(), u"截图保存失败,请重试");
  EXPECT_FALSE(wnd_->IsBusy());
  EXPECT_FALSE(rec_.Has("fetch ocr"));
}

TEST_F(MainWndTest, ARecordingWithoutASpeechTokenEndsWithANoticeNotSilence) {
  // The recognition link returns -2, which has to end in an error notice and a request for a
  // speech token, with busy cleared.
  Post(WM_USER_VOICE_CAPTURE_BEGIN);
  Post(WM_USER_VOICE_CAPTURE_END);
  EXPECT_TRUE(rec_.Has("speech"));
  EXPECT_EQ(ResponseText(), u"未知错误。错误码(-2)");
  EXPECT_FALSE(wnd_->IsBusy());
  EXPECT_TRUE(rec_.Has("fetch speech token"));
}

}  // namespace

int main(int argc, char** argv) {
  // QApplication is made before gtest reads argv and before any window or skin is loaded.
  QApplication app(argc, argv);
  qv::kit::LoadSkinArchive();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
