#include "account_program_fixture.h"

namespace qv::account_e2e {
namespace {

TEST_F(AccountProgramTest, SignInFromARedirectSurvivesARestartAndEndsWithSignOut) {
  MainWindow first;
  ASSERT_TRUE(first.bridge.ParseRedirect({"--redirect", "quorvane://user/login?token=REDIR"}));
  ASSERT_TRUE(StartBridge(first));
  ASSERT_TRUE(WaitForAccountWindow());

  // The start sequence: language, version flag, stored user (none), then the
  // redirect token, which the service exchanges for a fresh one.
  ASSERT_TRUE(first.bridge.HandleTimer(BaseUIManager::kTimerStartSequence));
  const std::string picture = GetDataFolder() + "/face/42.jpg";
  ASSERT_TRUE(first.PumpUntil(
      [&] { return first.bridge.IsSignedIn() && FileSize(picture) > 0 && first.pictureRefreshes >= 2; }));
  auto info = service_.WaitFor("/1.0/user/info");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->auth, "REDIR");
  EXPECT_EQ(info->query, "refresh_token=1");
  EXPECT_EQ(first.bridge.GetToken(), "NEWTOKEN");
  EXPECT_EQ(first.bridge.GetUserInfo().nick_name, u"小明");
  EXPECT_EQ(ReadFileLimited(picture, 1024).value_or(""), FakeAccountService::kPicture);
  EXPECT_EQ(ModeOf(picture), 0600u);
  EXPECT_EQ(ModeOf(GetDataFolder() + "/face"), 0700u);

  // The account program keeps the profile privately, and the token elsewhere.
  const std::string userFile = GetDataFolder() + "/account.json";
  ASSERT_TRUE(first.PumpUntil([&] { return FileExists(userFile); }));
  EXPECT_EQ(ModeOf(userFile), 0600u);
  const std::string stored = ReadFileLimited(userFile, 65536).value_or("");
  EXPECT_NE(stored.find("\"id\":42"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("NEWTOKEN"), std::string::npos) << "no token in the file";

  // Five seconds in: statistic 3 for the signed-in user, then the update check.
  ASSERT_TRUE(first.bridge.HandleTimer(BaseUIManager::kTimerCheckUpdate));
  auto stat = service_.WaitFor("/1.0/stat/report");
  ASSERT_TRUE(stat);
  EXPECT_EQ(ParseJson(stat->body).value_or(Json()), (Json{{"action", 3}, {"user_id", "42"}, {"version", "1.1.0.2"}}));
  auto update = service_.WaitFor("/1.0/update/check");
  ASSERT_TRUE(update);
  EXPECT_EQ(ParseJson(update->body).value_or(Json()), (Json{{"version", "1.1.0.2"}}));

  // Quorvane starts again while the account program runs on: the stored user
  // comes back with "load_user_info" (the second account program leaves).
  MainWindow second;
  ASSERT_TRUE(StartBridge(second));
  ASSERT_TRUE(second.bridge.HandleTimer(BaseUIManager::kTimerStartSequence));
  // Stored data first, then the refreshed user and its picture.
  ASSERT_TRUE(second.PumpUntil([&] { return second.bridge.IsSignedIn() && second.pictureRefreshes >= 3; }));
  EXPECT_EQ(second.bridge.GetUserInfo().id, 42);

  // Signing out in the account program reaches the Quorvane it last heard from.
  const pid_t signOut = StartProcess(kProgram, {"--sign-out", kTitle});
  ASSERT_GT(signOut, 0);
  int status = -1;
  ASSERT_EQ(waitpid(signOut, &status, 0), signOut);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(second.PumpUntil([&] { return !second.bridge.IsSignedIn() && !FileExists(userFile); }));

  // The token the first one holds is no longer accepted: the service's 401
  // makes the account program report an expired login.
  service_.Revoke("NEWTOKEN");
  first.bridge.HandleAccountMessage({{"type", "request_user_info"}});
  ASSERT_TRUE(first.PumpUntil([&] { return !first.bridge.IsSignedIn(); }));
  EXPECT_EQ(first.bridge.GetAvatarPath(), "");

  // Closing Quorvane closes the account program.
  second.bridge.Shutdown();
  first.bridge.Shutdown();
  EXPECT_TRUE(WaitForAccountWindowGone());
}

// Every program the test started has ended (and is reaped here).
bool AllChildrenGone(std::chrono::seconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A second Quorvane that closes while the account program it started is
// still coming up: that program must not take the name once the first one
// has closed and stay behind with nobody to talk to.
TEST_F(AccountProgramTest, ClosingWhileTheAccountProgramStartsLeavesNoProgramBehind) {
  MainWindow first;
  ASSERT_TRUE(StartBridge(first));
  ASSERT_TRUE(WaitForAccountWindow());
  probe_.Disconnect(probe_.Peers().front());

  MainWindow second;
  ASSERT_TRUE(StartBridge(second));
  second.bridge.Shutdown();
  first.bridge.Shutdown();
  EXPECT_TRUE(AllChildrenGone());
  EXPECT_TRUE(WaitForAccountWindowGone());
}

}  // namespace
}  // namespace qv::account_e2e
