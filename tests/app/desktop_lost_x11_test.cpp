// The desktop goes away under the running program (a logout; here the X
// server is killed): Quorvane and its account program end on their own,
// quickly, with a normal exit status, no crash on the way out, and the last
// settings change still saved. The program runs on an Xvfb of this test's
// own (the test kills it); the service is a loopback fake whose chat
// configuration brings a change to save and whose OCR configuration is a
// slow stream still running when the server dies.
// gtest and httplib first: Xlib macros clash with them.
#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/account/fake_account_service.h"
// clang-format off
#include "child_process.h"
#include "x11_desktop.h"
// clang-format on

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "base/json.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kNewChatVersion = 77;

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// An Xvfb on a free display, started and killed by the test.
class OwnXvfb {
 public:
  bool Start(const std::filesystem::path& dir) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const std::string log = (dir / "xvfb.log").string();
      freopen(log.c_str(), "w", stderr);
      // -noreset: when its last client leaves, a resetting server writes the
      // display number again, finds the pipe closed and dies.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x800x24",
             nullptr);
      _exit(127);
    }
    close(fds[1]);
    char buf[16] = {};
    const ssize_t n = read(fds[0], buf, sizeof buf - 1);  // written once the server listens
    // Kept open while the server runs: when another server held the first
    // display it tried, Xvfb writes the number a second time, and a closed
    // pipe makes that fatal.
    pipe_ = fds[0];
    if (n <= 0) return false;
    display_ = ":" + std::to_string(std::atoi(buf));
    return true;
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (pipe_ >= 0) close(pipe_);
    pipe_ = -1;
  }
  ~OwnXvfb() { Kill(); }
  const std::string& Name() const { return display_; }

 private:
  pid_t pid_ = -1;
  int pipe_ = -1;
  std::string display_;
};

// Exit status of a process this test reaps (it is their subreaper), 128+signal
// for a signal, -1 when it has not ended within the limit.
int WaitStatus(pid_t pid, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

TEST(DesktopLost, KillingTheXServerEndsBothProgramsInOrder) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);  // the account program comes to us once Quorvane is gone
  const auto dir = qvtest::MakeScratchSession("desktop-lost", "xcb");
  OwnXvfb xvfb;
  ASSERT_TRUE(xvfb.Start(dir)) << "Xvfb did not start";
  setenv("DISPLAY", xvfb.Name().c_str(), 1);

  std::atomic<bool> stopping{false}, chatServed{false}, streaming{false};
  qv::FakeAccountService service([&](httplib::Server& s) {
    s.Get("/1.0/chat/config", [&](const httplib::Request&, httplib::Response& res) {
      const std::string out = "{\"version\":" + std::to_string(kNewChatVersion) + "}";
      res.set_content(qv::WriteJson(qv::Json{{"errcode", 0}, {"errmsg", ""}, {"out", out}}), "application/json");
      chatServed = true;
    });
    // A body that trickles until the program gives up on it (a fetch may
    // take 3 s in all).
    s.Get("/1.0/ocr/config", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
        streaming = true;
        std::this_thread::sleep_for(50ms);
        const bool more = !stopping && sink.write(" ", 1);
        if (!more) streaming = false;
        return more;
      });
    });
  });
  struct Stop {
    std::atomic<bool>& flag;
    ~Stop() { flag = true; }
  } stop{stopping};
  setenv("QUORVANE_SERVICE_URL", service.Base().c_str(), 1);
  setenv("QUORVANE_SITE_URL", service.Origin().c_str(), 1);
  setenv("QUORVANE_SPEECH_URL", (service.Origin() + "/server_api").c_str(), 1);

  qvtest::Child program(std::string(QUORVANE_BINARY_DIR) + "/bin/quorvane", {}, (dir / "quorvane.log").string());
  // The chat configuration arrives (3 s in) and schedules a save 3 s later;
  // the OCR configuration (2 s in) is still streaming.
  ASSERT_TRUE(qvtest::WaitFor([&] { return chatServed.load(); }, 60s)) << program.Log();
  pid_t base = -1;
  for (pid_t pid : qvtest::ChildrenOf(program.Pid()))
    if (qvtest::ExeName(pid) == "quorvane-base") base = pid;
  ASSERT_GT(base, 0) << "no account program under Quorvane\n" << program.Log();
  std::this_thread::sleep_for(300ms);  // the reply reaches the settings
  const auto config = dir / "data" / "Quorvane" / "config.ini";
  const std::string saved = "\"chat_version\":" + std::to_string(kNewChatVersion);
  ASSERT_EQ(ReadAll(config).find(saved), std::string::npos) << "the change was saved before the test could end X";
  ASSERT_TRUE(streaming) << "the slow stream is not running\n" << program.Log();

  const auto killed = Clock::now();
  xvfb.Kill();
  const int status = program.WaitExit(3s);
  const auto quorvaneTook = Clock::now() - killed;
  const int baseStatus = WaitStatus(base, 3s);
  const auto baseTook = Clock::now() - killed;
  const std::string log = program.Log();

  EXPECT_GE(status, 0) << "Quorvane did not end\n" << log;
  EXPECT_LT(status, 128) << log;
  EXPECT_LT(quorvaneTook, 2s);
  EXPECT_GE(baseStatus, 0) << "the account program did not end";
  EXPECT_LT(baseStatus, 128);
  EXPECT_LT(baseTook, 2s);
  EXPECT_FALSE(std::regex_search(log, std::regex("double free|corruption|Segmentation|terminate called|Aborted")))
      << log;
  EXPECT_NE(ReadAll(config).find(saved), std::string::npos) << "the pending change was lost\n" << ReadAll(config);
  std::filesystem::remove_all(dir);
}

}  // namespace
