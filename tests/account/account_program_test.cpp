// Quorvane's bridge and the real account program (build/bin/quorvane-base)
// talking over the message channel, the account program calling a fake of
// the service's account endpoints on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "account/base_ui_manager.h"
#include "account/device_id.h"
#include "fake_account_service.h"
#include "platform/channel/message_channel.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/process.h"
#include "platform/core/queue_sink.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kProgram = QUORVANE_BINARY_DIR "/bin/quorvane-base";
constexpr const char* kTitle = "QuorvaneE2E";

// The main window's side: a queue, and the handling the controller does.
struct MainWindow {
  QueueSink sink;
  BaseUIManager bridge;
  int pictureRefreshes = 0;

  // Handles what arrives until the condition holds (false after a long wait).
  bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      auto m = sink.Pop(100ms);
      if (!m) continue;
      if (m->msg == WM_USER_UPDATE_USER_INFO) ++pictureRefreshes;
      if (auto* text = m->Get<std::string>()) bridge.HandleAccountMessage(*text);  // as the main window does
    }
    return true;
  }
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class AccountProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-e2e-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the token then lives in the account program's memory
    ResetPathCacheForTests();
    ResetDeviceIdForTests();
    ASSERT_TRUE(FileExists(kProgram)) << kProgram;
  }
  void TearDown() override { fs::remove_all(dir_); }

  bool StartBridge(MainWindow& w) {
    w.bridge.SetProgramPath(kProgram);
    return w.bridge.Init(w.sink.Handle(), GetDataFolder(), "1.1.0.2", kTitle, "wx0123456789abcdef", service_.Base());
  }
  // The account program needs a moment (Qt) before it serves its name.
  bool WaitForAccountWindow() {
    for (int i = 0; i < 600; ++i) {
      if (probe_.Connect(BaseUIManager::kAccountWindowClass, kTitle)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  fs::path dir_;
  FakeAccountService service_;
  MessageChannel probe_;
};

TEST_F(AccountProgramTest, SignInFromARedirectSurvivesARestartAndEndsWithSignOut) {
  MainWindow first;
  ASSERT_TRUE(first.bridge.ParseRedirect({"--redirect", "quorvane://user/login?token=REDIR"}));
  ASSERT_TRUE(StartBridge(first));
  ASSERT_TRUE(WaitForAccountWindow());

  // The start sequence: language, version flag, stored user (none), then the
  // redirect token, which the service exchanges for a fresh one.
  ASSERT_TRUE(first.bridge.HandleTimer(BaseUIManager::kTimerStartSequence));
  const std::string picture = GetDataFolder() + "/face/42.jpg";
  ASSERT_TRUE(first.PumpUntil([&] {
    return first.bridge.IsSignedIn() && FileSize(picture) > 0 && first.pictureRefreshes >= 2;
  }));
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
  EXPECT_EQ(ParseJson(stat->body).value_or(Json()),
            (Json{{"action", 3}, {"user_id", "42"}, {"version", "1.1.0.2"}}));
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
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    MessageChannel check;
    gone = check.Connect(BaseUIManager::kAccountWindowClass, kTitle) == 0;
    if (!gone) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace qv
