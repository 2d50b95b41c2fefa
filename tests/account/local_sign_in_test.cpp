// Signing in to a service on this machine without a form: the bridge, the
// real account program and the real quorvane-service, which hands the
// account program a one-time secret through the private runtime folder.

#include "account_program_fixture.h"
#include "platform/core/local_secret.h"
#include "tests/calendar/dav_server_process.h"

namespace qv::account_e2e {
namespace {

// QUORVANE_BINARY_DIR joins with the literal by string concatenation at compile time.
const std::string kService = QUORVANE_BINARY_DIR "/bin/quorvane-service";

class LocalSignInTest : public AccountProgramTest {
 protected:
  // XDG_CONFIG_HOME is set before the service starts so the child inherits it; the polling loop
  // then gives the service up to 200 tries of 50 ms, ten seconds in all, to write its secret for
  // this port.
  void SetUp() override {
    AccountProgramTest::SetUp();
    port_ = qv::test::FreeLoopbackPort();
    base_ = "http://127.0.0.1:" + std::to_string(port_) + "/1.0";
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    service_pid_ = StartProcess(
        kService, {"--listen", "127.0.0.1:" + std::to_string(port_), "--data", (dir_ / "service").string()});
    ASSERT_GT(service_pid_, 0);
    for (int i = 0; i < 200 && !ReadLocalSignInSecret(port_); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(ReadLocalSignInSecret(port_)) << "the service wrote no secret";
  }
  void TearDown() override {
    // The child is reaped only when AskChildToQuit reports that it was asked.
    if (AskChildToQuit(service_pid_)) waitpid(service_pid_, nullptr, 0);
    AccountProgramTest::TearDown();
  }
  // base_ points at the service on this machine, which is what lets the bridge sign in without a
  // form; the remote-service test below passes another base instead.
  bool Start(MainWindow& w) {
    w.bridge.SetProgramPath(kProgram);
    return w.bridge.Init(w.sink.Handle(), GetDataFolder(), "1.1.0.2", kTitle, "wx0123456789abcdef", base_);
  }

  int port_ = 0;
  std::string base_;
  pid_t service_pid_ = -1;
};

TEST_F(LocalSignInTest, SignedInAtFirstStartSignOutStaysUntilAskedAndSecretsAreOneTime) {
  const std::string path = LocalSignInSecretPath(port_);
  // The secret file must be owner read-write only and its folder owner-only.
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(fs::path(path).parent_path()), 0700u);
  const std::string firstSecret = *ReadLocalSignInSecret(port_);

  // First start, nobody stored: the start sequence signs in as the local account.
  MainWindow first;
  ASSERT_TRUE(Start(first));
  ASSERT_TRUE(WaitForAccountWindow());
  // The start sequence runs by calling the timer handler directly rather than waiting for the
  // timer.
  ASSERT_TRUE(first.bridge.HandleTimer(BaseUIManager::kTimerStartSequence));
  ASSERT_TRUE(first.PumpUntil([&] { return first.bridge.IsSignedIn(); }, 30s));
  const int64_t id = first.bridge.GetUserInfo().id;
  EXPECT_FALSE(first.bridge.GetUserInfo().nick_name.empty());
  // value_or(firstSecret) makes a missing file count as not replaced, so the check fails then too.
  EXPECT_NE(ReadLocalSignInSecret(port_).value_or(firstSecret), firstSecret) << "the used secret was replaced";

  // The used secret signs nobody in.
  httplib::Client cli("127.0.0.1", port_);
  auto replay = cli.Post("/1.0/user/login/local", WriteJson(Json{{"secret", firstSecret}}), "application/json");
  ASSERT_TRUE(replay);
  // A nonzero errcode means the service refused the replayed secret.
  EXPECT_NE(ParseJson(replay->body).value_or(Json())["errcode"], 0);

  // Signing out works, and the next start does not sign in by itself ...
  const pid_t signOut = StartProcess(kProgram, {"--sign-out", kTitle});
  ASSERT_GT(signOut, 0);
  waitpid(signOut, nullptr, 0);
  ASSERT_TRUE(first.PumpUntil([&] { return !first.bridge.IsSignedIn(); }, 30s));
  MainWindow second;
  ASSERT_TRUE(Start(second));
  ASSERT_TRUE(second.bridge.HandleTimer(BaseUIManager::kTimerStartSequence));
  // A predicate that is never true just pumps messages for the full three seconds, giving the
  // start sequence time to act before the check.
  second.PumpUntil([] { return false; }, 3s);
  EXPECT_FALSE(second.bridge.IsSignedIn());

  // ... until the user asks to sign in: no form, the same local account.
  second.bridge.ShowLogin();
  ASSERT_TRUE(second.PumpUntil([&] { return second.bridge.IsSignedIn(); }, 30s));
  EXPECT_EQ(second.bridge.GetUserInfo().id, id);

  second.bridge.Shutdown();
  first.bridge.Shutdown();
  EXPECT_TRUE(WaitForAccountWindowGone());
}

// Each case writes a fresh secret, confirms it reads back, then spoils the file or its folder in
// one way before reading again.
TEST_F(LocalSignInTest, OnlyAPrivateFileOfOursIsTrusted) {
  const std::string path = LocalSignInSecretPath(port_);
  const std::string secret = *ReadLocalSignInSecret(port_);
  struct Case {
    const char* why;
    std::function<void()> spoil;
  } cases[] = {
      {"readable by others", [&] { chmod(path.c_str(), 0644); }},
      {"a link to a file",
       [&] {
         const std::string real = (dir_ / "real-secret").string();
         WriteFileAtomic(real, secret, 0600);
         fs::remove(path);
         fs::create_symlink(real, path);
       }},
      {"a folder open to others", [&] { chmod(fs::path(path).parent_path().c_str(), 0755); }},
  };
  for (const Case& c : cases) {
    // Removing first clears whatever the previous case left, including the symlink, so the write
    // starts from no file.
    fs::remove(path);
    ASSERT_TRUE(WriteLocalSignInSecret(port_, secret));
    ASSERT_EQ(ReadLocalSignInSecret(port_).value_or(""), secret);
    c.spoil();
    const auto read = ReadLocalSignInSecret(port_);
    // A looser mode of our own folder is tightened before it is trusted.
    if (std::string(c.why) == "a folder open to others") {
      EXPECT_EQ(ModeOf(fs::path(path).parent_path()), 0700u);
    } else {
      EXPECT_FALSE(read) << c.why;
    }
  }
}

TEST_F(LocalSignInTest, ARemoteServiceGetsNoSecretAndKeepsTheForm) {
  MainWindow w;
  w.bridge.SetProgramPath(kProgram);
  ASSERT_TRUE(w.bridge.Init(w.sink.Handle(), GetDataFolder(), "1.1.0.2", kTitle, "wx0123456789abcdef",
                            "https://ai.example.invalid/1.0"));
  ASSERT_TRUE(WaitForAccountWindow());
  // The secret the local service wrote; with a remote base it must still be there unchanged after
  // the start sequence and ShowLogin.
  const std::string before = *ReadLocalSignInSecret(port_);
  ASSERT_TRUE(w.bridge.HandleTimer(BaseUIManager::kTimerStartSequence));
  w.bridge.ShowLogin();
  w.PumpUntil([] { return false; }, 3s);
  EXPECT_FALSE(w.bridge.IsSignedIn());
  EXPECT_EQ(ReadLocalSignInSecret(port_).value_or(""), before) << "the secret stayed unused";
  w.bridge.Shutdown();
  EXPECT_TRUE(WaitForAccountWindowGone());
}

}  // namespace
}  // namespace qv::account_e2e
