// The sign-in window without a browser engine (offscreen): the desktop
// browser and the paste field, the redirect rule, the theme; and the whole
// account road through the real controller: sign-in, tokens and calendars
// stored, and a refused refresh unbinding the account.
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>

#include "app/config_manager.h"
#include "app/main_wnd.h"
#include "calendar/outlook/outlook_login_wnd.h"
#include "capture/selection_hook.h"
#include "platform/core/queue_sink.h"
#include "platform/core/secrets.h"
#include "platform/fake/fake_desktop.h"
#include "platform/kit/controls.h"
#include "platform/kit/skin.h"
#include "platform/kit/skin_manager.h"
#include "service/service_client.h"
#include "tests/calendar/outlook/fake_microsoft.h"
#include "tests/tools/qt_test_loop.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeMicrosoft;

// A token answer carrying both tokens, used for each successful exchange in this file.
constexpr const char* kTokens = R"({"access_token":"AT-1","refresh_token":"RT-1"})";

// Members are built in declaration order, which matters here: the store reads the server's
// address, and the sign-in holds the store. The empty helper path means no browser engine, so the
// sign-in falls back to the desktop browser, whose addresses the callback collects in opened.
class SignInTest : public ::testing::Test {
 protected:
  FakeMicrosoft fake;
  QueueSink main;
  OutlookAuthStore store{[this] { return main.Handle(); }, {"cid", fake.Base(), fake.Base()}};
  std::vector<std::string> opened;
  OutlookSignIn signIn{store, [] { return 96; }, [this](const std::string& url) { opened.push_back(url); }, ""};

  // Destroys any window a test left open and lets Qt handle the pending events. It then waits for
  // the store's workers, so none is still running when the members are destroyed in reverse order.
  void TearDown() override {
    if (OutlookLoginWnd* w = signIn.Window()) w->DestroyWindow();
    QApplication::processEvents();
    store.WaitIdle(10s);
  }
  // Sends the window a click notification from the named control. A missing control fails the
  // test, but the assertion only returns from this helper, so the caller carries on.
  void Click(OutlookLoginWnd* w, const char* name) {
    kit::TNotifyUI n;
    n.sType = "click";
    n.pSender = w->FindControl(name);
    ASSERT_NE(n.pSender, nullptr) << name;
    w->Notify(n);
  }
  bool Closed() {
    // Gives the window up to 5000 ms to go away after a sign-in or a close.
    return QTest::qWaitFor([this] { return signIn.Window() == nullptr; }, 5000);
  }
};

TEST_F(SignInTest, WithoutAnEngineTheDesktopBrowserSignsInAndThePastedAddressIsCaught) {
  // Without an engine, opening sends the authorize address to the desktop browser at once and
  // shows the window with its paste field.
  signIn.Open(1);
  OutlookLoginWnd* w = signIn.Window();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(kit::WebBrowser::HasEngine());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], w->AuthorizeUrl());
  // The address starts at the configured login base and carries the client id as its first
  // parameter.
  EXPECT_EQ(opened[0].rfind(fake.Base() + "/common/oauth2/v2.0/authorize?client_id=cid&", 0), 0u);
  EXPECT_EQ(w->GetWindowRect().Width(), 640);
  EXPECT_EQ(w->GetWindowRect().Height(), 560);
  EXPECT_TRUE(w->FindControl("open_browser")->IsVisible());
  Click(w, "open_browser");  // opens the page again
  EXPECT_EQ(opened.size(), 2u);

  auto* edit = w->FindControl<kit::Edit>("paste_edit");
  ASSERT_NE(edit, nullptr);
  // Something else than the finished sign-in stays in the window.
  edit->SetText(u"https://example.com/?u=" + std::u16string(u"x"));
  Click(w, "paste_commit");
  EXPECT_NE(signIn.Window(), nullptr);
  EXPECT_TRUE(edit->GetText().empty());

  fake.Queue(FakeMicrosoft::kToken, 200, kTokens);
  fake.Queue(FakeMicrosoft::kCalendars, 200, R"({"value":[]})");
  // The leading space and the trailing newline are trimmed before matching. The code keeps its
  // percent encoding all the way into the token request body.
  const std::string pasted = " " + fake.Base() + "/common/oauth2/nativeclient?code=M.C1%2Bx&state=1\n";
  edit->SetText(std::u16string(pasted.begin(), pasted.end()));
  kit::TNotifyUI ret;
  ret.sType = "return";
  ret.pSender = edit;
  // Pressing Enter in the field commits the address just as the commit button does.
  w->Notify(ret);
  EXPECT_TRUE(Closed());
  // The token message arrives only after the exchange, so the record read below already holds the
  // access token.
  ASSERT_TRUE(main.WaitFor(WM_USER_OUTLOOK_TOKEN, 10s));
  OutlookAuth auth;
  ASSERT_TRUE(store.GetAuth(1, auth));
  EXPECT_EQ(auth.code, "M.C1%2Bx");
  EXPECT_EQ(auth.accessToken, "AT-1");
  const auto reqs = fake.Requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_NE(reqs[0].body.find("&code=M.C1%2Bx&"), std::string::npos);
}

