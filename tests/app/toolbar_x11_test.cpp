// The floating ball and the toolbar as a user meets them on a real X11
// desktop with a window manager (tests/tools/x11-session.sh: Xvfb + openbox,
// one 1280x800 screen at 96 DPI), with the real programs and a fake of the
// service on 127.0.0.1: nothing of ours is mapped before the ball shows; the
// ball keeps its size and place though Qt is told to scale by 2; a drag
// moves it, a click opens the toolbar; neither the ball nor a toolbar button
// takes the focus from the xterm the user works in; one click on a toolbar
// button that has just appeared starts the request, and the toolbar shows
// it is busy; a growing reply near the bottom of the screen stays on the
// screen and off the toolbar. A first start opens the welcome guide.
// gtest and httplib first: Xlib defines macros (None, Success, Status) that clash with them.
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

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "base/json.h"

namespace {

using namespace std::chrono_literals;
using qvtest::Child;
using qvtest::Desktop;
using qvtest::IsOurs;
using qvtest::Shell;
using qvtest::WaitFor;
using qvtest::WindowInfo;

constexpr int kScreenW = 1280, kScreenH = 800;
constexpr int kBallX = 100, kBallY = 600;  // the stored ball position

std::string Chunk(const std::string& text) {
  return "data: " + qv::WriteJson(qv::Json{{"choices", {{{"delta", {{"content", text}}}}}}}) + "\n\n";
}

// /translate/text holds its answer until the test lets it go, then streams
// many short lines so the reply window grows to its full height.
class SlowTranslate {
 public:
  void AddRoutes(httplib::Server& server) {
    server.Post("/1.0/translate/text", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_chunked_content_provider("text/event-stream", [this, line = 0](size_t, httplib::DataSink& sink) mutable {
        while (!go_ && !stop_) std::this_thread::sleep_for(20ms);
        if (stop_ || line == 30) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(30ms);
        const std::string piece = Chunk("第 " + std::to_string(++line) + " 行 line\n");
        return sink.write(piece.data(), piece.size());
      });
    });
  }
  int Requests() const { return requests_; }
  void Go() { go_ = true; }
  void Stop() { stop_ = true; }

 private:
  std::atomic<int> requests_{0};
  std::atomic<bool> go_{false}, stop_{false};
};

std::optional<WindowInfo> Find(Desktop& desktop, const std::function<bool(const WindowInfo&)>& match) {
  for (const WindowInfo& w : desktop.Windows())
    if (match(w)) return w;
  return std::nullopt;
}

bool OursOnScreen(const WindowInfo& w) { return IsOurs(w) && w.title == "Quorvane" && w.viewable; }
std::optional<WindowInfo> Ball(Desktop& d) {
  return Find(d, [](const WindowInfo& w) { return OursOnScreen(w) && w.width == w.height; });
}
std::optional<WindowInfo> Toolbar(Desktop& d) {
  return Find(d, [](const WindowInfo& w) { return OursOnScreen(w) && w.height == 48 && w.width > 100; });
}
std::optional<WindowInfo> Reply(Desktop& d) {
  return Find(d, [](const WindowInfo& w) { return OursOnScreen(w) && w.width >= 300 && w.height > 48; });
}

Window ActiveWindow(Display* dpy) {
  const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  Window w = 0;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), active, 0, 1, False, AnyPropertyType, &type, &format, &n, &after,
                         &data) == 0 &&
      data) {
    if (n == 1 && format == 32) w = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return w;
}

// Our children that run the account program (it comes to us, the
// subreaper, when Quorvane ends before it).
std::vector<pid_t> AccountPrograms() {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e.path().filename().c_str()));
    if (pid <= 0) continue;
    std::ifstream f(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    int ppid = 0;
    char state = 0;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    std::error_code ec;
    if (ppid == getpid() && std::filesystem::read_symlink(e.path() / "exe", ec).filename() == "quorvane-base")
      out.push_back(pid);
  }
  return out;
}

std::string Xdo(const std::string& args) { return "timeout 30 xdotool " + args; }
std::string At(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

class ToolbarX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X11 session (tests/tools/x11-session.sh)";
    prctl(PR_SET_CHILD_SUBREAPER, 1);  // the account program comes to us
    dir_ = qvtest::MakeScratchSession("toolbar-x11", "xcb");
    data_ = dir_ / "data" / "Quorvane";
    std::filesystem::create_directories(data_);
  }
  void TearDown() override {
    program_.reset();
    // The account program left behind by a failed run has come to us.
    for (pid_t pid : AccountPrograms()) kill(pid, SIGKILL);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  void Start(const std::vector<std::string>& args = {}) {
    program_ = std::make_unique<Child>(std::string(QUORVANE_BINARY_DIR) + "/bin/quorvane", args,
                                       (dir_ / "quorvane.log").string());
  }
  int Stop() {
    kill(program_->Pid(), SIGTERM);
    return program_->WaitExit();
  }

  std::filesystem::path dir_, data_;
  std::unique_ptr<Child> program_;
};

