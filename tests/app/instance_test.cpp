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


namespace {

using namespace std::chrono_literals;

// The real program, started with its log in a file.
class Program : public qvtest::Child {
 public:
  explicit Program(const std::string& logPath)
      : Child(std::string(QUORVANE_BINARY_DIR) + "/bin/quorvane", {}, logPath) {}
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