TEST_F(SignInTest, OnlyTheRedirectAddressItselfIsCaught) {
  signIn.Open(1);
  OutlookLoginWnd* w = signIn.Window();
  ASSERT_NE(w, nullptr);
  const std::string redirect = store.Endpoints().RedirectUri();
  // Only the redirect address itself, followed by its query, is caught. The authorize address
  // names it only in encoded form, a redirect inside another site's query is refused, and so is
  // the redirect with one extra character. None of them stores a record.
  EXPECT_FALSE(w->OnNavigated("about:blank"));
  EXPECT_FALSE(w->OnNavigated(w->AuthorizeUrl()));  // names the redirect, encoded
  EXPECT_FALSE(w->OnNavigated("https://elsewhere.example/?next=" + redirect + "?code=evil&state=1"));
  EXPECT_FALSE(w->OnNavigated(redirect + "x?code=evil&state=1"));
  OutlookAuth auth;
  EXPECT_FALSE(store.GetAuth(1, auth));
  // An error redirect stores an empty code and asks nothing of the peer.
  EXPECT_TRUE(w->OnNavigated(redirect + "?error=access_denied&state=1"));
  EXPECT_TRUE(Closed());
  ASSERT_TRUE(store.GetAuth(1, auth));
  EXPECT_EQ(auth.code, "");
  ASSERT_TRUE(store.WaitIdle(10s));
  EXPECT_TRUE(fake.Requests().empty());
  EXPECT_EQ(main.Pending(), 0u);
}

TEST_F(SignInTest, OpeningAgainReplacesTheWindowAndTheThemeFollowsTheMode) {
  signIn.Open(1);
  OutlookLoginWnd* first = signIn.Window();
  ASSERT_NE(first, nullptr);
  const WindowHandle firstHandle = first->GetHWND();
  signIn.Open(1);
  // Opening again destroys the first native window before the replacement is shown.
  EXPECT_FALSE(IsWindow(firstHandle));
  OutlookLoginWnd* w = signIn.Window();
  ASSERT_NE(w, nullptr);
  struct Look {
    int mode;
    uint32_t fill, border, title;
    const char* closeImage;
  };
  // Mode 0 gives the dark look and mode 1 the light one. Each check reads the colours as 32-bit
  // values with alpha in the top byte, plus the close button's image path.
  for (const Look& look : {Look{0, 0xFF1F2838, 0xFF1F2838, 0xFFE4E5E7, "images/titlebar/dark/close.png"},
                           Look{1, 0xFFFFFFFF, 0xFFE2E4E7, 0xFF1D2837, "images/titlebar/light/close.png"}}) {
    w->OnSkinChanged(look.mode);
    EXPECT_EQ(w->FindControl("background")->GetBkColor().rgba(), look.fill);
    EXPECT_EQ(w->FindControl("background")->GetBorderColor().rgba(), look.border);
    EXPECT_EQ(w->FindControl("window_title")->GetTextColor().rgba(), look.title);
    EXPECT_EQ(w->FindControl("close_button")->GetNormalImage(), look.closeImage);
  }
  // Closing with the button ends the sign-in without sending a single request.
  Click(w, "close_button");
  EXPECT_TRUE(Closed());
  EXPECT_TRUE(fake.Requests().empty());
}

