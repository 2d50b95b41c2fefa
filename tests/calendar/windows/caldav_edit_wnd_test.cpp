// The accounts window: provider texts, bind, unbind, refresh, the calendar
// menu, the bind outcome and Escape.
#include <QTest>
#include <QTextEdit>

#include "calendar/windows/caldav_edit_wnd.h"
#include "calendar/windows/caldav_item_ui.h"
#include "platform/kit/popup_menu.h"
#include "tests/calendar/windows/cal_ui_test_util.h"

using namespace qv;
using namespace qv::cal;
using namespace qv::cal::test;

namespace {

// Keeps at most one accounts window alive. Open destroys any earlier window before it builds a new
// one for the requested account id.
class AccountsWindowTest : public CalendarUiTest {
 protected:
  void TearDown() override {
    // IsWindow guards against a handle whose window is already gone.
    if (wnd && IsWindow(handle)) wnd->DestroyWindow();
    CalendarUiTest::TearDown();
  }
  CCalDavEditWnd* Open(int id) {
    if (wnd && IsWindow(handle)) wnd->DestroyWindow();
    // Each window gets fresh links from rec, so whatever it asks for shows up in the fixture's
    // Recorder.
    wnd = new CCalDavEditWnd(config, rec.Links(), id);
    handle = wnd->Open(96);
    EXPECT_NE(handle, 0u);
    wnd->ShowWindow(true);
    Pump();
    return wnd;
  }
  // FindControl may return null. Text and Type dereference the result without a check, while Click
  // asserts first.
  kit::Control* C(const char* name) { return wnd->FindControl(name); }
  std::u16string Text(const char* name) { return C(name)->GetText(); }
  void Click(const char* name) {
    ASSERT_NE(C(name), nullptr);
    QTest::mouseClick(C(name), Qt::LeftButton);
    Pump();
  }
  // Sets the field's text directly, with no key events; the window reads it when the commit button
  // is clicked.
  void Type(const char* field, const std::u16string& text) { C(field)->SetText(text); }

  CCalDavEditWnd* wnd = nullptr;
  WindowHandle handle = 0;
};

}  // namespace

TEST_F(AccountsWindowTest, ProviderTexts) {
  struct Case {
    int id;
    std::u16string accountTip, passwordTip;
  };
  // Ids 2 to 6 each have their own provider texts and a help page. 42 has no provider, so it gets
  // the generic texts and an empty help address.
  for (const Case& c : {Case{2, u"Apple ID (手机号开头请加上+86)", u"App 专用密码"},
                        Case{3, u"企业微信的日历账号/用户名", u"企业微信授权的密码"},
                        Case{4, u"钉钉 CalDav 授权的用户名", u"钉钉 CalDav 授权的密码"},
                        Case{5, u"QQ邮箱地址", u"QQ邮箱 CalDav 的授权码"},
                        Case{6, u"阿里企业邮箱地址", u"阿里企业邮箱密码"}, Case{42, u"CalDav账号", u"授权App密码"}}) {
    SCOPED_TRACE(c.id);
    Open(c.id);
    // The account field is a RichEdit, so its placeholder is read through the underlying Qt
    // editor; the password field is a plain Edit.
    EXPECT_EQ(dynamic_cast<kit::RichEdit*>(C("account"))->Editor()->placeholderText().toStdU16String(), c.accountTip);
    EXPECT_EQ(dynamic_cast<kit::Edit*>(C("password"))->GetPlaceholder(), c.passwordTip);
    // rfind(prefix, 0) == 0 is a starts-with test. For id 42 the empty prefix always matches, so
    // the next line is what checks that the address is empty.
    EXPECT_EQ(wnd->HelpAddress().rfind(c.id == 42 ? "" : "https://", 0), 0u);
    EXPECT_EQ(wnd->HelpAddress().empty(), c.id == 42);
    EXPECT_TRUE(C("account")->IsVisible());
    EXPECT_FALSE(C("outlook_logo")->IsVisible());
    EXPECT_EQ(Text("status_text"), u"未绑定");
    EXPECT_EQ(Text("commit_button"), u"绑定");
    EXPECT_FALSE(C("sync_view")->IsVisible());
  }

  // Outlook: the logo instead of the fields, no help text; binding asks for
  // the sign-in window and sets no binding state.
  Open(kOutlookAccountId);
  EXPECT_TRUE(C("outlook_logo")->IsVisible());
  EXPECT_FALSE(C("account")->IsVisible());
  EXPECT_FALSE(C("password")->IsVisible());
  EXPECT_EQ(Text("help_link"), u"");
  EXPECT_EQ(Text("status_text"), u"未绑定");
  EXPECT_EQ(Text("window_title"), u"绑定到 Outlook");
  // For Outlook, commit only records a sign-in request carrying the account id and leaves the
  // window out of the binding state.
  Click("commit_button");
  EXPECT_EQ(rec.outlookSignIns, std::vector<int>{kOutlookAccountId});
  EXPECT_FALSE(wnd->IsBinding());
  Click("help_link");
  // The help link has no address for Outlook, so clicking it opens nothing.
  EXPECT_TRUE(rec.opened.empty());
}