TEST_F(ToolbarX11Test, BallAndToolbarNeverTakeTheFocusAndAnswerTheFirstClick) {
  SlowTranslate ai;
  auto service = std::make_unique<qv::FakeAccountService>([&](httplib::Server& s) { ai.AddRoutes(s); });
  struct StopFake {
    SlowTranslate& ai;
    std::unique_ptr<qv::FakeAccountService>& service;
    ~StopFake() {
      ai.Stop();
      service.reset();
    }
  } stopFake{ai, service};
  setenv("QUORVANE_SERVICE_URL", service->Base().c_str(), 1);
  setenv("QUORVANE_SITE_URL", service->Origin().c_str(), 1);
  setenv("QUORVANE_SPEECH_URL", (service->Origin() + "/server_api").c_str(), 1);
  // Qt told to scale by 2 must change nothing: the program scales itself.
  setenv("QT_SCALE_FACTOR", "2", 1);
  std::ofstream(data_ / "config.ini") << R"({"enable_scratch":true,"show_ball":true,"pos_x":)" << kBallX
                                      << R"(,"pos_y":)" << kBallY << "}";

  Desktop desktop;
  ASSERT_TRUE(desktop.Open());
  // The program the user works in, low on the screen, with a line to select.
  Child xterm("env",
              {"LC_ALL=C.UTF-8", "xterm", "-hold", "-geometry", "50x3+400+560", "-fs", "14", "-bg", "white", "-fg",
               "black", "-T", "qv-source", "-e", "printf", "%s", "select these words please"},
              (dir_ / "xterm.log").string());
  std::optional<WindowInfo> term;
  ASSERT_TRUE(WaitFor([&] {
    term = Find(desktop, [](const WindowInfo& w) { return w.wmClass == "XTerm" && w.viewable && w.width > 100; });
    return term.has_value();
  })) << desktop.Describe();
  ASSERT_EQ(Shell(Xdo("windowactivate --sync " + std::to_string(term->id))), 0);
  ASSERT_TRUE(WaitFor([&] { return ActiveWindow(desktop.Dpy()) == term->id; }));

  Start({"--redirect", "quorvane://user/login?token=REDIR"});
  // Nothing of ours is mapped before the ball shows (a window parked off
  // the screen would be pulled back onto it by the window manager).
  std::optional<WindowInfo> ball;
  ASSERT_TRUE(WaitFor([&] {
    for (const WindowInfo& w : desktop.Windows()) {
      if (!OursOnScreen(w)) continue;
      EXPECT_EQ(w.width, 48) << "mapped before the ball: " << desktop.Describe();
      if (w.width == 48) ball = w;
    }
    return ball.has_value();
  })) << desktop.Describe()
      << program_->Log();
  ASSERT_TRUE(program_->WaitForLine("Quorvane settings applied")) << program_->Log();
  ASSERT_TRUE(WaitFor([&] { return (ball = Ball(desktop)) && ball->x == kBallX && ball->y == kBallY; }))
      << "the ball is 48 px at its stored place\n"
      << desktop.Describe();

  // A drag moves the ball with the pointer and opens nothing; after the
  // release the ball no longer follows the pointer.
  ASSERT_EQ(Shell(Xdo("mousemove --sync " + At(kBallX + 24, kBallY + 24) +
                      " mousedown 1 sleep 0.1 mousemove_relative --sync 10 0 sleep 0.05 mousemove_relative --sync 20 0 "
                      "sleep 0.05 mousemove_relative --sync 30 0 sleep 0.2 mouseup 1 sleep 0.3 "
                      "mousemove_relative --sync 0 40 sleep 0.3")),
            0);
  ASSERT_TRUE(WaitFor([&] { return (ball = Ball(desktop)) && ball->x == kBallX + 60; }, 5s))
      << "the ball did not follow the drag\n"
      << desktop.Describe();
  EXPECT_EQ(ball->y, kBallY) << "the ball followed the pointer after the release";
  EXPECT_FALSE(Toolbar(desktop)) << "a drag opened the toolbar";

  // A click (press, release 0.1 s later, then a one-pixel move) opens the
  // toolbar; the xterm stays the active window.
  ASSERT_EQ(Shell(Xdo("mousemove --sync " + At(ball->x + 24, ball->y + 24) +
                      " mousedown 1 sleep 0.1 mouseup 1 mousemove_relative 1 0")),
            0);
  std::optional<WindowInfo> bar;
  ASSERT_TRUE(WaitFor([&] { return (bar = Toolbar(desktop)).has_value(); }, 5s))
      << "a click on the ball opened no toolbar\n"
      << desktop.Describe() << program_->Log();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ActiveWindow(desktop.Dpy()), term->id) << "the ball took the focus";

  // A press outside collapses the toolbar again; then a drag over the
  // xterm's line brings the toolbar below it.
  const int lineY = term->y + 12;
  const int dragEndX = term->x + 220;
  ASSERT_EQ(Shell(Xdo("mousemove --sync " + At(term->x + 4, lineY) + " mousedown 1 sleep 0.1 mousemove --sync " +
                      At(term->x + 120, lineY) + " sleep 0.1 mousemove --sync " + At(dragEndX, lineY) +
                      " sleep 0.1 mouseup 1")),
            0);
  // (Below where the drag ended, not the one the ball opened.)
  ASSERT_TRUE(WaitFor(
      [&] {
        return (bar = Toolbar(desktop)) && std::abs(bar->x - dragEndX) <= 8 && bar->y > lineY && bar->y < lineY + 60;
      },
      10s))
      << desktop.Describe() << program_->Log();
  ASSERT_TRUE(WaitFor([&] { return ActiveWindow(desktop.Dpy()) == term->id; }, 2s));
  const int idleWidth = bar->width;
  ASSERT_EQ(idleWidth, 12 + 7 * 32 + 6 * 8 + 12) << "the toolbar's layout changed";

  // One click on "translate" (the third button) starts the request.
  ASSERT_EQ(Shell(Xdo("mousemove --sync " + At(bar->x + 12 + 2 * 40 + 16, bar->y + 24) + " click 1")), 0);
  EXPECT_TRUE(WaitFor([&] { return ai.Requests() == 1; }, 5s)) << "the first click was lost\n" << program_->Log();
  // Busy: the row widens by the loading animation; nobody took the focus.
  EXPECT_TRUE(WaitFor([&] { return (bar = Toolbar(desktop)) && bar->width == idleWidth + 8 + 32; }, 2s))
      << "no busy indicator\n"
      << desktop.Describe();
  EXPECT_EQ(ActiveWindow(desktop.Dpy()), term->id) << "a toolbar button took the focus";

  // The reply grows near the bottom of the screen: always on the screen,
  // never over its toolbar.
  ai.Go();
  std::optional<WindowInfo> reply;
  int tallest = 0;
  const auto end = std::chrono::steady_clock::now() + 8s;
  while (std::chrono::steady_clock::now() < end) {
    if ((reply = Reply(desktop)) && (bar = Toolbar(desktop))) {
      tallest = std::max(tallest, reply->height);
      ASSERT_GE(reply->y, 0) << desktop.Describe();
      ASSERT_LE(reply->y + reply->height, kScreenH) << desktop.Describe();
      ASSERT_LE(reply->x + reply->width, kScreenW) << desktop.Describe();
      ASSERT_TRUE(reply->y + reply->height <= bar->y || reply->y >= bar->y + bar->height)
          << "the reply covers the toolbar\n"
          << desktop.Describe();
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(tallest, 300) << "the reply never grew\n" << desktop.Describe() << program_->Log();

  EXPECT_EQ(Stop(), 0) << program_->Log();
}

TEST_F(ToolbarX11Test, FirstStartOpensTheWelcomeGuideOnce) {
  qvtest::KeepServicesLocal();
  Desktop desktop;
  ASSERT_TRUE(desktop.Open());
  auto welcome = [&] {
    return Find(desktop, [](const WindowInfo& w) { return IsOurs(w) && w.title == "Quorvane Welcome" && w.viewable; });
  };
  Start();  // no config.ini: the first start
  EXPECT_TRUE(WaitFor([&] { return welcome().has_value(); }, 20s)) << desktop.Describe() << program_->Log();
  // The guide marks the start done: the settings file is written.
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(data_ / "config.ini"); }, 10s));
  EXPECT_EQ(Stop(), 0) << program_->Log();

  Start();
  ASSERT_TRUE(program_->WaitForLine("Quorvane settings applied")) << program_->Log();
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(welcome()) << desktop.Describe();
  EXPECT_EQ(Stop(), 0) << program_->Log();
}

}  // namespace
