#include <sys/wait.h>

#include <thread>

#include "bridge_fixture.h"
#include "platform/core/files.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(RedirectTest, TakesTheTokenOnlyFromAWellFormedSignInStart) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {{"--redirect", "quorvane://user/login?token=abc123"}, "abc123"},
      {{"--redirect", "quorvane://user/login/?token=eyJ.a-b_c"}, "eyJ.a-b_c"},
      {{"--redirect", "quorvane://user/login?token=a=b"}, std::nullopt},    // three pieces
      {{"--redirect", "quorvane://user/login?token=a&x=1"}, std::nullopt},  // "=" in a later parameter
      {{"--redirect", "quorvane://user/login?tok=abc"}, std::nullopt},
      {{"--redirect", "quorvane://user/login?token="}, std::nullopt},
      {{"--redirect", "quorvane://user/login"}, std::nullopt},
      {{"--Redirect", "quorvane://user/login?token=abc"}, std::nullopt},
      {{"show-welcome", "quorvane://user/login?token=abc"}, std::nullopt},
      {{"--redirect", "https://user/login?token=abc"}, std::nullopt},
      {{"--redirect"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Labels each failing case with its URL, or "<short>" when fewer than two arguments were
    // given.
    EXPECT_EQ(ParseRedirectToken(c.args), c.token) << (c.args.size() > 1 ? c.args[1] : "<short>");
  }
}

// Init with a served window arms two timers, listed as id mapped to period: 20001 after 3000 ms
// for the start sequence, and 20000 after 5000 ms.
TEST_F(BridgeTest, InitArmsTheStartSequenceWhichSendsItsMessages) {
  ServeAccountWindow();
  ASSERT_TRUE(bridge_->ParseRedirect({"--redirect", "quorvane://user/login?token=RT"}));
  ASSERT_TRUE(InitBridge());
  EXPECT_EQ(main_.Timers(), (std::map<uint32_t, uint32_t>{{20000, 5000}, {20001, 3000}}));

  EXPECT_TRUE(bridge_->HandleTimer(20001));
  EXPECT_FALSE(main_.HasTimer(20001)) << "one-shot";
  // The start sequence sends four messages in order: language, global_version false,
  // load_user_info carrying the main window's number, and then user_info. The last appears only
  // because a redirect was parsed; it carries that token and asks the info endpoint with
  // refresh_token=1.
  EXPECT_EQ(NextSent(), (Json{{"type", "language"}, {"language", "zh-CN"}}));
  EXPECT_EQ(NextSent(), (Json{{"type", "global_version"}, {"value", false}}));
  Json load = NextSent();
  EXPECT_EQ(load["type"], "load_user_info");
  EXPECT_TRUE(load["msg_wnd"].is_number_float()) << "window numbers travel as floating point";
  EXPECT_EQ(load["msg_wnd"].get<double>(), static_cast<double>(main_.Handle()));
  Json user = NextSent();
  EXPECT_EQ(user["type"], "user_info");
  EXPECT_EQ(user["callback"], "user_info");
  EXPECT_EQ(user["token"], "RT");
  EXPECT_EQ(user["api"], "http://svc.example/1.0/user/info?refresh_token=1");

  // Timer 20000 sends a stat with action 3 and user_id "0", since nobody is signed in yet,
  // followed by the update check.
  EXPECT_TRUE(bridge_->HandleTimer(20000));
  Json stat = NextSent();
  EXPECT_EQ(stat, (Json{{"type", "stat"},
                        {"action", 3},
                        {"user_id", "0"},
                        {"version", "1.1.0.2"},
                        {"api", "http://svc.example/1.0/stat/report"}}));
  Json update = NextSent();
  EXPECT_EQ(update["type"], "check_update");
  EXPECT_EQ(update["api"], "http://svc.example/1.0/update/check");
  EXPECT_TRUE(update["parent"].is_number_float());
  // An unknown timer id is not handled and sends nothing.
  EXPECT_FALSE(bridge_->HandleTimer(1000));
  EXPECT_EQ(accountWindow_.Pending(), 0u);
}