TEST_F(AccountsWindowTest, BindStoresTheAccountAndStartsDiscoveryOnce) {
  Open(3);
  Type("account", u"alice");
  Click("commit_button");
  // With only the account filled in, the window reports empty credentials, keeps the button
  // enabled and starts no discovery.
  EXPECT_EQ(Text("status_text"), u"账号/密码为空");
  EXPECT_TRUE(C("commit_button")->IsEnabled());
  EXPECT_TRUE(rec.discoveries.empty());

  Type("password", u"s3cret");
  Click("commit_button");
  ASSERT_EQ(rec.discoveries.size(), 1u);
  EXPECT_EQ(rec.discoveries[0].username, "alice");
  EXPECT_EQ(rec.discoveries[0].password, "s3cret");
  EXPECT_EQ(Text("status_text"), u"绑定中...");
  EXPECT_FALSE(C("commit_button")->IsEnabled());
  CalDavAccount stored;
  config.GetCalDavAccount(3, stored);
  // The credentials are already in the configuration before any discovery result has come back.
  EXPECT_EQ(stored.username, "alice");  // stored before discovery

  // While binding nothing starts again.
  QMetaObject::invokeMethod(wnd->NativeWidget(), [&] {
    kit::TNotifyUI n{"click", C("commit_button")};
    wnd->Notify(n);
    kit::TNotifyUI r{"click", C("refresh")};
    wnd->Notify(r);
  });
  Pump();
  EXPECT_EQ(rec.discoveries.size(), 1u);

  // Failure: "绑定失败", the button comes back.
  PostMessage(handle, WM_USER_CALDAV_RESULT, 0, 3);
  Pump();
  EXPECT_EQ(Text("status_text"), u"绑定失败");
  EXPECT_TRUE(C("commit_button")->IsEnabled());

  // Success: the controller stored the calendars; the window reloads them.
  Click("commit_button");
  BindAccount(3);
  PostMessage(handle, WM_USER_CALDAV_RESULT, 1, 3);
  Pump();
  EXPECT_EQ(Text("status_text"), u"绑定成功");
  EXPECT_EQ(Text("commit_button"), u"解绑");
  EXPECT_TRUE(C("sync_view")->IsVisible());
  EXPECT_TRUE(C("refresh")->IsVisible());
  // The current href /alice/home/ matches the second child, so the label shows its name followed
  // by " >".
  EXPECT_EQ(Text("calendar"), u"家庭 >");
}

TEST_F(AccountsWindowTest, CalendarMenuChoiceAndUnknownCurrent) {
  CalDavAccount a = BindAccount(2);
  // With a current href that matches no child, the label falls back to "默认日历".
  a.cur_href = "/gone/";
  config.UpdateCalDavAccount(2, a);
  Open(2);
  EXPECT_EQ(Text("calendar"), u"默认日历 >");

  Click("calendar");
  kit::PopupMenu* menu = nullptr;
  // The menu opens as its own top-level window. The lambda polls for up to 10 s for a live
  // PopupMenu and keeps the last one it finds.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          auto* base = kit::WindowImplBase::FromWidget(w);
          if (auto* m = dynamic_cast<kit::PopupMenu*>(base); m && m->IsAlive()) menu = m;
        }
        return menu != nullptr;
      },
      10000));
  // The items follow the order of the account's children.
  ASSERT_EQ(menu->ItemControls().size(), 2u);
  EXPECT_EQ(menu->ItemControls()[0]->GetText(), u"工作");
  QTest::mouseClick(menu->ItemControls()[0], Qt::LeftButton);
  // The choice is applied asynchronously, so the test waits for the window's account to change
  // before it checks the label and the stored configuration.
  ASSERT_TRUE(QTest::qWaitFor([&] { return wnd->Account().cur_href == "/alice/work/"; }, 10000));
  EXPECT_EQ(Text("calendar"), u"工作 >");
  CalDavAccount stored;
  config.GetCalDavAccount(2, stored);
  EXPECT_EQ(stored.cur_href, "/alice/work/");
}

