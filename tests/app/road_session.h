#pragma once
// The real programs on a real X11 desktop (tests/tools/x11-session.sh: Xvfb
// + openbox) against a fake of the service on 127.0.0.1 speaking its wire
// protocol: the fixture that signs Quorvane in through its account program
// from a browser redirect, the fake's streamed AI answers, and where the
// toolbar's and the reply window's buttons are. Include it after gtest and
// httplib: Xlib defines macros (None, Success, Status) that clash with them.
#include "tests/account/fake_account_service.h"
// clang-format off
#include "child_process.h"
#include "x11_desktop.h"
#include "quorvane_windows.h"
// clang-format on

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

namespace qvtest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kRedirectToken[] = "REDIR";
constexpr char kRefreshedToken[] = "NEWTOKEN";  // what the fake's refresh issues

// A test runs within this; every wait takes what is left of it.
constexpr auto kBudget = 300s;

inline std::string Chunk(const std::string& text) {
  return "data: " + qv::WriteJson(qv::Json{{"choices", {{{"delta", {{"content", text}}}}}}}) + "\n\n";
}

// The AI side of the fake service for requests that overlap: every
// /translate/text and /explan/text request streams only the pieces the test
// hands it, when it hands them, until the test ends it.
class ScriptedAi {
 public:
  void AddRoutes(httplib::Server& server) {
    for (const char* path : {"/1.0/translate/text", "/1.0/explan/text"}) {
      server.Post(path, [this](const httplib::Request& req, httplib::Response& res) {
        size_t index;
        {
          std::lock_guard lock(mutex_);
          index = streams_.size();
          streams_.push_back(Stream{req.path, req.body, {}, false, false});
          cv_.notify_all();
        }
        res.set_chunked_content_provider("text/event-stream", [this, index](size_t, httplib::DataSink& sink) {
          std::unique_lock lock(mutex_);
          Stream& s = streams_[index];
          cv_.wait(lock, [&] { return !s.queued.empty() || s.end || stopping_; });
          if (s.queued.empty()) {
            s.over = true;
            cv_.notify_all();
            if (s.end) sink.done();
            return s.end;
          }
          const std::string piece = std::move(s.queued.front());
          s.queued.erase(s.queued.begin());
          lock.unlock();
          const bool written = sink.write(piece.data(), piece.size());
          lock.lock();
          // A request the program gave up on has closed its connection.
          if (!written) streams_[index].over = true;
          cv_.notify_all();
          return written;
        });
      });
    }
  }

  size_t Count() {
    std::lock_guard lock(mutex_);
    return streams_.size();
  }
  // The path and body of request `i`.
  std::pair<std::string, std::string> Request(size_t i) {
    std::lock_guard lock(mutex_);
    return {streams_[i].path, streams_[i].body};
  }
  void Send(size_t i, const std::string& text) {
    std::lock_guard lock(mutex_);
    streams_[i].queued.push_back(Chunk(text));
    cv_.notify_all();
  }
  void End(size_t i) {
    std::lock_guard lock(mutex_);
    streams_[i].end = true;
    cv_.notify_all();
  }
  // Every piece handed over so far is written (or the program gave the
  // request up).
  bool WaitSent(size_t i, std::chrono::seconds limit = 30s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return streams_[i].queued.empty() || streams_[i].over; });
  }
  bool WaitOver(size_t i, std::chrono::seconds limit = 30s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return streams_[i].over; });
  }
  void Stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
  }

 private:
  struct Stream {
    std::string path, body;
    std::vector<std::string> queued;
    bool end = false, over = false;
  };
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Stream> streams_;  // references stay valid as requests come
  bool stopping_ = false;
};

// Gone, or a zombie: reaped here when it is ours (this test is the
// subreaper of everything it starts).
inline bool Ended(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == pid) return true;
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// Lets the fake's waiting handlers go, then stops the server, before the
// fake AI routes go out of scope.
struct StopFake {
  std::function<void()> stop;
  std::unique_ptr<qv::FakeAccountService>& service;
  ~StopFake() {
    stop();
    service.reset();
  }
};

class RoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X11 session (tests/tools/x11-session.sh)";
    // The account program outlives Quorvane for a moment; it comes to us to
    // be reaped and, if it stays, to be ended.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    end_ = Clock::now() + kBudget;
    // No session bus: the token lives for the run only.
    // A short folder name: the channel's socket path must fit.
    dir_ = MakeScratchSession("road", "xcb");
    // Selection detection is off by default.
    WriteConfig(R"({"enable_scratch":true})");
  }

  void TearDown() override {
    program_.reset();
    for (auto& child : others_) child.reset();
    // An account program left behind by a failed run has come to us.
    if (basePid_ > 0 && !Ended(basePid_)) kill(basePid_, SIGKILL);
    for (pid_t pid : ChildrenOf(getpid())) {
      if (ExeName(pid) == "quorvane-base") kill(pid, SIGKILL);
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // What is left of the whole-test budget, at most limit.
  Clock::duration Left(Clock::duration limit = 60s) const {
    const auto left = end_ - Clock::now();
    return std::max(Clock::duration::zero(), std::min(limit, left));
  }
  bool WaitFor(const std::function<bool()>& done, Clock::duration limit = 60s) const {
    return qvtest::WaitFor(done, Left(limit));
  }

  std::string LogPath(const char* name) const { return (dir_ / name).string(); }
  void WriteConfig(const char* json) const {
    const auto data = dir_ / "data" / "Quorvane";
    std::filesystem::create_directories(data);
    std::ofstream(data / "config.ini") << json;
  }

  // The fake service, with the AI routes `routes` adds; the program and its
  // account program call nothing else.
  void StartService(const std::function<void(httplib::Server&)>& routes) {
    service_ = std::make_unique<qv::FakeAccountService>(routes);
    setenv("QUORVANE_SERVICE_URL", service_->Base().c_str(), 1);
    setenv("QUORVANE_SITE_URL", service_->Origin().c_str(), 1);
    setenv("QUORVANE_SPEECH_URL", (service_->Origin() + "/server_api").c_str(), 1);
  }

  // Quorvane, signed in with the token from the browser's redirect.
  void StartSignedIn() {
    program_ = std::make_unique<Child>(
        std::string(QUORVANE_BINARY_DIR) + "/bin/quorvane",
        std::vector<std::string>{"--redirect", std::string("quorvane://user/login?token=") + kRedirectToken},
        LogPath("quorvane.log"));
    std::optional<qv::FakeAccountService::Seen> info;
    ASSERT_TRUE(WaitFor([&] {
      for (const auto& s : service_->Requests("/1.0/user/info")) {
        if (s.query == "refresh_token=1" && s.auth == kRedirectToken) info = s;
      }
      return info.has_value();
    })) << program_->Log();
    // Quorvane has taken the user over once it asks for the picture.
    ASSERT_TRUE(service_->WaitFor("/face/42.jpg", std::chrono::duration_cast<std::chrono::seconds>(Left())))
        << program_->Log();
    for (pid_t pid : ChildrenOf(program_->Pid())) {
      if (ExeName(pid) == "quorvane-base") basePid_ = pid;
    }
    ASSERT_GT(basePid_, 0) << "no account program under Quorvane";
    ASSERT_TRUE(
        program_->WaitForLine("Quorvane settings applied", std::chrono::duration_cast<std::chrono::seconds>(Left())))
        << program_->Log();
  }

  // Clicks the shown reply window's copy button until the clipboard passes
  // `good` (a window still taking in pieces copies what it has so far).
  bool CopyReplyUntil(Desktop& desktop, const WindowInfo& bar, const std::function<bool(const std::string&)>& good) {
    // Never two clicks on the button within a double click's time: the
    // program takes a double click in its own reply window for a selection
    // of the reply, which then replaces the toolbar's text.
    std::this_thread::sleep_for(600ms);
    return WaitFor([&] {
      const std::optional<WindowInfo> reply = ShownReply(desktop, bar.id);
      if (!reply || !ClickCopy(*reply, bar.height / 48.0)) return false;
      return qvtest::WaitFor([&] { return good(Clipboard()); }, Left(3s));
    });
  }

  std::filesystem::path dir_;
  Clock::time_point end_;
  pid_t basePid_ = -1;
  std::unique_ptr<qv::FakeAccountService> service_;
  std::unique_ptr<Child> program_;
  std::vector<std::unique_ptr<Child>> others_;  // ended before the folder goes
};

}  // namespace qvtest
