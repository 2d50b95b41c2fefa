// The real program under Qt's offscreen platform: a second start closes the
// first, which tears down fully and exits 0; SIGTERM tears down the same way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "tests/account/fake_account_service.h"

namespace {

using namespace std::chrono_literals;

// The real program, started with its log in a file.
class Program : public qvtest::Child {
 public:
  explicit Program(const std::string& logPath, const std::vector<std::string>& args = {})
      : Child(std::string(QUORVANE_BINARY_DIR) + "/bin/quorvane", args, logPath) {}
};

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qvtest::MakeScratchSession("instance", "offscreen");
    qvtest::KeepServicesLocal();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string LogPath(const char* name) { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(InstanceTest, NewStartClosesTheRunningOne) {
  Program first(LogPath("first.log"));
  ASSERT_TRUE(first.WaitForLine("Quorvane Enter MessageLoop")) << first.Log();
  Program second(LogPath("second.log"));
  EXPECT_EQ(first.WaitExit(), 0) << first.Log();
  const std::string log = first.Log();
  EXPECT_NE(log.find("Quorvane closed by a newer instance"), std::string::npos) << log;
  EXPECT_NE(log.find("Quorvane Exit Teardown"), std::string::npos) << log;
  // The new one goes on only after the old one is gone, and is then in charge.
  ASSERT_TRUE(second.WaitForLine("Quorvane Enter MessageLoop")) << second.Log();
  EXPECT_LT(log.find("Quorvane Exit MessageLoop"), std::string::npos);
  Program third(LogPath("third.log"));
  EXPECT_EQ(second.WaitExit(), 0) << second.Log();
  ASSERT_TRUE(third.WaitForLine("Quorvane Enter MessageLoop")) << third.Log();
  kill(third.Pid(), SIGTERM);
  EXPECT_EQ(third.WaitExit(), 0) << third.Log();
  EXPECT_NE(third.Log().find("Quorvane Exit Teardown"), std::string::npos);
}

std::string CommandLine(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A browser sign-in starts us with the token on the command line: other
// users can read a process's command line, so the running program must not
// keep it there, and a start while one runs hands the address over and ends.
TEST_F(InstanceTest, ASignInStartHandsItsAddressOverAndKeepsNoTokenOnItsCommandLine) {
  Program first(LogPath("first.log"), {"--redirect", "quorvane://user/login?token=FIRSTSECRET"});
  ASSERT_TRUE(first.WaitForLine("Quorvane Enter MessageLoop")) << first.Log();
  EXPECT_EQ(CommandLine(first.Pid()).find("FIRSTSECRET"), std::string::npos);
  EXPECT_NE(first.Log().find("Quorvane sign-in token given on the command line"), std::string::npos);

  Program second(LogPath("second.log"), {"--redirect", "quorvane://user/login?token=SECONDSECRET"});
  EXPECT_EQ(second.WaitExit(std::chrono::seconds(10)), 0) << second.Log();
  EXPECT_EQ(second.Log().find("Quorvane Enter Main"), std::string::npos) << second.Log();
  ASSERT_TRUE(first.WaitForLine("Quorvane sign-in address handed over by a newer start")) << first.Log();
  EXPECT_TRUE(first.Running());
  kill(first.Pid(), SIGTERM);
  EXPECT_EQ(first.WaitExit(), 0) << first.Log();
}

// A self-hosted service set in config.ini (no environment) is the one the
// account program talks to: the browser's token goes there, nowhere else.
TEST_F(InstanceTest, TheConfiguredServiceReachesTheAccountProgram) {
  qv::FakeAccountService service;
  unsetenv("QUORVANE_SERVICE_URL");
  unsetenv("QUORVANE_SITE_URL");
  std::filesystem::create_directories(dir_ / "data" / "Quorvane");
  {
    std::ofstream f(dir_ / "data" / "Quorvane" / "config.ini");
    f << R"({"service_url":")" << service.Base() << R"(","site_url":")" << service.Origin() << R"("})";
  }
  Program p(LogPath("p.log"), {"--redirect", "quorvane://user/login?token=CONFIGURED"});
  const auto info = service.WaitFor("/1.0/user/info");
  ASSERT_TRUE(info.has_value()) << p.Log();
  EXPECT_EQ(info->auth, "CONFIGURED");
  kill(p.Pid(), SIGTERM);
  EXPECT_EQ(p.WaitExit(), 0) << p.Log();
}

TEST_F(InstanceTest, StartupAppliesSettingsAndSavesAPlacedBall) {
  std::filesystem::create_directories(dir_ / "data" / "Quorvane");
  {
    std::ofstream f(dir_ / "data" / "Quorvane" / "config.ini");
    f << R"({"theme_mode":0,"pos_x":100,"pos_y":200})";
  }
  Program p(LogPath("p.log"));
  ASSERT_TRUE(p.WaitForLine("Quorvane settings applied")) << p.Log();
  // Loading a position schedules a rewrite 3 s later: the file becomes complete.
  const auto end = std::chrono::steady_clock::now() + 30s;
  std::string text;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream f(dir_ / "data" / "Quorvane" / "config.ini");
    std::stringstream ss;
    ss << f.rdbuf();
    text = ss.str();
    if (text.find("\"version\"") != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(text.find("\"theme_mode\":0"), std::string::npos) << text;
  EXPECT_NE(text.find("\"caldav_list\":["), std::string::npos) << text;
  kill(p.Pid(), SIGINT);
  EXPECT_EQ(p.WaitExit(), 0) << p.Log();
}

}  // namespace