// A helper path that does not exist means the helper cannot start. The sign-in then shows its own
// window in the engine-less form, which may take a moment and hence needs the wait, and it opens
// the desktop browser once.
TEST(SignInFallback, AHelperThatCannotStartLeavesTheWindowWithoutAnEngine) {
  FakeMicrosoft fake;
  QueueSink main;
  OutlookAuthStore store([&main] { return main.Handle(); }, {"cid", fake.Base(), fake.Base()});
  std::vector<std::string> opened;
  OutlookSignIn signIn(
      store, [] { return 96; }, [&](const std::string& url) { opened.push_back(url); }, "/nonexistent/quorvane-signin");
  signIn.Open(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return signIn.Window() != nullptr; }, 5000));
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_NE(signIn.Window()->FindControl("paste_edit"), nullptr);
  signIn.Window()->DestroyWindow();
}

// The store wired to the real controller the way main() does it.
class AccountRoadTest : public ::testing::Test {
 protected:
  // Each run gets a temporary directory named by the process id and wiped before and after, an
  // in-memory secret store, and one virtual monitor.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("qv-outlook-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    SetSecretStore(MakeMemorySecretStore());
    desktop_ = std::make_unique<FakeDesktop>();
    desktop_->SetMonitors({MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, "A"}});
    desktop_->Install();
    config_.SetFilePath((dir_ / "config.ini").string());
    // Store messages go to the main window once it exists; before Start the getter yields 0.
    store_ = std::make_unique<OutlookAuthStore>([this] { return wnd_ ? wnd_->GetHWND() : 0; },
                                                OutlookEndpoints{"cid", fake_.Base(), fake_.Base()});
    AppLinks links;
    OutlookAuthStore* s = store_.get();
    // The links give the controller the store's operations. The code, access token and refresh
    // token travel as three strings, and a get fails when the store holds no record for the id.
    links.calendar.outlookSetAuth = [s](int id, const std::string& c, const std::string& a, const std::string& r) {
      s->SetAuth(id, c, a, r);
    };
    links.calendar.outlookGetAuth = [s](int id, std::string& c, std::string& a, std::string& r) {
      OutlookAuth auth;
      if (!s->GetAuth(id, auth)) return false;
      c = auth.code;
      a = auth.accessToken;
      r = auth.refreshToken;
      return true;
    };
    links.calendar.outlookRefreshAll = [s] { s->RefreshAllAuths(); };
    links.calendar.outlookTerminateAll = [s] { s->TerminateAllWorkers(); };
    links.calendar.syncWindow = [this] { return sync_.Handle(); };
    links.calendar.accountsWindow = [this] { return accounts_.Handle(); };
    links_ = links;
  }
  // Teardown runs in reverse order: the window, the pending events, the store's workers, then the
  // desktop and the secret store, and last the directory.
  void TearDown() override {
    if (wnd_ && IsWindow(handle_)) wnd_->DestroyWindow();
    QApplication::processEvents();
    store_->WaitIdle(10s);
    desktop_.reset();
    SetSecretStore(nullptr);
    std::filesystem::remove_all(dir_);
  }
  // Builds the main window with the shared parts; the controller begins its work here, so tests
  // queue answers and seed records before calling it.
  void Start() {
    wnd_ = new CMainWnd(false, MainParts{config_, service_, selection_, kit::SkinManager::GetInstance()}, links_);
    ASSERT_TRUE(wnd_->CreateMain());
    handle_ = wnd_->GetHWND();
  }
  CalDavAccount Outlook() {
    CalDavAccount a;
    // Account 1 must exist in the configuration; otherwise the test fails and an empty account is
    // returned.
    EXPECT_TRUE(config_.GetCalDavAccount(1, a));
    return a;
  }

  FakeMicrosoft fake_;
  std::filesystem::path dir_;
  std::unique_ptr<FakeDesktop> desktop_;
  ConfigManager config_;
  ServiceClient service_;
  SelectionHook selection_;
  std::unique_ptr<OutlookAuthStore> store_;
  AppLinks links_;
  CMainWnd* wnd_ = nullptr;
  WindowHandle handle_ = 0;
  QueueSink sync_, accounts_;
};