// UserMessage writes the data object as JSON text under "data". From it the bridge takes the user
// and names the picture dataFolder/face/<id>.jpg.
TEST_F(BridgeTest, UserDataIsTakenOverSavedAndThePictureFetched) {
  ServeAccountWindow();
  ASSERT_TRUE(InitBridge());
  const Json data = {{"token", "T1"},
                     {"user_info",
                      {{"id", 42},
                       {"nick_name", "小明"},
                       {"email", "a@b.example"},
                       {"head_url", "https://img.example/42.jpg"},
                       {"phone", "123"}}}};
  EXPECT_TRUE(bridge_->HandleAccountMessage(UserMessage("show_login", data)));
  EXPECT_TRUE(bridge_->IsSignedIn());
  const UserInfo u = bridge_->GetUserInfo();
  EXPECT_EQ(u.nick_name, u"小明");
  const std::string avatar = dataFolder_ + "/face/42.jpg";
  EXPECT_EQ(bridge_->GetAvatarPath(), avatar);

  // Three sends follow, in order: save_user_info (the token merged into the user object, all sent
  // as a JSON string), download (from head_url to the picture path), and update_user_info
  // (head_img set to the local path and no phone). Exactly one update is posted to the main
  // window.
  Json save = NextSent();
  ASSERT_EQ(save["type"], "save_user_info");
  ASSERT_TRUE(save["user_info"].is_string());
  EXPECT_EQ(ParseJson(save["user_info"].get<std::string>()).value_or(Json()),
            (Json{{"id", 42},
                  {"token", "T1"},
                  {"nick_name", "小明"},
                  {"email", "a@b.example"},
                  {"head_url", "https://img.example/42.jpg"},
                  {"phone", "123"}}));
  Json download = NextSent();
  EXPECT_EQ(download["type"], "download");
  EXPECT_EQ(download["msg"], 21024);
  EXPECT_TRUE(download["msg"].is_number_integer());
  EXPECT_EQ(download["download_url"], "https://img.example/42.jpg");
  EXPECT_EQ(download["flie_path"], avatar);
  Json update = NextSent();
  EXPECT_EQ(update, (Json{{"type", "update_user_info"},
                          {"user_id", "42"},
                          {"token", "T1"},
                          {"nick_name", "小明"},
                          {"email", "a@b.example"},
                          {"head_img", avatar}}));
  EXPECT_EQ(PostedUpdates(), 1);
}

TEST_F(BridgeTest, UserDataEdgeCases) {
  ServeAccountWindow();
  ASSERT_TRUE(InitBridge());
  // The token only inside "user_info" signs the user in; no "head_url", no download.
  EXPECT_TRUE(bridge_->HandleAccountMessage(
      UserMessage("user_info", {{"user_info", {{"id", 7}, {"token", "INNER"}, {"nick_name", "n"}}}})));
  EXPECT_TRUE(bridge_->IsSignedIn());
  EXPECT_EQ(bridge_->GetToken(), "INNER");
  EXPECT_EQ(SentTypes(), (std::vector<std::string>{"save_user_info", "update_user_info"}));
  EXPECT_EQ(PostedUpdates(), 1);

  // "load_user_info" saves nothing and asks for fresh data with the token.
  EXPECT_TRUE(bridge_->HandleAccountMessage(UserMessage("load_user_info", {{"token", "T2"}})));
  Json ask = NextSent();
  EXPECT_EQ(ask["type"], "user_info");
  EXPECT_EQ(ask["token"], "T2");
  EXPECT_EQ(SentTypes(), std::vector<std::string>{});
  EXPECT_EQ(PostedUpdates(), 1);

  // "data" that is not an object changes nothing and posts nothing.
  for (const char* bad : {"[1,2]", "not json", "\"text\"", ""}) {
    EXPECT_TRUE(bridge_->HandleAccountMessage({{"type", "show_login"}, {"data", bad}}));
  }
  EXPECT_TRUE(bridge_->HandleAccountMessage({{"type", "show_login"}, {"data", 5}}));
  EXPECT_EQ(PostedUpdates(), 0);
  // The token that load_user_info brought is still the bridge's, so none of the malformed messages
  // touched it.
  EXPECT_EQ(bridge_->GetToken(), "T2");
  EXPECT_EQ(SentTypes(), std::vector<std::string>{});
}