TEST_F(AccountsWindowTest, UnbindClearsAndTellsTheSyncWindow) {
  // A QueueSink stands in for the sync window, so the message that unbinding sends there can be
  // awaited.
  QueueSink sync;
  rec.syncWindow = sync.Handle();
  BindAccount(4);
  Open(4);
  EXPECT_EQ(Text("account"), u"alice");
  Click("commit_button");
  EXPECT_EQ(Text("account"), u"");
  EXPECT_EQ(Text("password"), u"");
  EXPECT_EQ(Text("commit_button"), u"绑定");
  EXPECT_EQ(Text("status_text"), u"未绑定");
  CalDavAccount stored;
  config.GetCalDavAccount(4, stored);
  EXPECT_TRUE(stored.username.empty());
  EXPECT_TRUE(stored.children.empty());
  EXPECT_TRUE(stored.cur_href.empty());
  // Unbinding posts WM_USER_CALDAV_RESULT with wParam 0 and the account id to the sync window.
  auto msg = sync.WaitFor(WM_USER_CALDAV_RESULT, std::chrono::seconds(1));
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->wParam, 0u);
  EXPECT_EQ(msg->lParam, 4);
}

TEST_F(AccountsWindowTest, RefreshWithoutConnectionDataStaysBinding) {
  CalDavAccount a = BindAccount(5);
  Open(5);
  // With full connection data, refresh starts exactly one discovery; the success message then ends
  // the binding state.
  Click("refresh");
  EXPECT_EQ(rec.discoveries.size(), 1u);
  PostMessage(handle, WM_USER_CALDAV_RESULT, 1, 5);
  Pump();
  // Once the password is cleared and the window reopened, refresh starts no discovery, yet the
  // window still enters binding and says so.
  a.password.clear();
  config.UpdateCalDavAccount(5, a);
  Open(5);
  Click("refresh");
  EXPECT_EQ(rec.discoveries.size(), 1u);
  EXPECT_TRUE(wnd->IsBinding());
  EXPECT_EQ(Text("status_text"), u"绑定中...");
}

TEST_F(AccountsWindowTest, EscapeHidesAndHelpOpensThePage) {
  Open(2);
  Click("help_link");
  EXPECT_EQ(rec.opened, std::vector<std::string>{ProviderHelpAddress(2)});
  QTest::keyClick(wnd->NativeWidget(), Qt::Key_Escape);
  Pump();
  // Escape only hides the window: its handle stays valid.
  EXPECT_TRUE(IsWindow(handle));
  EXPECT_FALSE(wnd->IsVisible());
}

TEST_F(AccountsWindowTest, WithoutASecretServiceThePasswordIsSaidToLastTheRun) {
  rec.persistent = false;
  Open(3);
  // When secrets are not persistent, the password tooltip mentions "退出", telling the user the
  // password lasts only for the run.
  EXPECT_NE(C("password")->GetToolTip().find(u"退出"), std::u16string::npos);
}

TEST_F(AccountsWindowTest, ThemeColours) {
  Open(3);
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    kit::SkinManager::GetInstance().SetThemeMode(mode);
    kit::SkinManager::GetInstance().Notify();
    const bool light = mode == 1;
    EXPECT_EQ(C("background")->GetBkColor().rgba(), light ? 0xFFFFFFFFu : 0xFF1F2838u);
    EXPECT_EQ(C("password")->GetBkColor().rgba(), light ? 0xFFFFFFFFu : 0xFF303948u);
    EXPECT_EQ(C("sync_label")->GetTextColor().rgba(), light ? 0xFF1D2837u : 0xFFE4E5E7u);
    EXPECT_EQ(wnd->GetShadowImage(), light ? "images/light/shadow.png" : "images/dark/shadow.png");
  }
}