TEST_F(AccountRoadTest, SignInStoresTokensAndCalendarsInTheAccount) {
  fake_.Queue(FakeMicrosoft::kToken, 200, kTokens);
  fake_.Queue(
      FakeMicrosoft::kCalendars, 200,
      R"({"value":[{"id":"c1","name":"Calendar","changeKey":"k1"},{"id":"c2","name":"Work","changeKey":"k2"}]})");
  Start();
  // Sign-in is simulated by storing only a code and asking the store to exchange it.
  store_->SetAuth(1, "CODE", "", "");
  store_->ExchangeCode(1);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Outlook().children.empty(); }, 15000));
  const CalDavAccount a = Outlook();
  // The account keeps the code in home_set, the access token in username and the refresh token in
  // password.
  EXPECT_EQ(a.home_set, "CODE");
  EXPECT_EQ(a.username, "AT-1");
  EXPECT_EQ(a.password, "RT-1");
  ASSERT_EQ(a.children.size(), 2u);
  EXPECT_EQ(a.children[0], (CalDavCalendar{u"Work", "c2", "k2"}));  // stored reversed
  EXPECT_EQ(a.children[1], (CalDavCalendar{u"Calendar", "c1", "k1"}));
  EXPECT_EQ(a.cur_href, "c1");  // the first received
  auto done = accounts_.WaitFor(WM_USER_CALDAV_RESULT, 1s);
  ASSERT_TRUE(done);
  // The accounts window gets the result with 1 in both parameters.
  EXPECT_EQ(done->wParam, 1);
  EXPECT_EQ(done->lParam, 1);
}

TEST_F(AccountRoadTest, ARefreshRefusedAtStartUnbindsTheAccount) {
  fake_.Queue(FakeMicrosoft::kToken, 400, R"({"error":"invalid_grant"})");
  // The account as the configuration file seeds it.
  CalDavAccount seeded = Outlook();
  seeded.home_set = "CODE";
  seeded.username = "AT-0";
  seeded.password = "RT-0";
  seeded.cur_href = "c1";
  seeded.children = {{u"Calendar", "c1", "k1"}};
  config_.UpdateCalDavAccount(1, seeded);
  // The store is given the same tokens, so the refresh at start sends RT-0.
  store_->SetAuth(1, "CODE", "AT-0", "RT-0");
  Start();  // the controller refreshes every stored account at start
  ASSERT_TRUE(QTest::qWaitFor([this] { return Outlook().password.empty(); }, 15000));
  const CalDavAccount a = Outlook();
  // A refused refresh clears every credential field, along with the calendar list and the chosen
  // calendar.
  EXPECT_TRUE(a.username.empty() && a.home_set.empty() && a.cur_href.empty() && a.children.empty());
  EXPECT_EQ(wnd_->NoticeText(), u"Outlook授权已过期");
  auto result = sync_.WaitFor(WM_USER_EVENT_SYNC_RESULT, 1s);
  ASSERT_TRUE(result);
  // The sync window receives a failed result, with wParam 0.
  EXPECT_EQ(result->wParam, 0);
  const auto reqs = fake_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Exactly one refresh request is sent; the hyphen in RT-0 appears as %2D because UrlEncode keeps
  // only letters and digits.
  EXPECT_NE(reqs[0].body.find("grant_type=refresh_token&refresh_token=RT%2D0&"), std::string::npos);
}

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  // The application object must exist before any window is built, and the skin archive is loaded
  // once before the tests run.
  QApplication app(argc, argv);
  qv::kit::LoadSkinArchive();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