// Each bad member is dropped on its own. A token with CR/LF and a non-string inner token give "".
// An id of 1e300 gives 0, a file: head_url and a 5000-character nickname give empty values, and
// flie_path inside user_info never sets the picture path. With no usable head_url there is no
// download, but save and update are still sent.
TEST_F(BridgeTest, HostileMembersAreBoundedAndNeverChooseThePicturePath) {
  ServeAccountWindow();
  ASSERT_TRUE(InitBridge());
  EXPECT_TRUE(bridge_->HandleAccountMessage(UserMessage("show_login", {{"token", "bad\r\nX-Injected: 1"},
                                                                       {"user_info",
                                                                        {{"id", 1e300},
                                                                         {"token", 17},
                                                                         {"head_url", "file:///etc/passwd"},
                                                                         {"nick_name", std::string(5000, 'x')},
                                                                         {"flie_path", "/etc/passwd"}}}})));
  UserInfo u = bridge_->GetUserInfo();
  EXPECT_EQ(u.token, "");
  EXPECT_EQ(u.id, 0);
  EXPECT_EQ(u.head_url, "");
  EXPECT_EQ(u.nick_name, u"");
  EXPECT_EQ(u.avatar_path, "");
  EXPECT_FALSE(bridge_->IsSignedIn());
  EXPECT_EQ(SentTypes(), (std::vector<std::string>{"save_user_info", "update_user_info"}));

  // A negative id signs nobody in and names no picture.
  EXPECT_TRUE(bridge_->HandleAccountMessage(UserMessage("show_login", {{"token", "T"}, {"user_info", {{"id", -5}}}})));
  EXPECT_FALSE(bridge_->IsSignedIn());
  EXPECT_EQ(bridge_->GetAvatarPath(), "");
  // Ids beyond 32 bits keep their own file name.
  SentTypes();
  // 5000000000 is past 32-bit range and still names its own file. The face folder is created with
  // owner-only permissions (0700).
  EXPECT_TRUE(bridge_->HandleAccountMessage(
      UserMessage("show_login", {{"token", "T"}, {"user_info", {{"id", 5000000000LL}}}})));
  EXPECT_EQ(bridge_->GetAvatarPath(), dataFolder_ + "/face/5000000000.jpg");
  EXPECT_EQ(std::filesystem::status(dataFolder_ + "/face").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(BridgeTest, LogoutClearsTheUserAndSaysSoOnlyWhenExpired) {
  ServeAccountWindow();
  ASSERT_TRUE(InitBridge());
  const Json signIn = UserMessage("show_login", {{"token", "T"}, {"user_info", {{"id", 9}}}});
  // The same sign-in and logout run twice. Only the expired pass sends message_box first. Both
  // passes then save a user with an empty token and post one update.
  for (bool expired : {false, true}) {
    SCOPED_TRACE(expired);
    ASSERT_TRUE(bridge_->HandleAccountMessage(signIn));
    SentTypes();
    PostedUpdates();
    EXPECT_TRUE(bridge_->HandleAccountMessage({{"type", "logout"}, {"expired", expired}}));
    EXPECT_FALSE(bridge_->IsSignedIn());
    const UserInfo u = bridge_->GetUserInfo();
    EXPECT_EQ(u.id, 0);
    EXPECT_EQ(u.token, "");
    EXPECT_EQ(u.avatar_path, "");
    if (expired) {
      EXPECT_EQ(NextSent(), (Json{{"type", "message_box"},
                                  {"text", "登录状态已过期，请重新登录"},
                                  {"parent", static_cast<double>(main_.Handle())},
                                  {"width", 240},
                                  {"height", 40},
                                  {"close_ms", 2000}}));
    }
    Json save = NextSent();
    EXPECT_EQ(save["type"], "save_user_info");
    EXPECT_EQ(ParseJson(save["user_info"].get<std::string>()).value_or(Json())["token"], "");
    EXPECT_EQ(SentTypes(), std::vector<std::string>{});
    EXPECT_EQ(PostedUpdates(), 1);
  }
  // Signed out: "stat" carries "0", and "request_user_info" has nothing to ask.
  EXPECT_TRUE(bridge_->HandleAccountMessage({{"type", "request_user_info"}}));
  bridge_->ReportStat(13);
  Json stat = NextSent();
  EXPECT_EQ(stat["action"], 13);
  EXPECT_EQ(stat["user_id"], "0");
  ASSERT_TRUE(bridge_->HandleAccountMessage(signIn));
  SentTypes();
  bridge_->ReportStat(14);
  EXPECT_EQ(NextSent()["user_id"], "9");
  EXPECT_TRUE(bridge_->HandleAccountMessage({{"type", "request_user_info"}}));
  // The user's own request asks with refresh_token=0, unlike the start sequence's refresh_token=1.
  EXPECT_EQ(NextSent()["api"], "http://svc.example/1.0/user/info?refresh_token=0");
}

TEST_F(BridgeTest, RequestsFromTheAccountProgramOpenItsWindows) {
  ServeAccountWindow();
  ASSERT_TRUE(InitBridge());
  ASSERT_TRUE(bridge_->HandleAccountMessage(UserMessage("show_login", {{"token", "T"}, {"user_info", {{"id", 3}}}})));
  SentTypes();
  const double mainWnd = static_cast<double>(main_.Handle());
  struct Case {
    const char* incoming;
    Json parent;
    const char* outgoing;
    double parentSent;
  };
  // Window numbers from the account program are passed on as parents when usable (777, 12). When
  // the number is absent, negative, or too large (1e300), the main window's number is used
  // instead.
  const Case cases[] = {
      {"login", 777.0, "show_login", 777.0},
      {"register", nullptr, "show_register", mainWnd},
      {"bind_email", 12, "show_bind_email", 12.0},
      {"bind_weixin", -4, "show_bind_weixin", mainWnd},
      {"update_password", 1e300, "show_update_password", mainWnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.incoming);
    Json msg = {{"type", c.incoming}};
    if (!c.parent.is_null()) msg["parent"] = c.parent;
    EXPECT_TRUE(bridge_->HandleAccountMessage(msg));
    Json sent = NextSent();
    EXPECT_EQ(sent["type"], c.outgoing);
    EXPECT_EQ(sent["callback"], c.outgoing);
    EXPECT_EQ(sent["parent"].get<double>(), c.parentSent);
    EXPECT_EQ(sent["msg_wnd"].get<double>(), mainWnd);
    if (std::string(c.outgoing) == "show_login") {
      EXPECT_EQ(sent["api"], "http://svc.example/1.0/user/login/email");
      EXPECT_EQ(sent["appid"], "wx0123456789abcdef");
      EXPECT_EQ(sent["agreement_url"], "https://site.example/agreement.html");
      EXPECT_EQ(sent["privacy_url"], "https://site.example/privacy.html");
      EXPECT_EQ(sent["forget_password_url"], "https://site.example/faq.html#account");
      const std::string d = bridge_->GetDeviceId();
      EXPECT_EQ(sent["redirect_uri"], "http://svc.example/1.0/user/login/weixin?version=1.1.0.2&device_id=" + d);
      EXPECT_EQ(sent["browser_uri"],
                "http://svc.example/1.0/user/login/weixin?version=1.1.0.2&device_id=" + d +
                    "&redirect_url=https://site.example/redirect/quorvane?quorvane://user/login?token=");
      // Opening login also reports statistic 6, and opening register reports 5; other windows
      // report nothing.
      EXPECT_EQ(NextSent()["action"], 6);
    } else if (std::string(c.outgoing) == "show_register") {
      EXPECT_EQ(sent["email_api"], "http://svc.example/1.0/user/signup/email");
      EXPECT_EQ(sent["phone_api"], "");
      EXPECT_EQ(sent["nickname_api"], "");
      EXPECT_EQ(NextSent()["action"], 5);
    } else if (std::string(c.outgoing) == "show_bind_weixin") {
      EXPECT_EQ(sent["user_id"], "3");
    } else {
      EXPECT_EQ(sent["token"], "T");
    }
    EXPECT_EQ(SentTypes(), std::vector<std::string>{});
  }
  // An e-mail binding is stored and passed on; an empty one is not.
  EXPECT_TRUE(bridge_->HandleAccountMessage({{"type", "show_bind_email"}, {"email", ""}}));
  EXPECT_EQ(SentTypes(), std::vector<std::string>{});
  EXPECT_TRUE(bridge_->HandleAccountMessage({{"type", "show_bind_email"}, {"email", "new@x.example"}}));
  EXPECT_EQ(bridge_->GetUserInfo().email, "new@x.example");
  EXPECT_EQ(SentTypes(), (std::vector<std::string>{"save_user_info", "update_user_info"}));
  // What is not ours goes on to the controller.
  EXPECT_TRUE(bridge_->HandleAccountMessage({{"type", "check_update"}, {"data", "{}"}}));
  EXPECT_FALSE(bridge_->HandleAccountMessage({{"type", "daily_report"}, {"data", "notes"}}));
  EXPECT_FALSE(bridge_->HandleAccountMessage({{"type", 5}}));
  EXPECT_FALSE(bridge_->HandleAccountMessage(Json::array()));
}

// A missing program fails Init with one error box, and the fixture records it as "text|caption".
// No timers are armed.
TEST_F(BridgeTest, AMissingAccountProgramIsReportedOnEverySend) {
  const std::string missing = dir_.string() + "/no-such-program";
  EXPECT_FALSE(InitBridge(missing));
  EXPECT_EQ(errorBoxes_, 1);
  EXPECT_EQ(lastError_, "Quorvane_Base.exe has error|Error");
  EXPECT_TRUE(main_.Timers().empty());
  // Every later send tries to start the program again and shows a box. The stat gives one box, and
  // ShowLogin gives two (its window and its statistic), for four in total.
  bridge_->ReportStat(13);
  bridge_->ShowLogin();
  EXPECT_EQ(errorBoxes_, 4) << "show_login and its statistic each try again";
  // Once the account window is there, sends reach it.
  ServeAccountWindow();
  bridge_->ReportStat(13);
  EXPECT_EQ(NextSent()["action"], 13);
  EXPECT_EQ(errorBoxes_, 4);
}

// The timers are removed so that only a restart can arm 20001 again. The short sleep lets
// /bin/true end before the send.
TEST_F(BridgeTest, AGoneAccountProgramIsStartedAgainOnSend) {
  // /bin/true starts and ends at once, as a crashed account program would.
  ASSERT_TRUE(InitBridge("/bin/true"));
  KillTimer(main_.Handle(), 20000);
  KillTimer(main_.Handle(), 20001);
  std::this_thread::sleep_for(200ms);
  bridge_->ReportStat(13);  // finds nothing, restarts, waits a second, drops
  EXPECT_TRUE(main_.HasTimer(20001)) << "a restart arms the start sequence again";
  EXPECT_EQ(errorBoxes_, 0);
}

// A missing data folder fails Init before any program is tried: no box, no timers.
TEST_F(BridgeTest, DataFolderMissingStartsNothing) {
  bridge_->SetProgramPath("/bin/true");
  EXPECT_FALSE(bridge_->Init(main_.Handle(), dir_.string() + "/absent", "1.1.0.2", kTitle, "wx", "http://s/1.0"));
  EXPECT_EQ(errorBoxes_, 0);
  EXPECT_TRUE(main_.Timers().empty());
}

TEST_F(BridgeTest, ShutdownClosesTheAccountWindowWithoutStartingOne) {
  ServeAccountWindow();
  ASSERT_TRUE(InitBridge());
  bridge_->ReportStat(13);
  NextSent();
  // Shutdown posts WM_CLOSE, which ServeAccountWindow allowed. It does not arm the start sequence.
  bridge_->Shutdown();
  EXPECT_TRUE(accountWindow_.WaitFor(WM_CLOSE, 10s));
  EXPECT_FALSE(main_.HasTimer(20001));
  account_.reset();
  bridge_->Shutdown();  // nothing there: no restart, no box
  EXPECT_FALSE(main_.HasTimer(20001));
  EXPECT_EQ(errorBoxes_, 0);
}

}  // namespace
}  // namespace qv
