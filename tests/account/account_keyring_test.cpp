// With a Secret Service running, the signed-in user survives a restart of
// both programs: the profile from the account program's file, the token
// from the keyring.
#include "account_program_fixture.h"

namespace qv::account_e2e {
namespace {

class AccountKeyringTest : public AccountProgramTest {
 protected:
  bool UseKeyring() const override { return true; }
};

TEST_F(AccountKeyringTest, SignedInUserSurvivesARestartOfBothPrograms) {
  ASSERT_NE(getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under tests/tools/with-keyring.sh";
  const std::string userFile = GetDataFolder() + "/account.json";
  {
    MainWindow first;
    ASSERT_TRUE(first.bridge.ParseRedirect({"--redirect", "quorvane://user/login?token=REDIR"}));
    ASSERT_TRUE(StartBridge(first));
    ASSERT_TRUE(WaitForAccountWindow());
    ASSERT_TRUE(first.bridge.HandleTimer(BaseUIManager::kTimerStartSequence));
    ASSERT_TRUE(first.PumpUntil([&] { return first.bridge.IsSignedIn() && FileExists(userFile); }));
    first.bridge.Shutdown();
    probe_.Disconnect(probe_.Peers().empty() ? 0 : probe_.Peers().front());
    ASSERT_TRUE(WaitForAccountWindowGone());
  }
  EXPECT_EQ(ReadFileLimited(userFile, 65536).value_or("").find("NEWTOKEN"), std::string::npos);

  MainWindow again;  // no redirect this time
  ASSERT_TRUE(StartBridge(again));
  ASSERT_TRUE(WaitForAccountWindow());
  ASSERT_TRUE(again.bridge.HandleTimer(BaseUIManager::kTimerStartSequence));
  ASSERT_TRUE(again.PumpUntil([&] { return again.bridge.IsSignedIn(); }));
  EXPECT_EQ(again.bridge.GetToken(), "NEWTOKEN");
  EXPECT_EQ(again.bridge.GetUserInfo().id, 42);
  again.bridge.Shutdown();
  EXPECT_TRUE(WaitForAccountWindowGone());
}

}  // namespace
}  // namespace qv::account_e2e
